// Reconnection after a lost link, driven through the communication window
// against the simulator on loopback: faults of the link lead to polling
// again, Disconnect and the program's end stop the tries at once, and with
// the setting off a lost link ends the session as it always did.
#include "session/linkquality.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/commwindow.h"
#include "support/wire.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// The communication window with a simulator and a stand-in front panel that
// records what is posted to it.
struct Bench
{
    PsuState psu;
    std::unique_ptr<psusim::SupplySimulator> sim;
    quint16 port = 0;
    QList<std::pair<int, qintptr>> frontCodes;
    MessageWindow front{[this](int msg, qintptr w, qintptr l) {
        if (msg == WM_FRONTPANEL)
            frontCodes << std::pair<int, qintptr>(int(w), l);
    }};
    Tpsucomf comm{psu};

    Bench()
    {
        psu.FrontPanelWnd = front.handle();
        startSupply();
        AimAtSimulator(comm, port);
    }
    ~Bench() { comm.shutdownSession(5000); }

    // A supply on the bench's port (any free one the first time).
    void startSupply(psusim::SimOptions o = {})
    {
        o.port = port;
        sim = std::make_unique<psusim::SupplySimulator>(o);
        QVERIFY(sim->start());
        port = sim->port();
    }

    template<typename T> T *child(const char *name) { return comm.findChild<T *>(QLatin1String(name)); }
    QString log() { return CommLog(comm); }
    int resets() const
    {
        int n = 0;
        for (const psusim::ReceivedLine &l : sim->received())
            n += l.text == QLatin1String("*rst");
        return n;
    }
    int count(int code) const
    {
        int n = 0;
        for (const auto &c : frontCodes)
            n += c.first == code;
        return n;
    }
    bool connectAndPoll()
    {
        QTest::mouseClick(child<QPushButton>("connectb"), Qt::LeftButton);
        return QTest::qWaitFor([this] { return count(FP_MEASURED) > 2; }, 10000);
    }
    // The link is lost and the first try is planned.
    bool lost() { return QTest::qWaitFor([this] { return comm.reconnecting(); }, 5000); }
    // Lines the supply received from line `from` on.
    QStringList receivedFrom(qsizetype from) const { return LineTexts(sim->received(), from); }
    // The lost link is back and polled a few times.
    bool restored()
    {
        if (!QTest::qWaitFor([this] { return !comm.reconnecting(); }, 8000))
            return false;
        const int measured = count(FP_MEASURED);
        return QTest::qWaitFor([&] { return count(FP_MEASURED) > measured + 2; }, 5000);
    }
};

} // namespace

class TestReconnect : public QObject
{
    Q_OBJECT
private slots:
    void pollsAgainAfterALinkFault_data();
    void pollsAgainAfterALinkFault();
    void supplyAwayIsTriedOnSchedule();
    void disconnectStopsTheTries();
    void shutdownDuringAWaitIsQuick();
    void settingOffEndsTheSessionAsBefore();
    void linkQualityCountsLateAnswersAndTimeouts();
    void reconnectSendsNoResetNorInitStrings_data();
    void reconnectSendsNoResetNorInitStrings();
    void reconnectLeavesARunningSequencersSources_data();
    void reconnectLeavesARunningSequencersSources();
    void anotherSupplyIsNotTakenOver();
    void pausedMeasuringIsNoGap();
    void lateIdentifiedOfAReplacedSessionEnablesNothing();
};

void TestReconnect::pollsAgainAfterALinkFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("closed by the supply") << "close";
    QTest::newRow("abrupt reset during polling") << "reset";
    QTest::newRow("supply restarted on the same port") << "restart";
}

