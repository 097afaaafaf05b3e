/*
 * Runs the session thread against a simulated supply on this machine and judges it by the lines
 * the supply receives, the log, the window messages and the shared PsuState. Session ties these
 * together: start() brings up the supply, then the receivers, then the thread, and requests go in
 * through PsuState. Messages arrive while the test thread handles events, so tests wait with the
 * QTRY macros or qWait instead of looking straight away. To judge one request, they note the
 * length of wire and log first and look past that mark.
 */
#include "session/linetransport.h"
#include "session/tclnttcpth.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include "supplysimulator.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <limits>

namespace {

// Port 0 lets the system choose a free port, which is known once the simulator has started.
// Without noise the readings are exact enough to compare with 5.0 and 0.5. The user inputs come
// back as the last field of a poll answer, the 6 that the poll tests expect.
psusim::SimOptions quietSupply()
{
    psusim::SimOptions opt;
    opt.port = 0;
    opt.noise = 0;
    opt.userInputs = 6;
    return opt;
}

// One poll is one such line while the output is not pulsating, so counting it on the wire counts
// the polls.
const QString PollLine = QStringLiteral("syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;UINP:COND?");

// The log helpers take patterns, not plain text. Literal lines go through here so that dots,
// brackets and question marks in them stand for themselves.
QStringList exact(const QStringList &lines)
{
    QStringList patterns;
    for (const QString &l : lines)
        patterns << QRegularExpression::escape(l);
    return patterns;
}

// The pattern has to cover the whole line: "Bench supply 1" does not match "PUD: Bench supply 1",
// a difference the identification test relies on.
bool fullMatch(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// One session thread against a fresh simulated supply. Message receivers
// stand in for the front panel and the communication window and record what
// reaches them; the log is what the communication window would show.
struct Session
{
    explicit Session(const psusim::SimOptions &opt = quietSupply()) : sim(opt) {}
    // The thread works on members of this object, so it must have ended before they go, even when
    // a failed check leaves a test early.
    ~Session() { stop(); }

    bool start()
    {
        // The port can be read only after this. failures() starts the simulator beforehand for the
        // refused connection, so a second start has to report success as well.
        if (!sim.start())
            return false;
        front = std::make_unique<MessageWindow>([this](int, qintptr w, qintptr l) { frontMsgs.append({int(w), l}); });
        comm = std::make_unique<MessageWindow>([this](int, qintptr w, qintptr l) {
            // The message says only that text is waiting. LogPending may hold several lines by
            // then, and it has to be emptied here or the next message would log them again.
            if (w == CL_LOG) {
                log += psu.LogPending.split(QStringLiteral("\r\n"));
                psu.LogPending.clear();
            } else {
                commMsgs.append({int(w), l});
            }
        });
        // Handles, port and time-out are set before the thread exists, so it finds them in place
        // from its first step on.
        psu.FrontPanelWnd = front->handle();
        psu.CommWnd = comm->handle();
        psu.PsuPort = sim.port();
        // The late-answer tests are built around this value: a delay of 300 ms is past it, one of
        // 120 ms is not.
        psu.RecvTimeoutMs = 200;
        thread = std::make_unique<TClntTcpTh>(psu, QStringLiteral("127.0.0.1"));
        thread->start();
        return true;
    }

    // Asks the thread to stop and handles messages until it has ended.
    void stop()
    {
        // Nothing to do if start() did not get as far as the thread. A second call, such as the
        // destructor's after a test has stopped the session itself, finds the thread ended and
        // returns at once.
        if (!thread)
            return;
        thread->stop();
        // Waiting in slices of 10 ms with events handled in between lets the last log lines and
        // messages be recorded while the thread winds down.
        while (!thread->wait(10))
            QCoreApplication::processEvents();
    }

    // This line comes right after "Running..." in the log. It marks the start of the main loop,
    // not a successful identification: a refused connection and a missing *IDN? answer get here
    // too.
    bool running() const { return logIndex(QStringLiteral("PSU address: .*")) >= 0; }

    // Queues a request as the communication window does; true once taken.
    void request(int code, const QString &text = {}) { psu.Request(code, text); }
    // Taken does not mean finished. The code is back at poll or idle while answers and messages
    // may still be on their way, so callers wait for the effect as well.
    bool taken() const { return psu.ReqCode == REQ_POLL || psu.ReqCode == REQ_IDLE; }

    QStringList wire(qsizetype from = 0) const
    {
        QStringList lines;
        const QList<psusim::ReceivedLine> all = sim.received();
        for (qsizetype i = from; i < all.size(); ++i)
            lines << all[i].text;
        return lines;
    }

    // Gives the first matching line at or after from, or -1, which logIndex(...) >= 0 turns into a
    // yes or no.
    int logIndex(const QString &pattern, int from = 0) const
    {
        for (int i = from; i < log.size(); ++i)
            if (fullMatch(pattern, log[i]))
                return i;
        return -1;
    }

    // Every pattern matches a log line, in this order.
    bool loggedInOrder(const QStringList &patterns, int from = 0) const
    {
        int at = from;
        for (const QString &p : patterns) {
            at = logIndex(p, at);
            if (at < 0)
                return false;
            // The next search starts behind the line just found, so a pattern listed twice needs
            // two lines. Other lines may stand in between, and an empty list is always satisfied.
            ++at;
        }
        return true;
    }

    QList<qintptr> front_(int code) const { return params(frontMsgs, code); }
    QList<qintptr> comm_(int code) const { return params(commMsgs, code); }

    // The values keep their order of arrival: the size tells how often a message came, and the
    // last entry is the latest report.
    static QList<qintptr> params(const QList<std::pair<int, qintptr>> &msgs, int code)
    {
        QList<qintptr> out;
        for (const auto &m : msgs)
            if (m.first == code)
                out << m.second;
        return out;
    }

    // Members are destroyed from the bottom up: the thread goes before the receivers it posts to,
    // and the state it was built with goes last.
    PsuState psu;
    psusim::SupplySimulator sim;
    std::unique_ptr<MessageWindow> front;
    std::unique_ptr<MessageWindow> comm;
    std::unique_ptr<TClntTcpTh> thread;
    QStringList log;
    QList<std::pair<int, qintptr>> frontMsgs;
    QList<std::pair<int, qintptr>> commMsgs;
};

} // namespace

// Each test builds a Session of its own, so nothing carries over from one to the next. The
// exception is the resolver, which stopDuringNameLookUp sets for LineTransport as a whole and has
// to put back.
class TestSessionThread : public QObject
{
    Q_OBJECT

private slots:
    void identification_data();
    void identification();
    void supplyTextAddsNoLogLine();
    void failures_data();
    void failures();
    void pollAnswers_data();
    void pollAnswers();
    void pollModes();
    void requestWakesIdleSession();
    void cycleReports();
    void fastPollsReportedTogether();
    void runSeconds();
    void requests_data();
    void requests();
    void outputCheck_data();
    void outputCheck();
    void openLoadFailsTheCheck();
    void longCheckKeepsTheWatchdogAlive();
    void stopDuringCheckEndsAtOnce();
    void stopDuringNameLookUp();
    void stopAfterRemoteControlRunsEndSequence();
    void lateAnswerNotTaken();
    void lateAnswersNeverParsedForAnotherQuery_data();
    void lateAnswersNeverParsedForAnotherQuery();
    void closedBySupply();
    void endSequence();
};

void TestSessionThread::identification_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("init");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QString>("slowLine"); // the line after which the session waits
    QTest::addColumn<int>("minGapMs");

