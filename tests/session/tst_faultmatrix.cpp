// The session, as the communication window runs it, against every way the
// simulated supply can fail. Each row checks the same promises: nothing
// crashes, the main thread never stalls for a second, the log says what
// happened, the session ends or goes on cleanly, and a supply left under
// remote control with its output on gets the end sequence.
#include "session/tpsucomf.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/commwindow.h"
#include "support/wire.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

namespace {

const QString EndLine = QStringLiteral("output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?");

// The fault lines fall into the polling, after the output went on.
constexpr int FaultLine = 40;

enum class Outcome { Ends, Recovers };
enum class Action { None, BigSend, CheckedSend };

// Longest gap between two ticks of a 20 ms timer on the main thread.
struct StallMeter
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;

    StallMeter()
    {
        clock.start();
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = qMax(longest, now - last);
            last = now;
        });
        timer.start();
    }
};

// The communication window with a front-panel stand-in and the simulator;
// every log line is kept, not only the window's last seventy.
struct Bench
{
    PsuState psu;
    psusim::SupplySimulator sim;
    MessageWindow front{[this](int msg, qintptr w, qintptr) {
        if (msg == WM_FRONTPANEL && w == FP_MEASURED)
            ++measured;
    }};
    Tpsucomf comm{psu};
    QStringList log;
    int measured = 0;

    explicit Bench(const psusim::SimOptions &opt, bool reconnect = false) : sim(opt)
    {
        psu.FrontPanelWnd = front.handle();
        // The rows below show how a session ends by itself; trying the lost
        // link again is checked on its own (linkFaultsAreTriedAgain).
        comm.setReconnectChecked(reconnect);
        QTextDocument *doc = comm.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->document();
        QObject::connect(doc, &QTextDocument::contentsChange, [this, doc](int position, int, int added) {
            QTextCursor c(doc);
            c.setPosition(position);
            c.setPosition(qMin(position + added, doc->characterCount() - 1), QTextCursor::KeepAnchor);
            for (const QString &line : c.selectedText().split(QChar::ParagraphSeparator, Qt::SkipEmptyParts))
                log << line;
        });
    }
    ~Bench() { comm.shutdownSession(10000); }

    QPushButton *button(const char *name) { return comm.findChild<QPushButton *>(QLatin1String(name)); }
    bool logged(const QString &pattern) const
    {
        const QRegularExpression re(QRegularExpression::anchoredPattern("\\d{6}-\\d{6} " + pattern));
        for (const QString &l : log)
            if (re.match(l).hasMatch())
                return true;
        return false;
    }
    QStringList wire() const { return LineTexts(sim.received()); }
};

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT
private slots:
    void session_data();
    void session();
    void linkFaultsAreTriedAgain_data();
    void linkFaultsAreTriedAgain();
};

void TestFaultMatrix::session_data()
{
    QTest::addColumn<QString>("fault");    // as psu-sim --fault takes it
    QTest::addColumn<int>("action");       // what the operator does once the fault line is near
    QTest::addColumn<QString>("logLine");  // the line that tells what happened
    QTest::addColumn<int>("outcome");

    const QString at = QStringLiteral("@%1").arg(FaultLine);
    QTest::newRow("reset while polling") << "reset" + at << int(Action::None) << "Recv error: 10054\t.*"
                                         << int(Outcome::Ends);
    QTest::newRow("closed halfway through an answer") << "close-mid-answer" + at << int(Action::None)
                                                      << "Recv error: 10054\t.*" << int(Outcome::Ends);
    QTest::newRow("answers without final line feed") << "no-final-lf" << int(Action::None) << "Running\\.\\.\\."
                                                     << int(Outcome::Recovers);
    QTest::newRow("answers byte by byte") << "byte-by-byte" << int(Action::None) << "Running\\.\\.\\."
                                          << int(Outcome::Recovers);
    QTest::newRow("1 MB answer") << "huge-answer" + at << int(Action::None)
                                 << "Late answer: x{200}\\.\\.\\. \\(65536 characters\\)" << int(Outcome::Recovers);
    QTest::newRow("error storm") << "error-storm" + at << int(Action::CheckedSend)
                                 << "PSU ERROR: -100,Command error" << int(Outcome::Recovers);
    QTest::newRow("supply stops reading") << "stop-reading" + at << int(Action::BigSend) << "Send error: 10060\t.*"
                                          << int(Outcome::Ends);
    // A lost poll answer is not logged: the next poll simply follows.
    QTest::newRow("one answer lost") << "lose-answer" + at << int(Action::None) << "Running\\.\\.\\."
                                     << int(Outcome::Recovers);
    QTest::newRow("pause past the watchdog") << "pause" + at << int(Action::None) << "Late answer: .*"
                                             << int(Outcome::Recovers);
}

