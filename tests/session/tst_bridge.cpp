// The local SCPI bridge, driven through the communication window against the
// simulator on loopback: real clients (raw sockets and a PyVISA script)
// talk to the supply while the program polls it, and what reaches the wire
// is judged at the simulator.
#include "session/bridgehub.h"
#include "session/bridgeserver.h"
#include "session/sessionparse.h"
#include "session/tpsucomf.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/commwindow.h"
#include "support/wire.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The communication window with a simulator, the bridge on a free port.
struct Bench
{
    PsuState psu;
    std::unique_ptr<psusim::SupplySimulator> sim;
    MessageWindow front{[](int, qintptr, qintptr) {}};
    Tpsucomf comm{psu};
    quint16 bridgePort = FreeLoopbackPort();

    Bench()
    {
        psu.FrontPanelWnd = front.handle();
        sim = StartSimulator();
        AimAtSimulator(comm, sim->port());
        comm.setBridge(true, bridgePort);
    }
    ~Bench() { comm.shutdownSession(5000); }

    QString log() { return CommLog(comm); }
    QString bridgeState() { return comm.findChild<QLabel *>(QStringLiteral("bridgestatel"))->text(); }
    bool connectAndPoll()
    {
        QTest::mouseClick(comm.findChild<QPushButton *>(QStringLiteral("connectb")), Qt::LeftButton);
        return QTest::qWaitFor([this] { return polls() > 2; }, 10000);
    }
    int polls(qint64 from = 0, qint64 to = std::numeric_limits<qint64>::max()) const
    {
        const QString poll = PollQuery(false, false);
        int n = 0;
        for (const psusim::ReceivedLine &l : sim->received())
            n += l.text == poll && l.msSinceStart >= from && l.msSinceStart < to;
        return n;
    }
    bool received(const QString &line) const
    {
        for (const psusim::ReceivedLine &l : sim->received())
            if (l.text == line)
                return true;
        return false;
    }
};

// A script's connection, as nc would make it.
struct Client
{
    QTcpSocket socket;

    bool open(quint16 port, const QHostAddress &host = QHostAddress::LocalHost)
    {
        socket.connectToHost(host, port);
        return socket.waitForConnected(5000);
    }
    QByteArray query(const QByteArray &line)
    {
        socket.write(line + '\n');
        if (!QTest::qWaitFor([this] { return socket.canReadLine(); }, 10000))
            return {};
        return socket.readLine();
    }
    // Closed by the program (events keep running meanwhile).
    bool closed()
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000);
    }
};

// The listening sockets of this port in the kernel's tables: their local
// addresses as written there (hex).
QStringList listeningAddresses(quint16 port)
{
    QStringList found;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f{QString::fromLatin1(table)};
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "0A") // LISTEN
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            if (local.size() == 2 && local[1].toUShort(nullptr, 16) == port)
                found << QString::fromLatin1(local[0]);
        }
    }
    return found;
}

} // namespace

class TestBridge : public QObject
{
    Q_OBJECT
private slots:
    void queriesAreKnownByTheirQuestionMark_data();
    void queriesAreKnownByTheirQuestionMark();
    void logShowsOutsideTextPlain();
    void listensOnLoopbackOnly();
    void takenPortIsTold();
    void refusedUntilIdentifiedAndDroppedWhenTheLinkIsLost();
    void refusedWhileIdentifying();
    void lateAnswersNeverReachAScript();
    void longLineClosesOnlyThatClient();
    void ninthClientIsRefused();
    void fastSenderIsHeldBack();
    void pyvisaScriptWhileThePollsGoOn();
};