void TestReconnect::pollsAgainAfterALinkFault()
{
    QFETCH(QString, fault);
    Bench b;
    b.psu.ResetOnConnect = true;
    QVERIFY(b.connectAndPoll());
    QCOMPARE(b.resets(), 1);
    const int connections = b.sim->connectionCount();

    QElapsedTimer t;
    t.start();
    if (fault == QLatin1String("close")) {
        b.sim->dropConnection();
    } else if (fault == QLatin1String("reset")) {
        // A reset (RST) a few polls on; the fault would hit every later
        // connection at the same line, so it is taken back once it fired.
        psusim::SimOptions o = b.sim->options();
        o.faults.resetAtLine = int(b.sim->received().size()) + 3;
        b.sim->setOptions(o);
        QVERIFY(b.lost());
        o.faults.resetAtLine = -1;
        b.sim->setOptions(o);
    } else {
        b.sim.reset();
        QTest::qWait(300);
        b.startSupply();
    }
    QVERIFY(b.lost());
    QVERIFY(b.log().contains(QRegularExpression(QStringLiteral("Link lost: (Recv|Send) error: "))));
    QVERIFY(b.log().contains(QLatin1String("Reconnect try 1 in 1 s")));
    auto *state = b.child<QLabel>("linkstatel");
    QVERIFY(!state->isHidden());
    QVERIFY(state->text().startsWith(QLatin1String("Link lost: ")));
    QTRY_COMPARE(b.count(FP_DISCONNECT), 1);

    // Polling again within a few seconds, through a normal identification.
    const int measuredBefore = b.count(FP_MEASURED);
    QTRY_VERIFY_WITH_TIMEOUT(!b.comm.reconnecting(), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(b.count(FP_MEASURED) > measuredBefore + 2, 5000);
    QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(b.log().contains(QLatin1String("Reconnect try 1: 127.0.0.1:") + QString::number(b.port)));
    QVERIFY(b.log().contains(QLatin1String("Link restored after ")));
    QVERIFY(!b.log().contains(QLatin1String("Another supply")));
    if (fault != QLatin1String("restart"))
        QCOMPARE(b.sim->connectionCount(), connections + 1);
    QVERIFY(b.sim->waitForReceived(QStringLiteral("*IDN?"), 1000));
    // Reset on connect is for the operator's connect: a reconnect leaves a
    // supply that kept running as it is.
    QCOMPARE(b.resets(), fault == QLatin1String("restart") ? 0 : 1);
    QCOMPARE(b.count(FP_CONNECT), 2);
    QCOMPARE(b.count(FP_IDENTIFIED), 2);
    QVERIFY(b.child<QPushButton>("sendb")->isEnabled());
    QVERIFY(b.comm.linkQuality()->Figures(TickMs()).reconnects == 1);

    // The operator's Disconnect logs the link's quality.
    QTest::mouseClick(b.child<QPushButton>("disconnectb"), Qt::LeftButton);
    QVERIFY(b.log().contains(QLatin1String("Link quality: polls ")));
    QVERIFY(b.log().contains(QLatin1String("reconnects 1,")));
}

void TestReconnect::supplyAwayIsTriedOnSchedule()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    psusim::SimOptions away = b.sim->options();
    away.refuseConnections = true;
    b.sim->setOptions(away);
    b.sim->dropConnection();
    QVERIFY(b.lost());
    const qint64 lost = TickMs();
    // Tries at 1 s and 1 + 2 s, each refused and followed by the next wait.
    QTRY_VERIFY_WITH_TIMEOUT(b.log().contains(QLatin1String("Reconnect try 3 in 4 s")), 6000);
    const qint64 elapsed = TickMs() - lost;
    QVERIFY2(elapsed >= 2900, qPrintable(QString::number(elapsed)));
    QVERIFY(b.log().contains(QLatin1String("Reconnect try 2 in 2 s")));
    QVERIFY(b.log().contains(QLatin1String("Connection error:")));
    QVERIFY(b.child<QLabel>("linkstatel")->text().endsWith(QLatin1String("Reconnect try 3 in 4 s")));
    // Between tries no session thread runs.
    QTRY_VERIFY_WITH_TIMEOUT(!b.comm.sessionRunning(), 1000);
    QVERIFY(b.comm.reconnecting());
    QCOMPARE(b.count(FP_DISCONNECT), 1);
    QCOMPARE(b.count(FP_CONNECT), 1);

    // Back: the third try gets it.
    away.refuseConnections = false;
    b.sim->setOptions(away);
    QTRY_VERIFY_WITH_TIMEOUT(!b.comm.reconnecting(), 6000);
    QVERIFY(b.log().contains(QLatin1String("(try 3)")));
}