void TestFaultMatrix::session()
{
    QFETCH(QString, fault);
    QFETCH(int, action);
    QFETCH(QString, logLine);
    QFETCH(int, outcome);

    psusim::SimOptions opt;
    opt.port = 0;
    opt.noise = 0;
    QVERIFY(psusim::ParseFault(fault, opt.faults));
    Bench b(opt);
    QVERIFY(b.sim.start());
    AimAtSimulator(b.comm, b.sim.port());
    StallMeter stalls;

    QTest::mouseClick(b.button("connectb"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b.psu.Connected, 20000);
    // The operator switches the output on.
    b.psu.VoltSet = 5;
    b.psu.AmpSet = 1;
    b.psu.OutputOn = true;
    SendMessage(b.psu.CommWnd, WM_COMMLINK, CL_APPLY_OUTPUT, 0);
    QTRY_VERIFY_WITH_TIMEOUT(b.sim.snapshot().outputOn, 10000);
    QVERIFY2(b.wire().size() < FaultLine - 5, "the fault must come after the output went on");

    if (action != int(Action::None)) {
        QTRY_VERIFY_WITH_TIMEOUT(b.wire().size() >= FaultLine - 1, 15000);
        QTest::qWait(300);
        if (action == int(Action::BigSend)) {
            // More than the kernel's buffers take: the send blocks.
            b.psu.ReqText = QString(16 * 1024 * 1024, QLatin1Char('A'));
            b.psu.ReqCode = REQ_SEND;
        } else {
            SendMessage(b.psu.CommWnd, WM_COMMLINK, CL_APPLY_OUTPUT, 0);
        }
    }

    QTRY_VERIFY2_WITH_TIMEOUT(b.logged(logLine), qPrintable(b.log.join('\n')), 20000);

    if (outcome == int(Outcome::Recovers)) {
        // Past the fault line, and polls are published again.
        QTRY_VERIFY_WITH_TIMEOUT(b.wire().size() > FaultLine, 20000);
        const int measured = b.measured;
        QTRY_VERIFY_WITH_TIMEOUT(b.measured >= measured + 3, 20000);
        QTest::mouseClick(b.button("disconnectb"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!b.comm.sessionRunning(), 10000);
        const QStringList wire = b.wire();
        QCOMPARE(wire.mid(wire.size() - 2), (QStringList{EndLine, "SYST:COM:WAT STOP"}));
        const psusim::SupplySimulator::Snapshot supply = b.sim.snapshot();
        QVERIFY(!supply.outputOn);
        QCOMPARE(supply.cvMode, QStringLiteral("LOC"));
        QCOMPARE(supply.watchdogMs, -1);
    } else {
        // The session ends by itself and tries to hand the supply back.
        QTRY_VERIFY_WITH_TIMEOUT(!b.comm.sessionRunning(), 20000);
        QVERIFY(b.button("connectb")->isEnabled());
        QVERIFY2(b.logged("Ending\\.\\.\\."), qPrintable(b.log.join('\n')));
        // Where the end sequence cannot reach it, the supply's watchdog
        // switches the output off.
        QTRY_VERIFY_WITH_TIMEOUT(!b.sim.snapshot().outputOn, 10000);
    }
    QVERIFY(!b.psu.Connected);
    QVERIFY2(stalls.longest < 1000, qPrintable(QString::number(stalls.longest)));
}

// The faults that end a session above, with "Reconnect automatically after a
// lost link" on: the lost link is logged and shown with its error, the same
// supply is tried again after 1 s and polled again, and the program does not
// switch on an output that went off while the link was down.
void TestFaultMatrix::linkFaultsAreTriedAgain_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("error");

    const QString at = QStringLiteral("@%1").arg(FaultLine);
    QTest::newRow("reset while polling") << "reset" + at << int(Action::None) << "Recv error: 10054\\s.*";
    QTest::newRow("closed halfway through an answer") << "close-mid-answer" + at << int(Action::None)
                                                      << "Recv error: 10054\\s.*";
    QTest::newRow("supply stops reading") << "stop-reading" + at << int(Action::BigSend) << "Send error: 10060\\s.*";
}

void TestFaultMatrix::linkFaultsAreTriedAgain()
{
    QFETCH(QString, fault);
    QFETCH(int, action);
    QFETCH(QString, error);

    psusim::SimOptions opt;
    opt.port = 0;
    opt.noise = 0;
    QVERIFY(psusim::ParseFault(fault, opt.faults));
    Bench b(opt, true);
    QVERIFY(b.sim.start());
    AimAtSimulator(b.comm, b.sim.port());
    StallMeter stalls;

    QTest::mouseClick(b.button("connectb"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b.psu.Connected, 20000);
    b.psu.VoltSet = 5;
    b.psu.AmpSet = 1;
    b.psu.OutputOn = true;
    SendMessage(b.psu.CommWnd, WM_COMMLINK, CL_APPLY_OUTPUT, 0);
    QTRY_VERIFY_WITH_TIMEOUT(b.sim.snapshot().outputOn, 10000);
    if (action == int(Action::BigSend)) {
        QTRY_VERIFY_WITH_TIMEOUT(b.wire().size() >= FaultLine - 1, 15000);
        QTest::qWait(300);
        b.psu.ReqText = QString(16 * 1024 * 1024, QLatin1Char('A'));
        b.psu.ReqCode = REQ_SEND;
    }

    QTRY_VERIFY2_WITH_TIMEOUT(b.logged("Link lost: " + error), qPrintable(b.log.join('\n')), 20000);
    QVERIFY(b.comm.reconnecting());
    QVERIFY2(b.logged("Reconnect try 1 in 1 s"), qPrintable(b.log.join('\n')));
    // The error's tab shows as a blank in the status line.
    const QRegularExpression shown(QRegularExpression::anchoredPattern("Link lost: " + error
                                                                       + " - Reconnect try 1.*"));
    QVERIFY2(shown.match(b.comm.findChild<QLabel *>(QStringLiteral("linkstatel"))->text()).hasMatch(),
             qPrintable(b.comm.findChild<QLabel *>(QStringLiteral("linkstatel"))->text()));
    // The new connection is a clean one; the supply's output went off
    // meanwhile, as after a reset or an expired watchdog.
    opt.faults = {};
    b.sim.setOptions(opt);
    b.sim.operate(QStringLiteral("output 0"));
    const int wireAtLoss = int(b.wire().size());
    const int connections = b.sim.connectionCount();

    QTRY_VERIFY2_WITH_TIMEOUT(b.logged("Link restored after .* \\(try 1\\)"), qPrintable(b.log.join('\n')), 10000);
    QCOMPARE(b.sim.connectionCount(), connections + 1);
    const int measured = b.measured;
    QTRY_VERIFY_WITH_TIMEOUT(b.measured >= measured + 3, 10000);
    QVERIFY(!b.sim.snapshot().outputOn);
    const QStringList after = b.wire().mid(wireAtLoss);
    QVERIFY2(!after.filter(QRegularExpression(QStringLiteral("output 1"))).size(), qPrintable(after.join('\n')));
    QVERIFY(after.contains(QStringLiteral("*IDN?")));

    QTest::mouseClick(b.button("disconnectb"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!b.comm.sessionRunning(), 10000);
    QVERIFY2(b.logged("Link quality: polls \\d+, .* reconnects 1, .*"), qPrintable(b.log.join('\n')));
    QVERIFY(!b.sim.snapshot().outputOn);
    QVERIFY2(stalls.longest < 1000, qPrintable(QString::number(stalls.longest)));
}

QTEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
