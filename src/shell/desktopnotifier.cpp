#include "shell/desktopnotifier.h"

#include "shell/desktopnotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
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

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent)
{
    m_connection = QStringLiteral("qvpsuctl-notices-%1").arg(quintptr(this), 0, 16);
}

DesktopNotifier::~DesktopNotifier()
{
    if (m_tried)
        QDBusConnection::disconnectFromBus(m_connection);
}

// The bus is asked for on the first notice only: a program that never has
// one to give never touches it. A bus that cannot be reached is not tried
// again.
bool DesktopNotifier::connectBus()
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

void DesktopNotifier::send(const DesktopNotice &notice)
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
    ++m_sent;
}