void TestReconnect::disconnectStopsTheTries()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    psusim::SimOptions away = b.sim->options();
    away.refuseConnections = true;
    b.sim->setOptions(away);
    b.sim->dropConnection();
    QVERIFY(b.lost());
    // Once during the first wait, once during the second.
    QTRY_VERIFY_WITH_TIMEOUT(b.log().contains(QLatin1String("Reconnect try 2 in 2 s")), 5000);
    QTest::mouseClick(b.child<QPushButton>("disconnectb"), Qt::LeftButton);
    QVERIFY(!b.comm.reconnecting());
    QVERIFY(b.child<QPushButton>("connectb")->isEnabled());
    QVERIFY(b.child<QLabel>("linkstatel")->isHidden());
    QVERIFY(b.log().contains(QLatin1String("Reconnect tries ended")));
    away.refuseConnections = false;
    b.sim->setOptions(away);
    const int connections = b.sim->connectionCount();
    QTest::qWait(2600);
    QCOMPARE(b.sim->connectionCount(), connections);
    QVERIFY(!b.log().contains(QLatin1String("Reconnect try 2:")));
    QVERIFY(!b.comm.sessionRunning());
}

void TestReconnect::shutdownDuringAWaitIsQuick()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    b.sim.reset();
    QVERIFY(b.lost());
    QElapsedTimer t;
    t.start();
    QVERIFY(b.comm.shutdownSession(5000));
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!b.comm.reconnecting());
    b.startSupply();
    QTest::qWait(1300);
    QCOMPARE(b.sim->connectionCount(), 0);
}

void TestReconnect::settingOffEndsTheSessionAsBefore()
{
    Bench b;
    auto *setting = b.child<QAction>("reconnectmn");
    QVERIFY(setting->isChecked());
    QCOMPARE(setting->text(), QStringLiteral("Rec&onnect automatically after a lost link"));
    setting->trigger();
    QVERIFY(!b.comm.reconnectChecked());
    QVERIFY(b.connectAndPoll());
    b.sim->dropConnection();
    QTRY_COMPARE(b.count(FP_DISCONNECT), 1);
    QVERIFY(!b.comm.reconnecting());
    QVERIFY(b.child<QPushButton>("connectb")->isEnabled());
    QTest::qWait(1500);
    QCOMPARE(b.sim->connectionCount(), 1);
    QVERIFY(!b.log().contains(QLatin1String("Reconnect")));
    QVERIFY(!b.log().contains(QLatin1String("Link lost")));
    QCOMPARE(b.count(FP_CONNECT), 1);
}