    // The identification in two parts, because the user's init strings go in between: after the
    // supply has been put under remote control and before its programs are read.
    const QStringList head{"*IDN?", "*PUD?", "sour:volt:max?", "sour:curr:max?",
                           "syst:rem:cv:status rem;syst:rem:cc:status rem", "syst:err?"};
    const QStringList tail{"prog:cat?", "prog:sel:nam?", "prog:sel:sta?", "SYST:COM:WAT SET,5000", "SYST:COM:WAT?",
                           "syst:err?"};
    // QStringList(6) holds six empty strings, and an empty init string sends nothing.
    QTest::newRow("plain") << false << QStringList(6) << head + tail << QString() << 0;
    // A reset on connecting goes out ahead of everything else, even *IDN?, and has a longer wait
    // after it than a reset among the init strings: 600 ms against 500.
    QTest::newRow("reset first") << true << QStringList(6) << QStringList{"*rst"} + head + tail << "*rst" << 600;
    // The three filled strings arrive in order with the empty ones left out, and the *rst among
    // them is followed by a pause.
    QTest::newRow("init strings") << false << QStringList{"*cls", "", "*rst", "", "", "*PUD?"}
                                  << head + QStringList{"*cls", "*rst", "*PUD?"} + tail << "*rst" << 500;
}

void TestSessionThread::identification()
{
    QFETCH(bool, reset);
    QFETCH(QStringList, init);
    QFETCH(QStringList, wire);
    QFETCH(QString, slowLine);
    QFETCH(int, minGapMs);

    Session s;
    s.psu.MeasureOff = true; // no polls: the wire shows the identification alone
    s.psu.ResetOnConnect = reset;
    for (int i = 0; i < 6; ++i)
        s.psu.InitString[i] = init[i];
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());
    // The whole wire can be compared at once, since the session reports running after its last
    // identification query and MeasureOff keeps polls away.
    QCOMPARE(s.wire(), wire);

    if (!slowLine.isEmpty()) {
        const QList<psusim::ReceivedLine> lines = s.sim.received();
        // The comparison above has shown both lists to be equal, so an index into the expected
        // lines fits the received ones. A line follows in both slow rows, so i + 1 exists.
        const qsizetype i = wire.indexOf(slowLine);
        // The supply stamps lines on arrival in whole milliseconds; allow for that.
        QVERIFY(lines[i + 1].msSinceStart - lines[i].msSinceStart >= minGapMs - 20);
    }

    const QString port = QString::number(s.sim.port());
    // 70 V times 24 A is 1680, which the power correction turns into the 800.00 logged here. The
    // watchdog value depends on the moment of asking, so just its form is checked.
    QVERIFY2(s.loggedInOrder(exact({"Starting...", "Connected...",
                                    "IDN: DELTA ELEKTRONIKA BV,SM70-AR-24,000012345678,P0150,0", "PUD: Bench supply 1",
                                    "Max volt:70.00 Max_Amp:24.00 Neg_Amp:0.00 Max_Pow:800.00 Neg_Pow:0.00",
                                    "WAVE1;PROCESS4;RAMPUP;;"})
                             + QStringList{"Watchdog: \\d+"}
                             + exact({"Running...", "PSU address: 127.0.0.1:" + port})),
             qPrintable(s.log.join('\n')));
    // The identification logs this text behind "PUD: ". The bare line appears only when an init
    // string asked for it.
    QCOMPARE(s.logIndex("Bench supply 1") >= 0, init.contains("*PUD?"));

    QVERIFY(s.psu.Connected);
    QCOMPARE(s.psu.MaxVolt.load(), 70.0);
    QCOMPARE(s.psu.MaxAmp.load(), 24.0);
    QCOMPARE(s.psu.MaxPow.load(), 800.0);
    QCOMPARE(s.psu.progCatalog(), QStringLiteral("WAVE1\r\nPROCESS4\r\nRAMPUP\r\n"));
    QCOMPARE(s.psu.progSelName(), QStringLiteral("WAVE1"));
    QCOMPARE(s.psu.SeqStateShown.load(), SEQ_STOP);
    QCOMPARE(s.front_(FP_IDENTIFIED).size(), 1);
    QCOMPARE(s.front_(FP_PROGRAMS).size(), 1);
    // The error queue is read twice, once in each part of the identification, and both times it
    // reports no error.
    QCOMPARE(s.front_(FP_PSU_ERROR), (QList<qintptr>{0, 0}));
    QCOMPARE(s.front_(FP_SEQ_STATE), QList<qintptr>{SEQ_STOP});
    QVERIFY(s.comm_(CL_DISCONNECT).isEmpty());
    // A reset among the init strings hands the supply back to local control.
    QCOMPARE(s.sim.snapshot().cvMode, init.contains("*rst") ? QStringLiteral("LOC") : QStringLiteral("REM"));
    // The watchdog is set after the init strings, so a reset among them does not undo it.
    QCOMPARE(s.sim.snapshot().watchdogMs, 5000);
}

// How a row of failures_data makes the session fail. The last two both leave *IDN? unanswered: in
// one the test stops the session during the wait, in the other the session runs into the time-out
// by itself.
enum Failure { Refused, NotDelta, StoppedWhileIdentifying, NoIdnAnswer };