void TestBridge::queriesAreKnownByTheirQuestionMark_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("query");
    QTest::addColumn<bool>("maySet"); // the supply's set-points are read back after it
    QTest::newRow("identification") << QByteArray("*IDN?") << true << false;
    QTest::newRow("set") << QByteArray("sour:volt 5") << false << true;
    QTest::newRow("joined, query last") << QByteArray("sour:volt 5;meas:volt?") << true << true;
    QTest::newRow("joined, query first") << QByteArray("meas:volt?;output 1") << true << true;
    QTest::newRow("joined, no query") << QByteArray("output 1;sour:curr 2") << false << true;
    QTest::newRow("joined queries") << QByteArray("sour:volt?; sour:curr?") << true << false;
    QTest::newRow("reset") << QByteArray("*rst") << false << true;
}

void TestBridge::queriesAreKnownByTheirQuestionMark()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, query);
    QFETCH(bool, maySet);
    QCOMPARE(IsBridgeQuery(line), query);
    QCOMPARE(MayChangeSetpoints(line), maySet);
}

void TestBridge::logShowsOutsideTextPlain()
{
    const QString shown = BridgeLogText(QStringLiteral("127.0.0.1:40312"), QByteArray("out\x1b[2J\rput 1\x07"));
    QCOMPARE(shown, QString::fromUtf8("BRIDGE 127.0.0.1:40312> out\xEF\xBF\xBD[2J\xEF\xBF\xBDput 1\xEF\xBF\xBD"));
    const QString cut = BridgeLogText(QStringLiteral("p"), QByteArray(100000, 'x'));
    QVERIFY(cut.size() < 300);
    QVERIFY(cut.endsWith(QLatin1String("... (100000 bytes)")));
}

void TestBridge::listensOnLoopbackOnly()
{
    Bench b;
    QVERIFY(b.comm.bridgeServer()->IsListening());
    const QStringList kernel = listeningAddresses(b.bridgePort);
    QVERIFY2(!kernel.isEmpty(), "nothing listens on the bridge's port");
    for (const QString &a : kernel) {
        // 127.0.0.1 and ::1 as the kernel writes them.
        QVERIFY2(a == QLatin1String("0100007F") || a == QLatin1String("00000000000000000000000001000000"),
                 qPrintable(a));
    }
    QVERIFY(kernel.contains(QLatin1String("0100007F")));
    for (const QString &a : b.comm.bridgeServer()->BoundAddresses())
        QVERIFY2(a.startsWith(QLatin1String("127.0.0.1:")) || a.startsWith(QLatin1String("[::1]:")), qPrintable(a));

    // Switched off in the Settings menu: nothing listens any more.
    b.comm.findChild<QAction *>(QStringLiteral("bridgemn"))->trigger();
    QVERIFY(listeningAddresses(b.bridgePort).isEmpty());
    QVERIFY(b.comm.findChild<QLabel *>(QStringLiteral("bridgestatel"))->isHidden());
}

void TestBridge::takenPortIsTold()
{
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    Bench b;
    b.comm.setBridge(false, 0);
    b.comm.setBridge(true, other.serverPort());
    QVERIFY(!b.comm.bridgeServer()->IsListening());
    QVERIFY(b.comm.bridgeEnabled());
    QVERIFY(b.log().contains(
        QStringLiteral("Bridge: cannot share the supply: port %1 is taken by another program").arg(other.serverPort())));
    QCOMPARE(b.bridgeState(), QStringLiteral("Bridge: port %1 taken").arg(other.serverPort()));
}

