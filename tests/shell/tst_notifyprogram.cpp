// Desktop notices from the program itself against the simulator: a private
// session bus with a stand-in notification service hears the supply's alarm
// come and go and the link lost and back, each once; with the setting off it
// hears nothing; without a bus, or with a bus that never answers, the program
// goes on as it would with one and closes promptly.
#include "shell/configuration.h"
#include "shell/helpers.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/wire.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

struct Received
{
    QString app, icon, summary, body;
    QVariantMap hints;
    int timeout = 0;
};

// The desktop's notification service as far as the program uses it.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Received> received;
    QStringList summaries() const
    {
        QStringList s;
        for (const Received &r : received)
            s << r.summary;
        return s;
    }

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(actions);
        received << Received{appName, appIcon, summary, body, hints, expireTimeout};
        return uint(received.size());
    }
};

const QString PollLine = QStringLiteral("stat:reg:a?");

// Polls that reached the simulator since it was last cleared.
qsizetype polls(const psusim::SupplySimulator &sim)
{
    qsizetype n = 0;
    for (const psusim::ReceivedLine &line : sim.received())
        n += line.text.contains(PollLine);
    return n;
}

} // namespace

class TestNotifyProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void noticesOnEachChange();
    void settingOffSendsNothing();
    void withoutABusTheProgramGoesOn();
    void aSilentBusHoldsNothingUp();

private:
    // Runs the program connected to the simulator with this bus address:
    // raises the over-temperature alarm and clears it, stops the supply and
    // starts it again. `settle` waits after each step.
    void runThrough(const QByteArray &busAddress, const std::function<void()> &settle);
    void writeNotificationsSetting(bool on);

    QString m_address;
    qint64 m_daemonPid = 0;
    FakeNotifications m_service;
};

void TestNotifyProgram::initTestCase()
{
    // dbus-daemon forks and prints its address and process id.
    FILE *out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    QVERIFY(out);
    char line[512];
    QStringList lines;
    while (std::fgets(line, sizeof line, out))
        lines << QString::fromLocal8Bit(line).trimmed();
    const int status = ::pclose(out);
    if (status != 0 && lines.isEmpty())
        QSKIP("dbus-daemon does not run here (scripts/setup-deps.sh installs it)");
    QCOMPARE(lines.size(), 2);
    m_address = lines[0];
    m_daemonPid = lines[1].toLongLong();
    QVERIFY(m_daemonPid > 0);
    QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("notification-service"));
    QVERIFY2(service.isConnected(), qPrintable(service.lastError().message()));
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_service,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
}

void TestNotifyProgram::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
    if (m_daemonPid > 0)
        ::kill(pid_t(m_daemonPid), SIGTERM);
}

void TestNotifyProgram::init()
{
    m_service.received.clear();
    writeNotificationsSetting(true);
}

void TestNotifyProgram::writeNotificationsSetting(bool on)
{
    PsuState psu;
    InitProgramValues(psu);
    QVERIFY(QDir().mkpath(SettingsDir()));
    QFile f(ConfigurationPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray("[Device]\r\nReconnectAutomatically=1\r\n[Notifications]\r\nEnabled=") + (on ? "1" : "0")
            + "\r\n");
}

void TestNotifyProgram::runThrough(const QByteArray &busAddress, const std::function<void()> &settle)
{
    psusim::SimOptions o;
    auto sim = StartSimulator(o);
    o.port = sim->port();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(busAddress));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(QVPSUCTL), {QStringLiteral("/a"), QStringLiteral("127.0.0.1"), QStringLiteral("/p"),
                                             QString::number(o.port), QStringLiteral("/c")});
    QVERIFY(program.waitForStarted());
    const auto end = qScopeGuard([&program] {
        program.terminate();
        if (!program.waitForFinished(15000))
            program.kill();
    });

    // Polling: the program reads the status word again and again.
    QVERIFY(QTest::qWaitFor([&] { return polls(*sim) >= 5; }, 15000));
    o.alarmBitsA = 1u << 8;
    sim->setOptions(o);
    sim->clearReceived();
    QVERIFY(QTest::qWaitFor([&] { return polls(*sim) >= 5; }, 5000));
    settle();
    o.alarmBitsA = 0;
    sim->setOptions(o);
    sim->clearReceived();
    QVERIFY(QTest::qWaitFor([&] { return polls(*sim) >= 5; }, 5000));
    settle();
    // The supply goes away, and comes back at the same port.
    sim.reset();
    settle();
    sim = std::make_unique<psusim::SupplySimulator>(o);
    QVERIFY(sim->start());
    QVERIFY(QTest::qWaitFor([&] { return polls(*sim) >= 5; }, 20000));
    settle();
    QCOMPARE(program.state(), QProcess::Running);
    // Asked to end, it ends without waiting on the bus.
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
}

void TestNotifyProgram::noticesOnEachChange()
{
    qsizetype expected = 0;
    runThrough(m_address.toLocal8Bit(), [&] {
        ++expected;
        QVERIFY(QTest::qWaitFor([&] { return m_service.received.size() >= expected; }, 8000));
        // Polls go on; nothing more is told until the next change.
        QTest::qWait(500);
    });
    QCOMPARE(m_service.summaries(),
             (QStringList{"Supply alarm: Over-temperature", "Supply alarm over: Over-temperature",
                          "Link to the supply lost", "Link to the supply restored"}));
    const Received &alarm = m_service.received.at(0);
    QCOMPARE(alarm.app, QStringLiteral("qvpsuctl"));
    QVERIFY2(alarm.body.startsWith(QLatin1String("127.0.0.1:")), qPrintable(alarm.body));
    QVERIFY(alarm.body.endsWith(QLatin1String("the front panel shows \"OverTemp\"")));
    QCOMPARE(alarm.hints.value(QStringLiteral("urgency")).toInt(), 2);
    QCOMPARE(alarm.timeout, -1);
    QVERIFY2(m_service.received.at(2).body.endsWith(QLatin1String("; trying to reconnect")),
             qPrintable(m_service.received.at(2).body));
    QCOMPARE(m_service.received.at(3).hints.value(QStringLiteral("urgency")).toInt(), 1);
}

void TestNotifyProgram::settingOffSendsNothing()
{
    writeNotificationsSetting(false);
    runThrough(m_address.toLocal8Bit(), [] { QTest::qWait(1000); });
    QCOMPARE(m_service.summaries(), QStringList{});
}

// The bus address names a socket nobody listens on, as on a machine without
// a desktop session: the program follows every step as it does with a bus
// (the waits are those of the case with a bus).
void TestNotifyProgram::withoutABusTheProgramGoesOn()
{
    runThrough("unix:path=/nonexistent/qvpsuctl-test/bus", [] { QTest::qWait(500); });
    QCOMPARE(m_service.summaries(), QStringList{});
}

// The bus socket takes the connection and never says a word (a hung session
// bus): notices are due all along, yet polling goes on step by step and the
// program still ends promptly.
void TestNotifyProgram::aSilentBusHoldsNothingUp()
{
    QLocalServer silent;
    QLocalServer::removeServer(QDir::temp().filePath(QStringLiteral("qvpsu-silent-bus")));
    QVERIFY(silent.listen(QDir::temp().filePath(QStringLiteral("qvpsu-silent-bus"))));
    runThrough("unix:path=" + silent.fullServerName().toLocal8Bit(), [] { QTest::qWait(500); });
    QCOMPARE(m_service.summaries(), QStringList{});
}

QTEST_GUILESS_MAIN(TestNotifyProgram)
#include "tst_notifyprogram.moc"