// The user data is anyone's to set over SCPI: a CR in it must not start a
// line of its own in the log (the window turns CR into a line break).
void TestSessionThread::supplyTextAddsNoLogLine()
{
    psusim::SimOptions opt = quietSupply();
    // The length has to be given because the text contains a zero byte, which would otherwise end
    // it: 5 letters, CR, 12 for "Connected...", then 0x01, zero, x and 0x1B make 22.
    opt.pud = QString::fromLatin1("Bench\rConnected...\x01\0x\x1b", 22);
    opt.idn = QStringLiteral("DELTA ELEKTRONIKA BV,SM70-AR-24,000012345678,P0150,0\r");
    Session s(opt);
    s.psu.MeasureOff = true;
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());
    const int pud = s.logIndex(QStringLiteral("PUD: .*"));
    QVERIFY2(pud >= 0, qPrintable(s.log.join('\n')));
    // Each control character turns into one blank: CR becomes the blank after "Bench", 0x01 and
    // the zero byte the two before x, and 0x1B the one at the end.
    QCOMPARE(s.log[pud], QStringLiteral("PUD: Bench Connected...  x "));
    // Tab is allowed because the session's own lines use it between a number and the text.
    for (const QString &line : s.log)
        for (QChar c : line)
            QVERIFY2(c.unicode() >= 0x20 || c == QLatin1Char('\t'), qPrintable(line));
}

void TestSessionThread::failures_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QStringList>("logged"); // in this order; PORTNUMBER is the supply's port
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<bool>("endsByItself");

    // What sending reports when no connection was made; number and text come from the platform and
    // are not written out here.
    const QString notConnected =
        QStringLiteral("Send error: %1\t%2").arg(ENOTCONN).arg(QRegularExpression::escape(LineTransport::ErrorText(ENOTCONN)));
    // A refused connection does not end the session. It carries on into its main loop, where the
    // first send fails, and ends when asked to.
    QTest::newRow("A: connection refused")
        << int(Refused)
        << exact({"Starting...", "Connection error: " + LineTransport::ErrorText(ECONNREFUSED) + " (" + QString::number(ECONNREFUSED) + ")"})
               + QStringList{"Nothing accepts connections at 127\\.0\\.0\\.1:PORTNUMBER: .*then press Connect again"}
               + exact({"No data received...",
                  "Running...", "PSU address: 127.0.0.1:PORTNUMBER"})
               + QStringList{notConnected, "Ending..."}
        << exact({"Connected..."}) << false;
    // A supply of another make ends the session by itself before anything further is asked. No
    // "Ending..." may appear, so no end sequence is sent to a device that is not ours to control.
    QTest::newRow("B: no maker")
        << int(NotDelta) << exact({"Starting...", "Connected...", "IDN: ACME,PS1,1,1", "No Delta PSU, exiting..."})
        << QStringList{"PUD: .*"} + exact({"Running...", "PSU address: 127.0.0.1:PORTNUMBER", "Ending..."}) << true;
    // The stop falls before remote control was taken, so there is nothing to hand back and no
    // "Ending..." is logged. Compare stopAfterRemoteControlRunsEndSequence.
    QTest::newRow("C: stopped while identifying")
        << int(StoppedWhileIdentifying) << exact({"Starting...", "Connected...", "Communication not established..."})
        << exact({"No data received...", "Running...", "Ending..."}) << false;
    // Without a stop, silence is not fatal: the session logs it and goes on to its main loop.
    QTest::newRow("no identification answer")
        << int(NoIdnAnswer)
        << exact({"Starting...", "Connected...", "No data received...", "Running...", "PSU address: 127.0.0.1:PORTNUMBER",
                  "Ending..."})
        << QStringList{"IDN: .*"} << false;
}

void TestSessionThread::failures()
{
    QFETCH(int, failure);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, absent);
    QFETCH(bool, endsByItself);

    psusim::SimOptions opt = quietSupply();
    opt.noMaker = failure == NotDelta;
    opt.noIdnAnswer = failure == StoppedWhileIdentifying || failure == NoIdnAnswer;
    Session s(opt);
    // The simulator is started first so that it has a port to refuse connections at; only then is
    // it told to refuse them.
    if (failure == Refused) {
        QVERIFY(s.sim.start());
        opt.refuseConnections = true;
        s.sim.setOptions(opt);
    }
    QVERIFY(s.start());

    switch (failure) {
    case Refused:
        // Waiting for the failed send puts the interruption after it. An earlier one could end the
        // session before the expected line was logged.
        QTRY_VERIFY(s.logIndex("Send error: .*") >= 0);
        break;
    case NotDelta:
        break;
    case StoppedWhileIdentifying:
        // Once *IDN? has arrived the session is waiting for an answer that will not come, and that
        // is where the stop is meant to hit.
        QTRY_VERIFY(s.wire().contains("*IDN?"));
        s.thread->requestInterruption();
        break;
    case NoIdnAnswer:
        // The limit is raised above Qt Test's default of 5 s because receive time-outs have to
        // pass first.
        QTRY_VERIFY_WITH_TIMEOUT(s.running(), 8000);
        break;
    }
    if (!endsByItself)
        s.thread->requestInterruption();
    QTRY_VERIFY(s.thread->isFinished());

    // The table cannot know the port, which is chosen at start, so the placeholder is filled in
    // now.
    logged.replaceInStrings("PORTNUMBER", QString::number(s.sim.port()));
    absent.replaceInStrings("PORTNUMBER", QString::number(s.sim.port()));
    QVERIFY2(s.loggedInOrder(logged), qPrintable(s.log.join('\n')));
    for (const QString &p : std::as_const(absent))
        QVERIFY2(s.logIndex(p) < 0, qPrintable(p));
    // Each of these failures tells the communication window to disconnect. The message may still
    // be queued when the thread has ended, hence the wait.
    QTRY_VERIFY(!s.comm_(CL_DISCONNECT).isEmpty());
    QVERIFY(!s.psu.Connected);
    QVERIFY(s.front_(FP_IDENTIFIED).isEmpty());
}

void TestSessionThread::pollAnswers_data()
{
    // An answer in two pieces has to be put together before it is parsed and must give the same
    // values as a whole one.
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("badVoltage");
    QTest::addColumn<double>("volt");
    QTest::newRow("whole answers") << false << false << 5.0;
    QTest::newRow("answers in two pieces") << true << false << 5.0;
    QTest::newRow("voltage not a number") << false << true << NO_READING;
}