// A session with a known history on the wire: answers the supply never sends
// (one receive time-out each), answers held back past their time-out (a
// time-out, then the answer turns up late and is logged once), an answer of
// an earlier query arriving out of turn (a late answer), and one reconnect.
// The counters match it; the poll interval's figures follow the poll period
// and the long gaps.
void TestReconnect::linkQualityCountsLateAnswersAndTimeouts()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    QElapsedTimer session;
    session.start();
    const std::shared_ptr<const LinkQuality> quality = b.comm.linkQuality();
    const auto figures = [&quality] { return quality->Figures(TickMs()); };
    // A generous time-out keeps each fault's outcome the same on a loaded machine.
    b.psu.RecvTimeoutMs = 1000;
    psusim::SimOptions o = b.sim->options();
    qsizetype connectionStart = 0;
    const auto line = [&] { return int(b.sim->received().size() - connectionStart); };
    int timeouts = 0, late = 0;

    // A poll a few lines on (only polls are sent now) goes unanswered.
    const auto loseAnswer = [&] {
        o.faults.loseAnswerAtLine = line() + 3;
        b.sim->setOptions(o);
        ++timeouts;
        QTRY_COMPARE_WITH_TIMEOUT(figures().timeouts, timeouts, 5000);
        o.faults.loseAnswerAtLine = -1;
        b.sim->setOptions(o);
    };
    // The supply holds a poll and the next for 1.5 s: the first times out,
    // its answer comes while the second waits.
    const auto holdAnswers = [&] {
        o.faults.pauseAtLine = line() + 3;
        o.faults.pauseMs = 1500;
        b.sim->setOptions(o);
        ++timeouts;
        ++late;
        QTRY_COMPARE_WITH_TIMEOUT(figures().lateAnswers, late, 8000);
        o.faults.pauseAtLine = -1;
        b.sim->setOptions(o);
        const int measured = b.count(FP_MEASURED);
        QTRY_VERIFY(b.count(FP_MEASURED) > measured + 2);
        QCOMPARE(figures().timeouts, timeouts);
    };

    loseAnswer();
    loseAnswer();
    holdAnswers();
    b.sim->injectLateAnswer(QStringLiteral("Bench supply 1"), 0);
    ++late;
    QTRY_COMPARE(figures().lateAnswers, late);
    QTRY_VERIFY(b.log().contains(QLatin1String("Late answer: Bench supply 1")));
    QCOMPARE(figures().reconnects, 0);

    // Across a reconnect the figures go on.
    b.sim->dropConnection();
    QVERIFY(b.lost());
    connectionStart = b.sim->received().size();
    QTRY_VERIFY_WITH_TIMEOUT(!b.comm.reconnecting(), 8000);
    const int measured = b.count(FP_MEASURED);
    QTRY_VERIFY(b.count(FP_MEASURED) > measured + 2);
    QCOMPARE(figures().reconnects, 1);
    b.psu.RecvTimeoutMs = 1000;
    holdAnswers();
    loseAnswer();

    // Stopped, so nothing moves while the figures are compared.
    QTest::mouseClick(b.child<QPushButton>("disconnectb"), Qt::LeftButton);
    QVERIFY(b.comm.shutdownSession(5000));
    const qint64 sessionMs = session.elapsed();
    const LinkFigures f = figures();
    QCOMPARE(f.timeouts, timeouts);
    QCOMPARE(f.lateAnswers, late);
    QCOMPARE(f.reconnects, 1);
    int polls = 0;
    for (const psusim::ReceivedLine &l : b.sim->received())
        polls += l.text.startsWith(QLatin1String("syst:com:wat?;meas:volt?"));
    // A poll sent as the supply closed the connection never reached it.
    QVERIFY2(f.polls == polls || f.polls == polls + 1, qPrintable(QStringLiteral("%1 %2").arg(f.polls).arg(polls)));
    // A poll waited out its time-out before the next was answered, and the
    // outage lasted past the first try at 1 s.
    QVERIFY2(f.longestGapMs >= 1000 && f.longestGapMs < sessionMs, qPrintable(QString::number(f.longestGapMs)));
    // Most polls follow each other at the poll period; the few long gaps of
    // the time-outs are the top percent.
    QVERIFY2(f.medianMs > b.psu.PollPeriodMs && f.medianMs < 1000, qPrintable(QString::number(f.medianMs)));
    QVERIFY2(f.p99Ms >= 1000 && f.p99Ms <= f.longestGapMs, qPrintable(QString::number(f.p99Ms)));
    QVERIFY2(b.log().contains(QStringLiteral("Link quality: polls %1, late answers %2, receive time-outs %3, "
                                             "reconnects 1, ")
                                  .arg(f.polls)
                                  .arg(late)
                                  .arg(timeouts)),
             qPrintable(b.log()));
}

// The operator's Connect sends the reset and the init strings; a reconnect
// sends neither, so an output the supply has off stays off and its
// set-points stay as they are.
void TestReconnect::reconnectSendsNoResetNorInitStrings_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("closed, output switched off at the supply") << false;
    QTest::newRow("restarted on the same port") << true;
}

