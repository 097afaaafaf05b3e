// Nothing acts on a supply unasked: the run timer, the output button, the
// supply's sequencer and the end of a session, through the front panel and
// the communication window against the simulator, judged by what reaches
// the wire.
#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/commwindow.h"
#include "support/files.h"
#include "support/panelbench.h"
#include "support/wire.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

QByteArray curveFile(const QList<CurveFileStep> &steps)
{
    return "[Timing]\r\n[Curve]\r\n" + CurveEntries(steps);
}

// The front panel with the real communication window, trying no lost link
// again.
struct Bench : PanelBench
{
    Bench()
    {
        comm.setReconnectChecked(false);
        fp.activateWindow();
        if (!QTest::qWaitForWindowActive(&fp))
            qWarning("front panel not active");
    }

    QPushButton *output() const { return child<QPushButton>("output"); }
    bool load(const QList<CurveFileStep> &steps) { return loadSequence(curveFile(steps)); }

    // Starts a session with the simulator (a new one unless given); true
    // once the supply is identified and polled.
    bool connect(psusim::SimOptions o = {})
    {
        sim = StartSimulator(WithoutNoise(o));
        return connectAgain();
    }
    bool connectAgain()
    {
        return PanelBench::connectAgain([&] { return output()->isEnabled(); });
    }
    // The run timer started and its output on at the supply.
    bool startRun()
    {
        trigger("statstopmenu");
        return counting() && waitForLine(QStringLiteral("output 1"), 5000)
               && QTest::qWaitFor([&] { return sim->snapshot().outputOn; }, 5000);
    }
};

} // namespace

class TestOutputRule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sessionEndStopsTheRunTimer_data();
    void sessionEndStopsTheRunTimer();
    void operatorOffStopsTheRunTimer_data();
    void operatorOffStopsTheRunTimer();
    void startWaitsForTheIdentification();
    void stepReachesTheSupplyWhateverHasTheFocus();
    void curveButtonsLockedWhileCounting();
    void stopReachesTheSessionWithoutAPoll();
    void sequencerAndRunTimerExcludeEachOther();
    void outputCheckSetpointsWithinTheSupply();
    void userOutputsAgreeAfterIdentification_data();
    void userOutputsAgreeAfterIdentification();
};

void TestOutputRule::initTestCase()
{
    LogAlertBoxes();
}

void TestOutputRule::sessionEndStopsTheRunTimer_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("link lost, reconnect off") << "lost";
}

// The next Connect, here to another supply, finds the run timer stopped
// and switches nothing on.
void TestOutputRule::sessionEndStopsTheRunTimer()
{
    QFETCH(QString, end);
    Bench b;
    QVERIFY(b.connect());
    QVERIFY(b.load({{1, 3.0, 1.0}, {60, 5.0, 0.5}}));
    QVERIFY(b.startRun());
    if (end == QLatin1String("disconnect"))
        b.comm.disconnectbClick();
    else
        b.sim->dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(b.fp.linkState() == 2 && !b.comm.sessionRunning(), 10000);
    QVERIFY(!b.counting());
    QVERIFY(!b.output()->isChecked());
    QTRY_VERIFY(b.log().contains(QStringLiteral("Run timer stopped: the session ended")));

    psusim::SimOptions other;
    other.idn = QStringLiteral("DELTA ELEKTRONIKA BV,SM15-K,000099999999,P0160,0");
    other.maxVolt = 15;
    other.maxAmp = 10;
    QVERIFY(b.connect(other));
    QVERIFY(b.neverSent(QStringLiteral("output 1"), 0, 2500));
    QVERIFY(b.neverSent(QStringLiteral("sour:volt "), 0, 0));
    QVERIFY(!b.sim->snapshot().outputOn);
    QVERIFY(!b.counting());
}

void TestOutputRule::operatorOffStopsTheRunTimer_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Output button") << "button";
    QTest::newRow("menu bar item") << "menu";
    QTest::newRow("Alt+U") << "key";
}

void TestOutputRule::operatorOffStopsTheRunTimer()
{
    QFETCH(QString, how);
    Bench b;
    QVERIFY(b.connect());
    QVERIFY(b.load({{1, 3.0, 1.0}, {60, 5.0, 0.5}}));
    QVERIFY(b.startRun());
    const int from = b.lineCount();
    if (how == QLatin1String("button"))
        QTest::mouseClick(b.output(), Qt::LeftButton);
    else if (how == QLatin1String("menu"))
        b.trigger("OutputMN");
    else
        QTest::keyClick(&b.fp, Qt::Key_U, Qt::AltModifier);
    // A mnemonic clicks the button a moment later.
    QTRY_VERIFY(!b.output()->isChecked());
    QVERIFY(!b.counting());
    QVERIFY2(b.status().contains(QStringLiteral("Run timer stopped")), qPrintable(b.status()));
    QVERIFY(b.waitForLine(QStringLiteral("output 0"), 3000, from));
    // Past the step change and many refreshes: nothing switched it on again.
    const int off = IndexOfLine(b.sim->received(), QStringLiteral("output 0"), from);
    QVERIFY(b.neverSent(QStringLiteral("output 1"), off, 2500));
    QVERIFY(!b.sim->snapshot().outputOn);
}