void TestBridge::refusedUntilIdentifiedAndDroppedWhenTheLinkIsLost()
{
    Bench b;
    Client early;
    QVERIFY(early.open(b.bridgePort));
    QVERIFY(early.closed());
    QVERIFY(b.log().contains(QLatin1String("Bridge: refused 127.0.0.1:")));
    QVERIFY(b.log().contains(QLatin1String(": no supply identified")));

    QVERIFY(b.connectAndPoll());
    Client c;
    QVERIFY(c.open(b.bridgePort));
    QTRY_COMPARE(b.bridgeState(), QStringLiteral("Bridge port %1: 1 client").arg(b.bridgePort));
    QVERIFY(c.query("*IDN?").startsWith("DELTA ELEKTRONIKA"));
    const QString peer = QStringLiteral("127.0.0.1:") + QString::number(c.socket.localPort());
    QTRY_VERIFY(b.log().contains(QStringLiteral("BRIDGE %1> *IDN?").arg(peer)));

    // The link is lost: the client goes, and what it sends then is never
    // carried out, on this connection or the next.
    b.sim->dropConnection();
    c.socket.write("sour:volt 9.876\n");
    QVERIFY(c.closed());
    QTRY_VERIFY(b.log().contains(QStringLiteral("Bridge: %1 disconnected: no supply identified").arg(peer)));
    QTRY_COMPARE(b.bridgeState(), QStringLiteral("Bridge port %1: 0 clients").arg(b.bridgePort));
    QTRY_VERIFY_WITH_TIMEOUT(b.sim->connectionCount() == 2 && b.comm.linkQuality() && !b.comm.reconnecting(), 10000);
    const int before = b.polls();
    QTRY_VERIFY(b.polls() > before + 3);
    QVERIFY(!b.received(QStringLiteral("sour:volt 9.876")));

    // Once identified again, scripts are welcome again.
    Client again;
    QVERIFY(again.open(b.bridgePort));
    QVERIFY(again.query("sour:volt?").startsWith("0."));
}

void TestBridge::refusedWhileIdentifying()
{
    Bench b;
    psusim::SimOptions o = b.sim->options();
    o.noIdnAnswer = true; // the identification waits 3.5 s for its answer
    b.sim->setOptions(o);
    QTest::mouseClick(b.comm.findChild<QPushButton *>(QStringLiteral("connectb")), Qt::LeftButton);
    QTRY_VERIFY(b.sim->waitForReceived(QStringLiteral("*IDN?"), 0));
    Client c;
    QVERIFY(c.open(b.bridgePort));
    const QString peer = QStringLiteral("127.0.0.1:") + QString::number(c.socket.localPort());
    QVERIFY(c.closed());
    QVERIFY(b.log().contains(QStringLiteral("Bridge: refused %1: no supply identified").arg(peer)));
}

// Answers slower than the receive time-out: the script's query goes
// unanswered, and neither its late answer nor a poll's reaches the script
// afterwards; once the supply is quick again the script gets its own answer.
void TestBridge::lateAnswersNeverReachAScript()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    Client c;
    QVERIFY(c.open(b.bridgePort));
    QCOMPARE(c.query("sour:volt 1.25;sour:volt?"), QByteArray("1.2500\n"));

    psusim::SimOptions o = b.sim->options();
    o.answerDelayMs = 400;
    b.sim->setOptions(o);
    c.socket.write("sour:volt 3.5;sour:volt?\n");
    QTRY_VERIFY_WITH_TIMEOUT(b.log().contains(QLatin1String("Late answer: ")), 10000);
    QTest::qWait(1000);
    o.answerDelayMs = 0;
    b.sim->setOptions(o);
    const int before = b.polls();
    QTRY_VERIFY(b.polls() > before + 3);

    QCOMPARE(c.query("sour:volt 4.75;sour:volt?"), QByteArray("4.7500\n"));
    QTest::qWait(500);
    QCOMPARE(c.socket.bytesAvailable(), 0);
}

void TestBridge::longLineClosesOnlyThatClient()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    Client big, other;
    QVERIFY(big.open(b.bridgePort));
    QVERIFY(other.open(b.bridgePort));
    big.socket.write(QByteArray(1024 * 1024, 'x') + '\n');
    QVERIFY(big.closed());
    QVERIFY(b.log().contains(QLatin1String("disconnected: line longer than 65536 bytes")));
    QVERIFY(other.query("*IDN?").startsWith("DELTA"));
    for (const psusim::ReceivedLine &l : b.sim->received())
        QVERIFY(l.text.size() < 1000);
}