void TestReconnect::reconnectSendsNoResetNorInitStrings()
{
    QFETCH(bool, restart);
    Bench b;
    b.psu.ResetOnConnect = true;
    b.psu.InitString = {QStringLiteral("sour:volt 7"), QString(), QStringLiteral("*RST;sour:curr 1.5"),
                        QStringLiteral("output 1"), QString(), QString()};
    QVERIFY(b.connectAndPoll());
    QCOMPARE(b.resets(), 1);
    QVERIFY(b.sim->waitForReceived(QStringLiteral("output 1"), 1000));
    QVERIFY(b.sim->snapshot().outputOn);

    qsizetype from = 0;
    if (restart) {
        b.sim.reset();
        QTest::qWait(300);
        b.startSupply();
    } else {
        // The operator at the supply switches its output off and sets 3 V.
        b.sim->operate(QStringLiteral("output 0;sour:volt 3"));
        from = b.sim->received().size();
        b.sim->dropConnection();
    }
    QVERIFY(b.lost());
    QVERIFY(b.restored());
    QTest::qWait(300);
    const QStringList lines = b.receivedFrom(from);
    QVERIFY(lines.contains(QLatin1String("*IDN?")));
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(QLatin1String("rst"), Qt::CaseInsensitive), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("sour:volt 7")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("sour:curr 1.5")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("output 1")), qPrintable(line));
    }
    const psusim::SupplySimulator::Snapshot s = b.sim->snapshot();
    QVERIFY(!s.outputOn);
    QCOMPARE(s.voltSet, restart ? 0.0 : 3.0);
}

// On a reconnect the sources are asked for, and left to the supply's own
// sequencer while it runs: no remote-control command, no watchdog that would
// cut the sequencer's output when this link drops.
void TestReconnect::reconnectLeavesARunningSequencersSources_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("sequencer started at the supply during the outage") << false;
    QTest::newRow("restarted with its sequencer running") << true;
}

void TestReconnect::reconnectLeavesARunningSequencersSources()
{
    QFETCH(bool, restart);
    Bench b;
    QVERIFY(b.connectAndPoll());
    // The operator's Connect takes the sources over.
    QVERIFY(b.sim->waitForReceived(QStringLiteral("syst:rem:cv:status rem;syst:rem:cc:status rem"), 1000));

    qsizetype from = 0;
    if (restart) {
        b.sim.reset();
        QTest::qWait(300);
        psusim::SimOptions o;
        o.sequencerRunning = true;
        b.startSupply(o);
    } else {
        from = b.sim->received().size();
        b.sim->dropConnection();
        b.sim->operate(QStringLiteral("syst:rem:cv:status seq;syst:rem:cc:status seq;prog:sel:sta run;output 1"));
    }
    QVERIFY(b.lost());
    QVERIFY(b.restored());
    QTest::qWait(300);
    const QStringList lines = b.receivedFrom(from);
    QVERIFY(lines.contains(QLatin1String("syst:rem:cv:status?")));
    QVERIFY(lines.contains(QLatin1String("syst:rem:cc:status?")));
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(QLatin1String("status rem")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("WAT SET"), Qt::CaseInsensitive), qPrintable(line));
    }
    const psusim::SupplySimulator::Snapshot s = b.sim->snapshot();
    QCOMPARE(s.cvMode, QStringLiteral("SEQ"));
    QCOMPARE(s.ccMode, QStringLiteral("SEQ"));
    QCOMPARE(s.seqState, QStringLiteral("RUN"));
    QVERIFY(s.outputOn);
    QVERIFY(b.log().contains(QLatin1String("Sources CV SEQ, CC SEQ, sequencer running: left as they are")));
    QCOMPARE(b.psu.SeqStateShown.load(), SEQ_RUN);
}