// What a poll publishes, with the output on at 5 V into the 10 ohm load.
void TestSessionThread::pollAnswers()
{
    QFETCH(bool, split);
    QFETCH(bool, badVoltage);
    QFETCH(double, volt);

    psusim::SimOptions opt = quietSupply();
    opt.splitAnswers = split;
    opt.badVoltage = badVoltage;
    Session s(opt);
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());
    s.request(REQ_SEND, QStringLiteral("sour:volt 5;sour:curr 1;output 1"));
    // The current is what shows that the output is on: it stays readable in the row where the
    // voltage is not. 5 V across 10 ohm gives 0.5 A, below the 1 A set, so the supply stays in
    // constant voltage.
    QTRY_COMPARE(s.psu.live().MeasAmp, 0.5);

    // Copied once, so that polls going on in the background cannot change a field between two
    // comparisons.
    const LiveBlock live = s.psu.live();
    QCOMPARE(live.MeasVolt, volt);
    QCOMPARE(live.StatRegA, 8193); // output on, constant voltage
    QCOMPARE(live.StatRegB, 0);
    QCOMPARE(live.UinpCond, 6);
    // The watchdog reading differs from poll to poll. It has to lie above 0 and not above the 5000
    // ms set during identification.
    QVERIFY(live.WatchdogValue > 0 && live.WatchdogValue <= 5000);
    QTRY_VERIFY(!s.front_(FP_MEASURED).isEmpty());
    // The second half of a split answer must not be mistaken for an answer to something else.
    QCOMPARE(s.logIndex("Late answer: .*"), -1);
    // The complaint about the voltage quotes the whole raw answer in brackets. It concerns that
    // field alone, so no current error may follow.
    const int voltageError = s.logIndex("0\tVoltage Error: \\[\\d+;ERR;0\\.5000;8193;0;6\\]");
    QCOMPARE(voltageError >= 0, badVoltage);
    QCOMPARE(s.logIndex(".*Current Error.*"), -1);
}

// Detailed logging and pulsating output come and go with their requests.
void TestSessionThread::pollModes()
{
    Session s;
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());

    // With the output off, a detailed line holds the raw answer followed by the values read from
    // it, here all 0 but for the user inputs, 6.
    const QString detail = QStringLiteral("0\t\\d+;0\\.0000;0\\.0000;0;0;6 0\\.00 0\\.00 6 0");
    const QString pulsing = QStringLiteral("syst:com:wat\\?;meas:volt\\?;meas:curr\\?;stat:reg:a\\?;stat:reg:b\\?;outp %1;UINP:COND\\?");
    QCOMPARE(s.logIndex(detail), -1);

    s.request(REQ_DETAIL_ON);
    QTRY_VERIFY(s.logIndex(detail) >= 0);
    s.request(REQ_PULSING_ON);
    // There is one request code, so the next request has to wait until this one is taken or it
    // would replace it.
    QTRY_VERIFY(s.taken());
    // Both levels must turn up. The phase changes every 600 ms, so each is due well within the
    // default wait.
    QTRY_VERIFY(s.wire().indexOf(QRegularExpression(pulsing.arg(1))) >= 0);
    QTRY_VERIFY(s.wire().indexOf(QRegularExpression(pulsing.arg(0))) >= 0);

    s.request(REQ_PULSING_OFF);
    QTRY_VERIFY(s.taken());
    s.request(REQ_DETAIL_OFF);
    QTRY_VERIFY(s.taken());
    // Marked after both modes are off. Three plain polls then have to pass with neither an outp
    // command nor a detailed line.
    const qsizetype wireMark = s.wire().size();
    const int logMark = int(s.log.size());
    QTRY_VERIFY(s.wire(wireMark).count(PollLine) >= 3);
    QCOMPARE(s.wire(wireMark).filter("outp"), QStringList());
    QCOMPARE(s.logIndex(detail, logMark), -1);
}

// Between two polls the session sleeps through its idle passes in one wait;
// a request cuts that wait short, and the polls keep their spacing.
void TestSessionThread::requestWakesIdleSession()
{
    Session s;
    // A poll every 3 s and idle passes of 2 s leave long waits in which the thread sleeps.
    s.psu.PollPeriodMs = 3000;
    s.psu.IdleSleepMs = 2000;
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());
    QTRY_COMPARE(s.wire().count(PollLine), 1);

    s.request(REQ_SEND, QStringLiteral("sour:volt 3.000"));
    // The limit is below the idle pass of 2 s, so a session that slept its wait out could miss it.
    QTRY_VERIFY_WITH_TIMEOUT(s.taken(), 1500);
    QVERIFY(s.sim.waitForReceived(QStringLiteral("sour:volt 3.000"), 1000));
    // The request went out without an extra poll being slipped in.
    QCOMPARE(s.wire().count(PollLine), 1);

    // The next poll still comes 3 s after the first: two idle passes of 2 s.
    QTRY_COMPARE_WITH_TIMEOUT(s.wire().count(PollLine), 2, 6000);
    const QList<psusim::ReceivedLine> lines = s.sim.received();
    QList<qint64> polls;
    for (const auto &l : lines)
        if (l.text == PollLine)
            polls << l.msSinceStart;
    // Measured by the supply's arrival times. Waking up for the request must not have brought the
    // second poll forward.
    QVERIFY2(polls[1] - polls[0] >= 3000, qPrintable(QString::number(polls[1] - polls[0])));
}

// FP_CYCLE reports at most every 190 ms of the session's own clock: the
// FP_MEASURED intervals between two reports add up to that time. Fast mode
// polls several times in that span.
void TestSessionThread::cycleReports()
{
    Session s;
    // With a poll every 10 ms many polls fall between two reports, so it is the 190 ms that decide
    // when a report comes.
    s.psu.PollPeriodMs = 10;
    s.psu.IdleSleepMs = 1;
    QVERIFY(s.start());
    QTRY_VERIFY(s.front_(FP_CYCLE).size() >= 6);
    // Ends the session first so that the recorded messages no longer grow while they are walked
    // through.
    s.stop();

    // -1 means no report seen yet. The time before the first report is not a full interval and is
    // left out of the check.
    qint64 sinceReport = -1;
    int reports = 0;
    int pollsBetween = 0;
    for (const auto &[code, lParam] : std::as_const(s.frontMsgs)) {
        if (code == FP_MEASURED) {
            if (sinceReport >= 0)
                sinceReport += lParam;
            ++pollsBetween;
        } else if (code == FP_CYCLE) {
            QVERIFY(lParam > 1);
            if (sinceReport >= 0) {
                // FP_MEASURED carries the milliseconds since the one before. Intervals of 60, 70
                // and 65, for instance, add up to 195 and allow a report; 60, 70 and 60 make 190,
                // which is not yet enough.
                QVERIFY2(sinceReport > 190, qPrintable(QString::number(sinceReport)));
                QVERIFY(pollsBetween > 1);
            }
            sinceReport = 0;
            pollsBetween = 0;
            ++reports;
        }
    }
    QVERIFY(reports >= 6);
}