void TestBridge::ninthClientIsRefused()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < BridgeHub::MaxClients; ++i) {
        clients.push_back(std::make_unique<Client>());
        QVERIFY(clients.back()->open(b.bridgePort));
        QVERIFY(clients.back()->query("*IDN?").startsWith("DELTA"));
    }
    Client ninth;
    QVERIFY(ninth.open(b.bridgePort));
    QVERIFY(ninth.closed());
    QVERIFY(b.log().contains(QLatin1String(": 8 clients are connected already")));
    QCOMPARE(b.bridgeState(), QStringLiteral("Bridge port %1: 8 clients").arg(b.bridgePort));
    // Each of the eight gets its own answer.
    for (int i = 0; i < BridgeHub::MaxClients; ++i)
        QCOMPARE(clients[size_t(i)]->query(QByteArray("sour:volt ") + QByteArray::number(i + 1) + ";sour:volt?"),
                 QByteArray::number(i + 1) + ".0000\n");
}

// A client that sends far more than the supply answers is not read: the
// rest waits in its own socket, not in the program's memory.
void TestBridge::fastSenderIsHeldBack()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    psusim::SimOptions slow = b.sim->options();
    slow.answerDelayMs = 20;
    b.sim->setOptions(slow);
    Client flood;
    QVERIFY(flood.open(b.bridgePort));
    QByteArray lines;
    for (int i = 0; i < 1000000; ++i)
        lines += "sour:volt?\n";
    flood.socket.write(lines);
    QTest::qWait(2000);
    QVERIFY2(flood.socket.bytesToWrite() > 0, "the program took everything the client sent");
    const int before = b.polls();
    QTRY_VERIFY(b.polls() > before + 3);
    flood.socket.abort();
    QTRY_COMPARE(b.comm.bridgeServer()->ClientCount(), 0);
}

void TestBridge::pyvisaScriptWhileThePollsGoOn()
{
    Bench b;
    SendMessage(b.psu.CommWnd, WM_COMMLINK, CL_FAST_ON, 0);
    QCOMPARE(b.psu.PollPeriodMs.load(), 10);
    QVERIFY(b.connectAndPoll());

    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    const qint64 from = b.sim->received().constLast().msSinceStart;
    script.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(QVPSU_SOURCE_DIR "/tests/session/bridge_client.py"), QString::number(b.bridgePort)});
    QVERIFY(script.waitForStarted(10000));
    // A real event loop, as the program's main thread runs one: the server
    // and the session's log hand-over are served at once, not every 10 ms.
    bool sawTwo = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &script, [&] { sawTwo = sawTwo || b.comm.bridgeServer()->ClientCount() == 2; });
    watch.start(5);
    QEventLoop loop;
    connect(&script, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(180000, &loop, &QEventLoop::quit);
    if (script.state() == QProcess::Running)
        loop.exec();
    watch.stop();
    QCOMPARE(script.state(), QProcess::NotRunning);
    const QByteArray out = script.readAll();
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0, out.constData());
    QVERIFY(sawTwo);
    const qint64 to = b.sim->received().constLast().msSinceStart;

    // The script's lines reached the wire as it sent them, joined lines whole.
    QVERIFY(b.received(QStringLiteral("sour:volt 1.999;sour:volt?")));
    QVERIFY(b.received(QStringLiteral("sour:volt 4.499;sour:volt?")));
    QVERIFY(b.log().contains(QLatin1String("BRIDGE 127.0.0.1:")));

    // The polls went on while the script talked.
    const double seconds = double(to - from) / 1000;
    const double rate = b.polls(from, to) / seconds;
    qInfo("%.1f s of script, %.1f polls/s", seconds, rate);
    // The figure itself is bench_bridge's (above 80 in fast mode); a floor
    // well below it, safe under the sanitizers, catches polls held up by the bridge.
    QVERIFY2(rate >= 40, qPrintable(QString::number(rate)));
}

QTEST_MAIN(TestBridge)
#include "tst_bridge.moc"