// Another supply (another serial number) answering at the lost one's address
// gets questions only: no remote control, no watchdog, and no end sequence
// when its try ends; the tries go on, and the lost supply, once back, is
// taken up again.
void TestReconnect::anotherSupplyIsNotTakenOver()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    const QString lostIdn = b.psu.idnText();
    b.sim.reset();
    QTest::qWait(300);
    psusim::SimOptions other;
    other.serial = QStringLiteral("000099999999");
    b.startSupply(other);
    QVERIFY(b.lost());

    const QString notTaken = QStringLiteral("another supply answers at 127.0.0.1:%1: not taken over").arg(b.port);
    QTRY_VERIFY_WITH_TIMEOUT(b.log().contains(notTaken), 5000);
    // Tried again on the schedule, and turned away again.
    QTRY_VERIFY_WITH_TIMEOUT(b.log().count(notTaken) == 2, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(!b.comm.sessionRunning(), 2000);
    QVERIFY(b.comm.reconnecting());
    QVERIFY(b.log().contains(QLatin1String("Reconnect try 3 in 4 s")));
    QVERIFY(!b.log().contains(QLatin1String("Link restored")));
    QCOMPARE(b.count(FP_IDENTIFIED), 1);
    QCOMPARE(b.count(FP_CONNECT), 1);
    QCOMPARE(b.psu.idnText(), lostIdn);
    QVERIFY(!b.child<QPushButton>("sendb")->isEnabled());
    QCOMPARE(b.sim->connectionCount(), 2);
    const QStringList lines = b.receivedFrom(0);
    QVERIFY(lines.contains(QLatin1String("*IDN?")));
    for (const QString &line : lines)
        QVERIFY2(OnlyQueries(line), qPrintable(line));
    const psusim::SupplySimulator::Snapshot s = b.sim->snapshot();
    QCOMPARE(s.cvMode, QStringLiteral("LOC"));
    QCOMPARE(s.ccMode, QStringLiteral("LOC"));
    QCOMPARE(s.watchdogMs, -1);

    // The lost supply is back at its address.
    b.sim.reset();
    b.startSupply();
    QVERIFY(b.restored());
    QVERIFY(b.log().contains(QLatin1String("Link restored after ")));
    QVERIFY(!b.log().contains(QLatin1String("Another supply answered")));
}

// Measuring switched off by the operator (Settings, "Measure automatically")
// is no gap without an answer, and the first interval after it is no poll
// interval.
void TestReconnect::pausedMeasuringIsNoGap()
{
    Bench b;
    QVERIFY(b.connectAndPoll());
    auto *measure = b.child<QAction>("measautomn");
    QVERIFY(measure->isChecked());
    measure->trigger();
    QVERIFY(!measure->isChecked());
    QTest::qWait(3000);
    measure->trigger();
    const int measured = b.count(FP_MEASURED);
    QTRY_VERIFY(b.count(FP_MEASURED) > measured + 5);
    QTest::mouseClick(b.child<QPushButton>("disconnectb"), Qt::LeftButton);
    QVERIFY(b.comm.shutdownSession(5000));
    const LinkFigures f = b.comm.linkQuality()->Figures(TickMs());
    QVERIFY2(f.longestGapMs < 2500, qPrintable(QString::number(f.longestGapMs)));
    QVERIFY2(f.p99Ms < 2500, qPrintable(QString::number(f.p99Ms)));
}

// CL_DATE_ENABLE of a session already replaced (or of none) enables nothing.
void TestReconnect::lateIdentifiedOfAReplacedSessionEnablesNothing()
{
    Bench b;
    auto *readClock = b.child<QAction>("readdatemn");
    auto *setClock = b.child<QAction>("setdatemn");
    QVERIFY(!readClock->isEnabled());
    const qintptr staleTag = qintptr(quint64(4000000) << 1);
    b.comm.WndProc(WM_COMMLINK, CL_DATE_ENABLE, staleTag);
    QVERIFY(!readClock->isEnabled());
    QVERIFY(!setClock->isEnabled());

    // A running session's own message does.
    QVERIFY(b.connectAndPoll());
    QVERIFY(readClock->isEnabled());
    QVERIFY(setClock->isEnabled());
    b.comm.WndProc(WM_COMMLINK, CL_DISCONNECT, 0);
    QVERIFY(!readClock->isEnabled());
    b.comm.WndProc(WM_COMMLINK, CL_DATE_ENABLE, staleTag);
    QVERIFY(!readClock->isEnabled());
    QVERIFY(!setClock->isEnabled());
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