// Fast polls reach the front panel together, a few per FP_MEASURED, and
// every poll's block waits for it once: nothing is held back at the end.
void TestSessionThread::fastPollsReportedTogether()
{
    Session s;
    s.psu.PollPeriodMs = 10;
    s.psu.IdleSleepMs = 1;
    QVERIFY(s.start());
    QTRY_VERIFY(s.front_(FP_CYCLE).size() >= 5);
    s.stop();
    // stop() returns as soon as the thread has ended, perhaps with its last messages still queued.
    // They are counted below, so they are handled first.
    QCoreApplication::processEvents();

    const qsizetype messages = s.front_(FP_MEASURED).size();
    const qsizetype polls = s.wire().count(PollLine);
    QList<LiveBlock> taken;
    // The receivers here record messages but take no blocks, so this one call gets everything
    // collected since the session began.
    s.psu.TakeMeasured(taken);
    const qsizetype blocks = taken.size();
    // The last poll may have been sent without its answer being evaluated before the stop, so one
    // block less than polls is accepted, but no greater loss and no duplicate.
    QVERIFY2(blocks == polls || blocks == polls - 1, qPrintable(QStringLiteral("%1 of %2").arg(blocks).arg(polls)));
    // On average each message has to cover more than two polls; 101 blocks, for example, allow at
    // most 49 messages.
    QVERIFY2(messages > 0 && messages < blocks / 2,
             qPrintable(QStringLiteral("%1 messages for %2 polls").arg(messages).arg(blocks)));
}

// Run seconds count while the run timer counts, and start again from 0
// when the windows ask for it.
void TestSessionThread::runSeconds()
{
    Session s;
    {
        // Control is shared with the session, so it is changed under its lock. Setting it before
        // start() makes the run timer count from the beginning.
        QMutexLocker lock(&s.psu.PsuLock);
        s.psu.Control.Counting = true;
    }
    QVERIFY(s.start());
    QTRY_VERIFY(s.psu.live().RunSeconds >= 1);
    // The session picks the flag up in its own time. The 0 that follows lasts about a second
    // before counting goes on, so it has to be caught by repeated looks.
    s.psu.ResetRunSeconds = true;
    QTRY_COMPARE(s.psu.live().RunSeconds, 0);
    QTRY_VERIFY(s.psu.live().RunSeconds >= 1);
}

void TestSessionThread::requests_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seqState");
    QTest::addColumn<QStringList>("wire");   // patterns, line by line
    QTest::addColumn<QStringList>("logged"); // patterns, in order

    // Each sequencer request ends with these two queries, whatever it did before: first the error,
    // then the state the supply is really in.
    const QStringList stateRead{"syst:err\\?", "prog:sel:sta\\?"};
    // The pulse request sends 26 pairs of on and off, 52 lines in all, and ends with the output
    // off.
    QStringList pulses;
    for (int i = 0; i < 26; ++i)
        pulses << "outp 1" << "outp 0";

    QTest::newRow("send") << REQ_SEND << "sour:volt 5;;sour:curr 1" << 0 << exact({"sour:volt 5;;sour:curr 1"})
                          << QStringList();
    // The checked form merges double semicolons before sending and asks for the error afterwards.
    // The plain form above sends the text as it was typed.
    QTest::newRow("send checked") << REQ_SEND_CHECKED << "sour:volt 5;;sour:curr 1" << 0
                                  << exact({"sour:volt 5;sour:curr 1", "syst:err?"}) << QStringList();
    // Two queries in one line give two answers, and both have to end up in a single log line
    // joined by a semicolon.
    QTest::newRow("query reads everything") << REQ_QUERY << "*PUD?;;*PUD?" << 0 << exact({"*PUD?;;*PUD?"})
                                            << exact({"0\tBench supply 1;Bench supply 1"});
    // Reading without having asked anything ends in a time-out, logged with its Windows Sockets
    // number 10060, and sends nothing.
    QTest::newRow("read") << REQ_READ << "" << 0 << QStringList() << exact({"10060\t", "read end"});
    // After a stop the supply is taken from sequencer mode back to remote control. The order
    // matters: the sequence is stopped before its control of the output is taken away.
    QTest::newRow("sequencer stop") << REQ_SEQUENCER << "" << SEQ_STOP
                                    << exact({"prog:sel:sta stop", "syst:rem:cv:status rem;syst:rem:cc:status rem"})
                                           + stateRead
                                    << exact({"SEQ State> STOP 0"});
    // With no sequence running the supply refuses the pause, so the error is reported and the
    // state stays STOP.
    QTest::newRow("sequencer pause") << REQ_SEQUENCER << "" << SEQ_PAUSE
                                     << exact({"prog:sel:sta pause"}) + stateRead
                                     << exact({"PSU ERROR: -221,Settings conflict", "SEQ State> STOP 0"});
    // Voltage and current are handed to the sequencer before it is told to run.
    QTest::newRow("sequencer run") << REQ_SEQUENCER << "" << SEQ_RUN
                                   << exact({"syst:rem:cv:status seq;syst:rem:cc:status seq", "prog:sel:sta run"})
                                          + stateRead
                                   << exact({"SEQ State> RUN 1"});
    QTest::newRow("sequencer continue") << REQ_SEQUENCER << "" << SEQ_CONTINUE
                                        << exact({"prog:sel:sta continue"}) + stateRead
                                        << exact({"SEQ State> STOP 0"});
    QTest::newRow("sequencer, no action") << REQ_SEQUENCER << "" << SEQ_NONE << stateRead
                                          << exact({"SEQ State> STOP 0"});
    QTest::newRow("pulses") << REQ_PULSES << "" << 0 << pulses << QStringList();
    QTest::newRow("read clock") << REQ_READ_CLOCK << "" << 0 << exact({"syst:dat?", "syst:tim?"})
                                << QStringList{"PSU Date: \\d{4},\\d{1,2},\\d{1,2} Time: \\d{1,2},\\d{1,2},\\d{1,2}"};
    // Month and day run from 1, while hours, minutes and seconds may be 0. The patterns refuse
    // leading zeros.
    QTest::newRow("set clock") << REQ_SET_CLOCK << "" << 0
                               << QStringList{"syst:date \\d{4},[1-9]\\d?,[1-9]\\d?;syst:time ([1-9]\\d?|0),([1-9]\\d?|0),([1-9]\\d?|0)"}
                               << QStringList();
}

void TestSessionThread::requests()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, seqState);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, logged);

    Session s;
    s.psu.MeasureOff = true; // idle passes: only the request reaches the wire
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());
    const qsizetype wireMark = s.wire().size();
    const int logMark = int(s.log.size());

    // The wanted action travels beside the request code, so it has to be in place before the
    // request is made.
    if (code == REQ_SEQUENCER)
        s.psu.SeqState = seqState;
    s.request(code, text);
    QTRY_VERIFY(s.taken());
    QTRY_VERIFY(s.loggedInOrder(logged, logMark));
    // Checked for the exact number of lines, so anything sent beyond the expected commands fails
    // the test. It also makes the index into sent valid below.
    QTRY_COMPARE(s.wire(wireMark).size(), wire.size());
    const QStringList sent = s.wire(wireMark);
    for (int i = 0; i < wire.size(); ++i)
        QVERIFY2(fullMatch(wire[i], sent[i]), qPrintable(sent[i]));

    // Setting the clock makes the session ask the communication window for a read-back, so that
    // the new time is shown.
    if (code == REQ_SET_CLOCK)
        QTRY_COMPARE(s.comm_(CL_READ_CLOCK), QList<qintptr>{1});
    // One report comes from the identification and one from the request.
    if (code == REQ_SEQUENCER)
        QTRY_COMPARE(s.front_(FP_SEQ_STATE).size(), 2);
}

