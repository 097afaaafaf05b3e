#include "shell/desktopnotifier.h"

#include "shell/desktopnotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QVariantMap>

namespace {

// Where a session bus runs when no address is given: systemd's user bus.
// Without either, nothing is tried; libdbus would otherwise start a bus of
// its own for the X display.
QString sessionBusAddress()
{
    const QString given = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!given.isEmpty())
        return given;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    if (!runtime.isEmpty() && QFileInfo(socket).exists())
        return QStringLiteral("unix:path=") + socket;
    return {};
}

} // namespace

// Lives in the notifier's thread: connects on the first notice and hands each
// notice to the bus without waiting for its answer.
class NoticeSender : public QObject
{
public:
    NoticeSender(QString connection, std::shared_ptr<std::atomic<int>> sent)
        : m_connection(std::move(connection)), m_sent(std::move(sent))
    {
    }
    ~NoticeSender() override
    {
        if (m_tried)
            QDBusConnection::disconnectFromBus(m_connection);
    }

    void send(const DesktopNotice &notice);

private:
    bool connectBus();

    QString m_connection;
    std::shared_ptr<std::atomic<int>> m_sent;
    bool m_tried = false;
    bool m_connected = false;
};

// The bus is asked for on the first notice only: a program that never has
// one to give never touches it. A bus that cannot be reached is not tried
// again.
bool NoticeSender::connectBus()
{
    if (m_tried)
        return m_connected;
    m_tried = true;
    const QString address = sessionBusAddress();
    if (address.isEmpty())
        return false;
    m_connected = QDBusConnection::connectToBus(address, m_connection).isConnected();
    return m_connected;
}

void NoticeSender::send(const DesktopNotice &notice)
{
    if (!connectBus())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("works.quilvo.qvpsuctl"));
    call << QCoreApplication::applicationName() << uint(0) << QStringLiteral("works.quilvo.qvpsuctl") << notice.summary << notice.body
         << QStringList() << hints << int(-1);
    // The answer (the notice's id) is of no use; nobody waits for it.
    QDBusConnection(m_connection).asyncCall(call);
    ++*m_sent;
}

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent), m_sent(std::make_shared<std::atomic<int>>(0)), m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("desktop notices"));
    m_sender = new NoticeSender(QStringLiteral("qvpsuctl-notices-%1").arg(quintptr(this), 0, 16), m_sent);
    m_sender->moveToThread(m_thread);
    // The sender goes with its thread's end, in its own thread.
    QObject::connect(m_thread, &QThread::finished, m_sender, &QObject::deleteLater);
    m_thread->start();
}

// A bus that never answers holds the thread in its connect for D-Bus's own
// timeout; the close does not wait for that. The thread and its sender are
// then left to the process's end (deleting a running QThread aborts).
bool DesktopNotifier::stop(int boundMs)
{
    if (!m_stopped) {
        m_stopped = true;
        m_thread->quit();
        m_threadEnded = m_thread->wait(QDeadlineTimer(boundMs));
    }
    return m_threadEnded;
}

DesktopNotifier::~DesktopNotifier()
{
    if (stop(1000))
        delete m_thread;
}

void DesktopNotifier::send(const DesktopNotice &notice)
{
    if (m_stopped)
        return;
    QMetaObject::invokeMethod(
        m_sender, [sender = m_sender, notice] { sender->send(notice); }, Qt::QueuedConnection);
}