void TestOutputRule::startWaitsForTheIdentification()
{
    Bench b;
    QVERIFY(b.load({{2, 3.0, 1.0}, {60, 5.0, 0.5}}));
    psusim::SimOptions slow;
    slow.answerDelayMs = 150;
    b.sim = StartSimulator(WithoutNoise(slow));
    AimAtSimulator(b.comm, b.sim->port());
    b.comm.connectbClick();
    QTRY_COMPARE(b.fp.linkState(), 1);
    QVERIFY(QTest::qWaitFor([&] { return b.sim->waitForReceived(QStringLiteral("*IDN?"), 0); }, 5000));
    QVERIFY(!b.psu.Connected);
    b.trigger("statstopmenu");
    b.trigger("restartm");
    // Nothing the supply does not do is shown.
    QVERIFY(!b.counting());
    QVERIFY(!b.output()->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(b.psu.Connected, 15000);
    QVERIFY(b.neverSent(QStringLiteral("output 1"), 0, 3500));
    QVERIFY(!b.counting());
    // Once identified, START works through the normal path.
    QTRY_VERIFY(b.child<QAction>("statstopmenu")->isEnabled());
    QVERIFY(b.startRun());
}

void TestOutputRule::stepReachesTheSupplyWhateverHasTheFocus()
{
    Bench b;
    QVERIFY(b.connect());
    // Only the voltage changes at the step: nothing else carries it along.
    QVERIFY(b.load({{2, 3.0, 1.0}, {60, 5.0, 1.0}}));
    auto *volted = b.child<QLineEdit>("volted");
    // The operator typed a value and pressed Enter: the field keeps the focus.
    volted->setFocus();
    volted->selectAll();
    QTest::keyClicks(volted, QStringLiteral("4"));
    QTest::keyClick(volted, Qt::Key_Return);
    QVERIFY(volted->hasFocus());
    QVERIFY(b.startRun());
    QVERIFY(b.waitForLine(QStringLiteral("sour:volt 5.000;sour:curr 1.000;output 1"), 8000));
    QTRY_COMPARE(b.sim->snapshot().voltSet, 5.0);
    QCOMPARE(volted->text(), QStringLiteral("5.00"));

    // While counting the fields refuse typing and say why.
    QVERIFY(volted->isReadOnly());
    QVERIFY(b.child<QLineEdit>("amped")->isReadOnly());
    QVERIFY(volted->toolTip().contains(QStringLiteral("run timer")));
    const int from = b.lineCount();
    QTest::keyClicks(volted, QStringLiteral("9"));
    QTest::keyClick(volted, Qt::Key_Return);
    QCOMPARE(volted->text(), QStringLiteral("5.00"));
    QVERIFY2(b.status().contains(QStringLiteral("run timer")), qPrintable(b.status()));
    QVERIFY(b.neverSent(QStringLiteral("sour:volt 9"), from, 500));

    b.trigger("statstopmenu");
    QVERIFY(!volted->isReadOnly());
}

void TestOutputRule::curveButtonsLockedWhileCounting()
{
    Bench b;
    QVERIFY(b.connect());
    QVERIFY(b.load({{60, 3.0, 1.0}, {60, 5.0, 0.5}}));
    QVERIFY(b.startRun());
    for (const char *name : {"insertva", "appendva", "deleteva"})
        QVERIFY2(!b.child<QPushButton>(name)->isEnabled(), name);
    b.trigger("statstopmenu");
    for (const char *name : {"insertva", "appendva", "deleteva"})
        QVERIFY2(b.child<QPushButton>(name)->isEnabled(), name);
}

// With "Measure automatically" off no poll runs; S&TOP still stops the run
// time in the session.
void TestOutputRule::stopReachesTheSessionWithoutAPoll()
{
    Bench b;
    QVERIFY(b.connect());
    QVERIFY(b.load({{600, 3.0, 1.0}}));
    QVERIFY(b.startRun());
    QTRY_VERIFY_WITH_TIMEOUT(b.psu.live().RunSeconds >= 2, 8000);
    b.trigger("measautomn");
    QVERIFY(b.psu.MeasureOff);
    QTest::qWait(300);
    const qint32 atStop = b.psu.live().RunSeconds;
    b.trigger("statstopmenu");
    QVERIFY(!b.counting());
    QTest::qWait(3500);
    b.trigger("measautomn");
    QVERIFY(!b.psu.MeasureOff);
    const int from = b.lineCount();
    QVERIFY(b.waitForLine(QStringLiteral("meas:volt?"), 3000, from));
    QTest::qWait(300);
    QVERIFY2(b.psu.live().RunSeconds <= atStop + 1,
             qPrintable(QStringLiteral("%1 after %2").arg(b.psu.live().RunSeconds).arg(atStop)));
}

// Run of the supply's sequencer stops the run timer first (with a log
// line); the timer does not start while the sequencer runs.
void TestOutputRule::sequencerAndRunTimerExcludeEachOther()
{
    Bench b;
    QVERIFY(b.connect());
    QVERIFY(b.load({{1, 3.0, 1.0}, {60, 5.0, 0.5}}));
    QTRY_VERIFY(b.child<QPushButton>("seqrunb")->isEnabled());
    QVERIFY(b.startRun());
    const int from = b.lineCount();
    QTest::mouseClick(b.child<QPushButton>("seqrunb"), Qt::LeftButton);
    QVERIFY(b.waitForLine(QStringLiteral("prog:sel:sta run"), 5000, from));
    QVERIFY(!b.counting());
    QVERIFY(!b.output()->isChecked());
    QTRY_VERIFY(b.log().contains(QStringLiteral("Run timer stopped: the supply's sequencer takes over")));
    const auto lines = b.sim->received();
    const int run = IndexOfLine(lines, QStringLiteral("prog:sel:sta run"), from);
    const int off = IndexOfLine(lines, QStringLiteral("output 0"), from);
    QVERIFY(off >= 0 && off < run);
    QVERIFY(b.neverSent(QStringLiteral("output 1"), run, 2500));
    QVERIFY(b.neverSent(QStringLiteral("sour:volt "), run, 0));
    QCOMPARE(b.sim->snapshot().cvMode, QStringLiteral("SEQ"));

    // START is refused while the supply's sequencer runs.
    QTRY_COMPARE(b.psu.SeqStateShown.load(), SEQ_RUN);
    const int later = b.lineCount();
    b.trigger("statstopmenu");
    QVERIFY(!b.counting());
    QVERIFY2(b.status().contains(QStringLiteral("sequencer runs")), qPrintable(b.status()));
    QVERIFY(b.neverSent(QStringLiteral("output 1"), later, 1000));
}

// SetVolt and SetAMP from the configuration are held to 0..the supply's
// maximum when the check runs.
void TestOutputRule::outputCheckSetpointsWithinTheSupply()
{
    Bench b;
    b.psu.OutputCheck = true;
    b.psu.SetVolt = 99.999;
    b.psu.SetAMP = -2;
    b.psu.MeasDelay = 50;
    psusim::SimOptions small;
    small.maxVolt = 15;
    small.maxAmp = 10;
    QVERIFY(b.connect(small));
    QTest::mouseClick(b.output(), Qt::LeftButton);
    QVERIFY(b.waitForLine(QStringLiteral("meas:volt?;meas:curr?;output 0"), 5000));
    const auto lines = b.sim->received();
    QVERIFY(IndexOfLine(lines, QStringLiteral("sour:volt 15.000;sour:curr 0.000;output 1")) >= 0);
    QCOMPARE(IndexOfLine(lines, QStringLiteral("sour:volt 99")), -1);
    QCOMPARE(IndexOfLine(lines, QStringLiteral("sour:curr -")), -1);
}

void TestOutputRule::userOutputsAgreeAfterIdentification_data()
{
    QTest::addColumn<bool>("beforeConnect");
    QTest::newRow("clicks without a session") << true;
    QTest::newRow("pattern set, then a reset at connect") << false;
}

// The operator's pattern is sent again once the supply is identified.
// Without a session the items take no click, so no pattern waits unseen.
void TestOutputRule::userOutputsAgreeAfterIdentification()
{
    QFETCH(bool, beforeConnect);
    Bench b;
    b.psu.ResetOnConnect = true;
    auto *c1C = b.child<QCheckBox>("outsgb2");
    auto *c1E = b.child<QCheckBox>("outsgb4");
    if (beforeConnect) {
        QTest::mouseClick(c1C, Qt::LeftButton);
        QTest::mouseClick(c1E, Qt::LeftButton);
        QVERIFY(!c1C->isChecked() && !c1E->isChecked());
        QVERIFY(b.connect());
        QTest::qWait(500);
        QCOMPARE(b.sim->snapshot().userOutputs, 0);
        QTest::mouseClick(c1C, Qt::LeftButton);
        QTest::mouseClick(c1E, Qt::LeftButton);
    } else {
        QVERIFY(b.connect());
        QTest::mouseClick(c1C, Qt::LeftButton);
        QTest::mouseClick(c1E, Qt::LeftButton);
        QTRY_COMPARE(b.sim->snapshot().userOutputs, 20);
        b.comm.disconnectbClick();
        QTRY_VERIFY_WITH_TIMEOUT(!b.comm.sessionRunning(), 10000);
        QVERIFY(b.connectAgain());
    }
    QVERIFY(c1C->isChecked() && c1E->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(b.sim->snapshot().userOutputs, 20, 5000);
}

QTEST_MAIN(TestOutputRule)
#include "tst_outputrule.moc"