void TestSessionThread::outputCheck_data()
{
    QTest::addColumn<double>("resMax");
    QTest::addColumn<QString>("staleAnswer");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("failed"); // the line after it: what failed

    const QString line = QStringLiteral("Output_check>  Volt: 5.00    Curr: 0.50    Pow: 2.50    Res: 10.00    ");
    QTest::newRow("passes") << 11.0 << QString() << FP_CHECK_OK << line << QString();
    // The measured 10.00 equals the limit and fails, since the limits do not belong to the window.
    QTest::newRow("resistance on the upper limit")
        << 10.0 << QString() << FP_CHECK_FAIL << line + " RES-limit! "
        << QStringLiteral("Output check failed: Resistance 10.00 Ω, limits 9.00 to 10.00 Ω");
    // The leftover looks like a proper pair of readings. Taken for the check's answer, 70 V and 24
    // A would fail every window but still be believed.
    QTest::newRow("stale answer waiting") << 11.0 << QStringLiteral("70.0000;24.0000") << FP_CHECK_OK << line << QString();
}

// 5 V and 1 A into the simulated 10 ohm load give 5 V, 0.5 A, 2.5 W, 10 ohm.
void TestSessionThread::outputCheck()
{
    QFETCH(double, resMax);
    QFETCH(QString, staleAnswer);
    QFETCH(int, verdict);

    Session s;
    s.psu.MeasureOff = true;
    s.psu.SetVolt = 5;
    s.psu.SetAMP = 1;
    s.psu.MeasDelay = 10;
    s.psu.CheckRES = true;
    s.psu.ResMIN = 9;
    s.psu.ResMAX = resMax;
    s.psu.CheckPOW = true;
    s.psu.PowMIN = 2;
    s.psu.PowMAX = 3;
    s.psu.CheckVOLT = true;
    s.psu.VoltMIN = 4.9;
    s.psu.VoltMAX = 5.1;
    s.psu.CheckAMP = true;
    s.psu.AmpMIN = 0.45;
    s.psu.AmpMAX = 0.55;
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());
    const qsizetype wireMark = s.wire().size();

    if (!staleAnswer.isEmpty()) {
        // The pause lets the leftover reach the session's socket before the check sends its own
        // query.
        s.sim.injectLateAnswer(staleAnswer, 0);
        QTest::qWait(50);
    }
    s.request(REQ_OUTPUT_CHECK);
    QTRY_VERIFY(!s.front_(verdict).isEmpty());

    // Nothing else may go out. Measuring and switching off share one line, so the output does not
    // wait for the verdict before it goes off.
    QCOMPARE(s.wire(wireMark), (QStringList{"sour:volt 5.000;sour:curr 1.000;output 1", "meas:volt?;meas:curr?;output 0"}));
    QFETCH(QString, failed);
    // A passed check ends with the line of measured values; a failed one adds a line with the
    // reasons, so the values are then the last but one.
    if (failed.isEmpty()) {
        QTEST(s.log.last(), "line");
    } else {
        QCOMPARE(s.log.last(), failed);
        QTEST(s.log.at(s.log.size() - 2), "line");
    }
    QCOMPARE(s.front_(FP_CHECK_START).size(), 1);
    QCOMPARE(s.front_(FP_CHECK_OK).size() + s.front_(FP_CHECK_FAIL).size(), 1);
    // Only a passed check lets the communication window apply the output.
    QTRY_COMPARE(s.comm_(CL_APPLY_OUTPUT).size(), verdict == FP_CHECK_OK ? 1 : 0);
    QCOMPARE(s.logIndex("Late answer: " + QRegularExpression::escape(staleAnswer)) >= 0, !staleAnswer.isEmpty());
    QVERIFY(!s.sim.snapshot().outputOn);
}

// A check that passed on the 10 ohm load does not pass again once the load
// is gone: no current, so no resistance can be found.
void TestSessionThread::openLoadFailsTheCheck()
{
    Session s;
    s.psu.MeasureOff = true;
    s.psu.SetVolt = 5;
    s.psu.SetAMP = 1;
    s.psu.MeasDelay = 10;
    s.psu.CheckRES = true;
    s.psu.ResMIN = 9;
    s.psu.ResMAX = 11;
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());
    s.request(REQ_OUTPUT_CHECK);
    // This first pass leaves a resistance of 10 ohm behind, the value the second check must not be
    // allowed to rely on.
    QTRY_COMPARE(s.front_(FP_CHECK_OK).size(), 1);

    psusim::SimOptions opt = s.sim.options();
    // An infinite load lets no current flow, while the voltage still reaches 5 V.
    opt.loadOhms = std::numeric_limits<double>::infinity();
    s.sim.setOptions(opt);
    s.request(REQ_OUTPUT_CHECK);
    QTRY_COMPARE(s.front_(FP_CHECK_FAIL).size(), 1);
    QCOMPARE(s.front_(FP_CHECK_OK).size(), 1);
    // The line still shows the earlier 10.00, which is inside the limits, yet the mark is there:
    // the verdict rests on the missing current, not on the number shown.
    QVERIFY2(fullMatch("Output_check>  Volt: 5\\.00    Curr: 0\\.00    Pow: 0\\.00    Res: 10\\.00     RES-limit! ",
                       s.log.at(s.log.size() - 2)),
             qPrintable(s.log.at(s.log.size() - 2)));
    QCOMPARE(s.log.last(), QStringLiteral("Output check failed: Resistance not measured (no current), limits 9.00 to 11.00 Ω"));
    // The one message belongs to the first check; the failed one must not add another.
    QTRY_COMPARE(s.comm_(CL_APPLY_OUTPUT).size(), 1);
    QVERIFY(!s.sim.snapshot().outputOn);
}

// The supply's watchdog (5000 ms) must not switch the output off while the
// check waits its longest measuring delay.
void TestSessionThread::longCheckKeepsTheWatchdogAlive()
{
    Session s;
    s.psu.MeasureOff = true;
    s.psu.SetVolt = 5;
    s.psu.SetAMP = 1;
    // The delay is as long as the watchdog time itself, so without traffic in between the supply
    // would switch off before the measurement.
    s.psu.MeasDelay = 5000;
    s.psu.CheckVOLT = true;
    s.psu.VoltMIN = 4.9;
    s.psu.VoltMAX = 5.1;
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());
    const qsizetype wireMark = s.wire().size();
    s.request(REQ_OUTPUT_CHECK);
    // Waits for either verdict, so that a failed check is reported at once with the log instead of
    // after the full time limit.
    QTRY_VERIFY_WITH_TIMEOUT(!s.front_(FP_CHECK_OK).isEmpty() || !s.front_(FP_CHECK_FAIL).isEmpty(), 15000);
    QVERIFY2(s.front_(FP_CHECK_OK).size() == 1, qPrintable(s.log.join('\n')));
    QVERIFY(!s.sim.snapshot().watchdogExpired);
    // What the check sends and judges is unchanged around the keep-alive queries.
    const QStringList sent = s.wire(wireMark);
    QCOMPARE(sent.first(), QStringLiteral("sour:volt 5.000;sour:curr 1.000;output 1"));
    QCOMPARE(sent.last(), QStringLiteral("meas:volt?;meas:curr?;output 0"));
    // Between the first and the last line come the keep-alive queries. Four or more in 5 s keep
    // each gap well below the watchdog time.
    QVERIFY(sent.mid(1, sent.size() - 2).count(QStringLiteral("SYST:COM:WAT?")) >= 4);
}

// A stop in the middle of a 5 s measuring delay ends the session at once,
// with the end sequence switching the output off.
void TestSessionThread::stopDuringCheckEndsAtOnce()
{
    Session s;
    s.psu.MeasureOff = true;
    s.psu.SetVolt = 5;
    s.psu.SetAMP = 1;
    s.psu.MeasDelay = 5000;
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());
    s.request(REQ_OUTPUT_CHECK);
    // The stop must fall into the measuring delay, which begins once the supply has received this
    // line.
    QTRY_VERIFY(s.wire().contains("sour:volt 5.000;sour:curr 1.000;output 1"));
    // Makes the check at the end mean something: the output was on, so it was the end sequence
    // that switched it off.
    QVERIFY(s.sim.snapshot().outputOn);
    QElapsedTimer t;
    t.start();
    s.thread->stop();
    // The program's end waits 5 s at most: the session must be well within that.
    QTRY_VERIFY_WITH_TIMEOUT(s.thread->isFinished(), 10000);
    // Half the measuring delay: a session that waited the delay out before looking for a stop
    // would need about 5 s.
    QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
    QVERIFY(s.wire().contains("output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?"));
    QVERIFY(!s.sim.snapshot().outputOn);
    QVERIFY(s.logIndex("Ending...") >= 0);
}

// A name look-up that hangs neither holds a stop nor the session forever.
void TestSessionThread::stopDuringNameLookUp()
{
    // The look-up outlives this test by a moment: what it reads must too.
    static std::atomic<bool> release{false};
    // Replaces the look-up by one that hangs for up to 1000 times 10 ms, about 10 s, unless it is
    // released.
    LineTransport::SetResolver([](const QString &, quint32 &) {
        for (int i = 0; i < 1000 && !release; ++i)
            QThread::msleep(10);
        return ERR_HOST_NOT_FOUND;
    });
    {
        Session s;
        QVERIFY(s.start());
        QTRY_VERIFY(s.logIndex("Starting...") >= 0);
        // Gives the thread time to get from its first log line into the look-up.
        QTest::qWait(100);
        QElapsedTimer t;
        t.start();
        s.thread->stop();
        QTRY_VERIFY_WITH_TIMEOUT(s.thread->isFinished(), 10000);
        QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
        // A look-up given up because of a stop is still logged as a connection error.
        QVERIFY(s.logIndex("Connection error:.*") >= 0);
    }
    // Lets the look-up that was left behind finish; the resolver is then reset so that later tests
    // use the normal one.
    release = true;
    LineTransport::SetResolver({});
}

// Stopped while identifying, after the supply was put under remote control:
// the session gives up, but hands the supply back to local control first.
void TestSessionThread::stopAfterRemoteControlRunsEndSequence()
{
    psusim::SimOptions opt = quietSupply();
    // Below the receive time-out of 200 ms, so each answer counts as in time and the
    // identification is slow but sound.
    opt.answerDelayMs = 120; // the rest of the identification takes a while
    Session s(opt);
    QVERIFY(s.start());
    QTRY_VERIFY_WITH_TIMEOUT(s.wire().contains("syst:rem:cv:status rem;syst:rem:cc:status rem"), 10000);
    // Having received the command is not enough; the stop waits until the supply is really in
    // remote mode.
    QTRY_COMPARE(s.sim.snapshot().cvMode, QStringLiteral("REM"));
    s.thread->stop();
    QTRY_VERIFY_WITH_TIMEOUT(s.thread->isFinished(), 10000);

    QVERIFY2(s.loggedInOrder(exact({"Connected...", "Ending..."})), qPrintable(s.log.join('\n')));
    QCOMPARE(s.logIndex("Running..."), -1);
    const QStringList wire = s.wire();
    // The output is switched off and control handed back first, then the watchdog is stopped; the
    // supply confirms the latter with -1.
    QCOMPARE(wire.mid(wire.size() - 2),
             (QStringList{"output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?", "SYST:COM:WAT STOP"}));
    const psusim::SupplySimulator::Snapshot supply = s.sim.snapshot();
    QCOMPARE(supply.cvMode, QStringLiteral("LOC"));
    QCOMPARE(supply.ccMode, QStringLiteral("LOC"));
    QCOMPARE(supply.watchdogMs, -1);
    QVERIFY(!s.psu.Connected);
    QVERIFY(s.front_(FP_IDENTIFIED).isEmpty());
}

// An answer that turns up late is logged as such and never taken for the
// answer to a later query.
void TestSessionThread::lateAnswerNotTaken()
{
    Session s;
    s.psu.MeasureOff = true;
    QVERIFY(s.start());
    QTRY_VERIFY(s.running());

    // Has the form of an answer to "syst:err?". Were it taken for one, the checked send below
    // would report error -222.
    s.sim.injectLateAnswer(QStringLiteral("-222,Data out of range"), 0);
    QTest::qWait(50);
    s.request(REQ_SEND_CHECKED, QStringLiteral("sour:volt 1"));
    // Two reports came from the identification and the third belongs to this request; it has to be
    // 0.
    QTRY_VERIFY(s.front_(FP_PSU_ERROR).size() == 3);
    QCOMPARE(s.front_(FP_PSU_ERROR).last(), 0);
    QVERIFY(s.logIndex("Late answer: -222,Data out of range") >= 0);
    QCOMPARE(s.logIndex("PSU ERROR: .*"), -1);

    const QString date = QStringLiteral("\\d{4},\\d{1,2},\\d{1,2}");
    const QString time = QStringLiteral("\\d{1,2},\\d{1,2},\\d{1,2}");
    s.request(REQ_READ_CLOCK);
    QTRY_VERIFY(s.logIndex("PSU Date: .*") >= 0);
    QVERIFY(s.logIndex("PSU Date: " + date + " Time: " + time) >= 0);

    // Answers later than the receive time-out: the date turns up while the
    // time is asked for, and must not be shown as the time.
    psusim::SimOptions opt = s.sim.options();
    // The date query gives up after 200 ms, and its answer arrives about 100 ms into the wait for
    // the time. It is logged as late, and both places in the clock line stay empty.
    opt.answerDelayMs = 300;
    s.sim.setOptions(opt);
    int mark = int(s.log.size());
    s.request(REQ_READ_CLOCK);
    QTRY_VERIFY(s.logIndex("PSU Date: .*", mark) >= 0);
    QVERIFY(s.loggedInOrder({"Late answer: " + date, "PSU Date:  Time: "}, mark));

    // The time answer is still outstanding at this point. It is logged as late during the next
    // reading, which then gets both of its own answers.
    opt.answerDelayMs = 0;
    s.sim.setOptions(opt);
    mark = int(s.log.size());
    s.request(REQ_READ_CLOCK);
    QTRY_VERIFY(s.logIndex("PSU Date: .*", mark) >= 0);
    QVERIFY(s.loggedInOrder({"Late answer: " + time, "PSU Date: " + date + " Time: " + time}, mark));
}

void TestSessionThread::lateAnswersNeverParsedForAnotherQuery_data()
{
    QTest::addColumn<int>("timeOuts");
    QTest::newRow("one receive time-out") << 1;
    QTest::newRow("two receive time-outs") << 2;
    QTest::newRow("five receive time-outs") << 5;
}

// With every answer late, polls and clock readings run side by side: a date
// is never shown as a time (nor the reverse), a clock answer never reaches
// the poll, and once answers are in time again each query gets its own.
void TestSessionThread::lateAnswersNeverParsedForAnotherQuery()
{
    QFETCH(int, timeOuts);
    Session s;
    QVERIFY(s.start());
    QTRY_VERIFY(!s.front_(FP_MEASURED).isEmpty());

    psusim::SimOptions opt = s.sim.options();
    // Delays of 200, 400 and 1000 ms, so that an answer can fall due while one or several later
    // queries are already waiting.
    opt.answerDelayMs = timeOuts * s.psu.RecvTimeoutMs.load();
    s.sim.setOptions(opt);
    const QString date = QStringLiteral("\\d{4},\\d{1,2},\\d{1,2}");
    const QString time = QStringLiteral("\\d{1,2},\\d{1,2},\\d{1,2}");
    // Each part may be empty or have its own form. A date starts with a four-digit year, which the
    // pattern for the time refuses, so a mix-up shows.
    const QString clockLine = "PSU Date: (" + date + ")? Time: (" + time + ")?";
    for (int i = 0; i < 3; ++i) {
        const int mark = int(s.log.size());
        s.request(REQ_READ_CLOCK);
        QTRY_VERIFY_WITH_TIMEOUT(s.logIndex("PSU Date: .*", mark) >= 0, 15000);
        QVERIFY2(s.logIndex(clockLine, mark) >= 0, qPrintable(s.log.mid(mark).join('\n')));
    }
    const qsizetype measured = s.front_(FP_MEASURED).size();
    QTest::qWait(1500);
    // Throwing late answers away must not starve the polls: with all answers late, some still have
    // to be matched to their query.
    QVERIFY(s.front_(FP_MEASURED).size() > measured); // polls still get through

    opt.answerDelayMs = 0;
    s.sim.setOptions(opt);
    // The full delay plus a margin, so that no old answer is left to arrive during the final
    // reading, which must be complete.
    QTest::qWait(timeOuts * s.psu.RecvTimeoutMs.load() + 1200); // the last late answers arrive
    const int mark = int(s.log.size());
    s.request(REQ_READ_CLOCK);
    QTRY_VERIFY_WITH_TIMEOUT(s.logIndex("PSU Date: .*", mark) >= 0, 15000);
    QVERIFY2(s.logIndex("PSU Date: " + date + " Time: " + time, mark) >= 0, qPrintable(s.log.mid(mark).join('\n')));
    // No clock answer was ever read as a poll.
    QCOMPARE(s.logIndex(".*Voltage Error.*"), -1);
    // The output was never switched on, so a clock answer read as a poll would show as a voltage
    // other than 0.
    QCOMPARE(s.psu.live().MeasVolt, 0.0);
}

void TestSessionThread::closedBySupply()
{
    Session s;
    QVERIFY(s.start());
    QTRY_VERIFY(!s.front_(FP_MEASURED).isEmpty());
    s.sim.dropConnection();
    // The log gives a lost connection the Windows Sockets number 10054, and the session then tells
    // the communication window to disconnect.
    QTRY_VERIFY(s.logIndex("Recv error: 10054\t.*") >= 0);
    QTRY_VERIFY(!s.comm_(CL_DISCONNECT).isEmpty());
}

void TestSessionThread::endSequence()
{
    Session s;
    QVERIFY(s.start());
    QTRY_VERIFY(!s.front_(FP_MEASURED).isEmpty());
    // stop() returns after the thread has ended, so the end sequence is complete on the wire.
    s.stop();

    const QStringList wire = s.wire();
    QCOMPARE(wire.mid(wire.size() - 2),
             (QStringList{"output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?", "SYST:COM:WAT STOP"}));
    // The end sequence's first line closes with an error query, and its answer is still read and
    // logged before the session goes.
    QVERIFY(s.loggedInOrder(exact({"Ending...", "0\t0,None"})));
    QVERIFY(!s.psu.Connected);
    const psusim::SupplySimulator::Snapshot supply = s.sim.snapshot();
    QVERIFY(!supply.outputOn);
    QCOMPARE(supply.cvMode, QStringLiteral("LOC"));
    QCOMPARE(supply.ccMode, QStringLiteral("LOC"));
    QCOMPARE(supply.watchdogMs, -1);
    // A stop that was asked for does not send the disconnect message; that is kept for sessions
    // that fail or lose the supply.
    QVERIFY(s.comm_(CL_DISCONNECT).isEmpty());
}

QTEST_GUILESS_MAIN(TestSessionThread)
#include "tst_tclnttcpth.moc"
