// The front panel shows only what a session reads now: without one the
// readouts, bars and output indication say they are no readings and the
// controls that need a session are disabled; the run timer's state, a failed
// output check and the clearing commands say what happened. Through the
// front panel and the communication window against the simulator.
#include "frontpanel/readouts.h"
#include "frontpanel/runtimer.h"
#include "frontpanel/statusdecode.h"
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
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

namespace {

const char *const SessionControls[] = {"output", "seqrunb", "seqpauseb", "seqstopb", "trigb",
                                       "outsgb0", "outsgb7", "SeqCB"};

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

    QString text(const char *label) const { return child<QLabel>(label)->text(); }
    QColor fontColour(const char *name) const { return child<QWidget>(name)->palette().color(QPalette::WindowText); }
    QColor background(const char *name) const { return child<QWidget>(name)->palette().color(QPalette::Window); }
    QColor defaultBackground(const char *name) const
    {
        return QApplication::palette(child<QWidget>(name)).color(QPalette::Window);
    }
    QAction *action(const char *name) const { return child<QAction>(name); }

    bool connect(psusim::SimOptions o = {})
    {
        return PanelBench::connect(WithoutNoise(o), [&] { return child<QPushButton>("output")->isEnabled(); });
    }
    bool ended()
    {
        return QTest::qWaitFor([&] { return fp.linkState() == 2 && !comm.sessionRunning(); }, 10000);
    }
    // The output on at the supply and shown so.
    bool outputOn()
    {
        QTest::mouseClick(child<QPushButton>("output"), Qt::LeftButton);
        return QTest::qWaitFor(
            [&] { return sim->snapshot().outputOn && action("OutputMN")->text() == QLatin1String("&OUTPUT !"); },
            5000);
    }
    bool load(const QByteArray &file) { return loadSequence(file); }
};

// Everything that would look like a reading is marked as none, nothing shows
// the output on or off, and the controls that need a session take no click.
void verifyNotLive(const Bench &b)
{
    const std::pair<const char *, QString> readouts[] = {
        {"statv", "---V"}, {"stata", "---A"}, {"statp", "---W"}, {"statr", "---Ω"}};
    for (const auto &[name, text] : readouts) {
        QCOMPARE(b.text(name), text);
        QCOMPARE(b.fontColour(name), QColor::fromRgb(NotLiveColour));
    }
    for (const char *bar : {"voltbarp", "ampbarp", "wattbarp"})
        QVERIFY2(b.child<QWidget>(bar)->width() == 0, bar);
    for (const char *panel : {"outpan", "outindpan"})
        QVERIFY2(b.background(panel) == b.defaultBackground(panel), panel);
    QAction *item = b.action("OutputMN");
    QCOMPARE(item->text(), QStringLiteral("&output"));
    QVERIFY(!item->isEnabled());
    for (const char *name : SessionControls)
        QVERIFY2(!b.child<QWidget>(name)->isEnabled(), name);
    QVERIFY(b.text("runpan") != QLatin1String("Running"));
}

void verifyLive(const Bench &b, bool outputOn)
{
    QTRY_COMPARE(b.text("statv"), VoltReadoutText(b.psu.live().MeasVolt));
    QCOMPARE(b.fontColour("statv"), QColor::fromRgb(ReadoutColour));
    QAction *item = b.action("OutputMN");
    QVERIFY(item->isEnabled());
    QCOMPARE(item->text(), outputOn ? QStringLiteral("&OUTPUT !") : QStringLiteral("&output"));
    QCOMPARE(b.background("outpan"),
             outputOn ? QColor::fromRgb(OutputOnColour) : b.defaultBackground("outpan"));
    QCOMPARE(b.background("outindpan"), b.background("outpan"));
    // The Output button shows the supply's output too, so its next press
    // switches the other way.
    QCOMPARE(b.child<QPushButton>("output")->isChecked(), outputOn);
    // Pause, Stop and the trigger follow the sequencer's state.
    for (const char *name : {"output", "seqrunb", "outsgb0", "outsgb7", "SeqCB"})
        QVERIFY2(b.child<QWidget>(name)->isEnabled(), name);
    QCOMPARE(b.child<QComboBox>("SeqCB")->count(), 3);
}

QByteArray curveFile(int seconds, double volt, double amp)
{
    return "[Timing]\r\n[Curve]\r\n" + CurveEntries({{seconds, volt, amp}});
}

} // namespace

class TestLivePanel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void notLiveWithoutSession_data();
    void notLiveWithoutSession();
    void lostLinkGotBackIsLiveAgain();
    void runStateVisible();
    void failedCheckNamedUntilNextOn_data();
    void failedCheckNamedUntilNextOn();
    void clearingSaysWhat_data();
    void clearingSaysWhat();
    void shortcutsAreDistinct();
};

void TestLivePanel::initTestCase()
{
    LogAlertBoxes();
}

void TestLivePanel::notLiveWithoutSession_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("before a first connect") << "start";
    QTest::newRow("after Disconnect") << "disconnect";
    QTest::newRow("after a lost link") << "lost";
    QTest::newRow("after a failed connect") << "failed";
}

void TestLivePanel::notLiveWithoutSession()
{
    QFETCH(QString, how);
    Bench b;
    if (how == QLatin1String("start")) {
        // Nothing stands in the program box before a supply sent its catalogue.
        QCOMPARE(b.child<QComboBox>("SeqCB")->currentText(), QString());
    } else if (how == QLatin1String("failed")) {
        psusim::SimOptions refusing;
        refusing.refuseConnections = true;
        b.sim = StartSimulator(WithoutNoise(refusing));
        AimAtSimulator(b.comm, b.sim->port());
        b.comm.connectbClick();
        bool started = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                started = started || b.fp.linkState() == 1;
                return started && b.fp.linkState() == 2 && !b.comm.sessionRunning();
            },
            15000));
    } else {
        QVERIFY(b.connect());
        QVERIFY(b.outputOn());
        if (how == QLatin1String("disconnect"))
            b.comm.disconnectbClick();
        else
            b.sim->dropConnection();
        QVERIFY(b.ended());
    }
    verifyNotLive(b);
    if (QTest::currentTestFailed())
        return;
    // Nothing a late event does brings the readings back.
    QTest::qWait(300);
    verifyNotLive(b);
    if (QTest::currentTestFailed())
        return;

    // A new session is live again.
    b.sim.reset();
    QVERIFY(b.connect());
    verifyLive(b, false);
}

// While a lost link is tried again nothing is live; once the supply answers
// again its output shows as it is (still on: nobody reached it to switch it off).
void TestLivePanel::lostLinkGotBackIsLiveAgain()
{
    Bench b;
    b.comm.setReconnectChecked(true);
    QVERIFY(b.connect());
    QVERIFY(b.outputOn());
    b.sim->dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(b.comm.reconnecting() && b.fp.linkState() == 2, 5000);
    verifyNotLive(b);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(!b.comm.reconnecting() && b.fp.linkState() == 1, 40000);
    QVERIFY(b.sim->snapshot().outputOn);
    verifyLive(b, true);
    if (QTest::currentTestFailed())
        return;
    // One press switches the output that is on off.
    QTest::mouseClick(b.child<QPushButton>("output"), Qt::LeftButton);
    QTRY_VERIFY(!b.sim->snapshot().outputOn);
}

// The run time stays in the status bar while the output item widens the
// menu bar; a curve at its end says it holds its last set-points.
void TestLivePanel::runStateVisible()
{
    Bench b;
    QVERIFY(b.connect());
    QVERIFY(!b.comm.restartAtEndChecked());
    QVERIFY(b.load(curveFile(3, 3.0, 1.0)));
    b.action("statstopmenu")->trigger();
    QVERIFY(b.counting());
    QTRY_COMPARE_WITH_TIMEOUT(b.action("OutputMN")->text(), QStringLiteral("&OUTPUT !"), 5000);
    QTRY_COMPARE(b.text("runpan"), QStringLiteral("Running"));
    auto *runTime = b.child<QLabel>("runtimel");
    QVERIFY(runTime->isVisible());
    QVERIFY(b.fp.statusBar()->geometry().contains(runTime->geometry().translated(b.fp.statusBar()->pos())));
    QTRY_COMPARE(runTime->text(), QStringLiteral("Run time ") + b.action("runtimem")->text());

    QTRY_COMPARE_WITH_TIMEOUT(b.text("runpan"), QStringLiteral("Curve end"), 8000);
    QVERIFY(b.counting());
    QTRY_VERIFY(runTime->text().startsWith(QStringLiteral("curve finished, last set-points held; run time ")));
    QVERIFY(runTime->isVisible());
    QCOMPARE(b.sim->snapshot().voltSet, 3.0);

    b.action("statstopmenu")->trigger();
    QTRY_COMPARE(b.text("runpan"), QStringLiteral("Stopped"));
    QTRY_VERIFY(runTime->text().startsWith(QStringLiteral("Run time ")));
}

void TestLivePanel::failedCheckNamedUntilNextOn_data()
{
    QTest::addColumn<bool>("checkNext");
    QTest::newRow("the next check passes") << true;
    QTest::newRow("output on without a check") << false;
}

void TestLivePanel::failedCheckNamedUntilNextOn()
{
    QFETCH(bool, checkNext);
    Bench b;
    b.psu.OutputCheck = true;
    b.psu.CheckPOW = true;
    b.psu.PowMIN = 1000;
    b.psu.PowMAX = 2000;
    b.psu.SetVolt = 10;
    b.psu.SetAMP = 2;
    b.psu.MeasDelay = 50;
    QVERIFY(b.connect());
    QTest::mouseClick(b.child<QPushButton>("output"), Qt::LeftButton);
    auto *freezel = b.child<QLabel>("freezel");
    QTRY_COMPARE_WITH_TIMEOUT(freezel->text(), QStringLiteral("Output LIMIT!"), 5000);
    // The status bar names the test as the communication window logs it.
    QVERIFY2(b.status().startsWith(QStringLiteral(" Output check failed: Power ")), qPrintable(b.status()));
    QVERIFY2(b.status().contains(QStringLiteral("limits 1000.00 to 2000.00 W")), qPrintable(b.status()));
    QTRY_VERIFY(b.log().contains(b.status().trimmed()));

    if (checkNext)
        b.psu.PowMIN = 1;
    else
        b.psu.OutputCheck = false;
    QVERIFY(b.outputOn());
    QTRY_VERIFY(!freezel->isVisible() || freezel->text() != QLatin1String("Output LIMIT!"));
    QVERIFY2(!b.status().contains(QStringLiteral("Output check failed")), qPrintable(b.status()));
    QTRY_VERIFY_WITH_TIMEOUT(!freezel->isVisible(), 3000);
}

void TestLivePanel::clearingSaysWhat_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("chart");
    QTest::newRow("Clear Graph! item") << "MenuItem7" << true;
    QTest::newRow("Ctrl+Shift+G") << "G" << true;
    QTest::newRow("double click on the chart") << "Chart1" << true;
    QTest::newRow("Clear Statistic! item") << "MenuItem6" << false;
    QTest::newRow("Ctrl+Shift+E") << "E" << false;
    QTest::newRow("double click on the point count") << "spointsl" << false;
}

void TestLivePanel::clearingSaysWhat()
{
    QFETCH(QString, how);
    QFETCH(bool, chart);
    Bench b;
    QVERIFY(b.connect());
    QTRY_VERIFY(b.fp.statistics().SampleCount > 3);
    b.child<QTabWidget>("tabInfo")->setCurrentWidget(b.child<QWidget>("Tabstatistic"));
    // Nothing runs between the count and the command: both happen in this turn.
    const qsizetype points = b.fp.chartTraces().points(TraceVolt).size();
    const qint32 samples = b.fp.statistics().SampleCount;
    if (how.startsWith(QLatin1String("MenuItem"))) {
        b.action(qPrintable(how))->trigger();
    } else if (how.size() == 1) {
        QTest::keyClick(&b.fp, Qt::Key(how.at(0).unicode()), Qt::ControlModifier | Qt::ShiftModifier);
    } else {
        QWidget *target = how == QLatin1String("Chart1") ? b.child<QChartView>("Chart1")->viewport()
                                                        : b.child<QWidget>("spointsl");
        QTest::mouseDClick(target, Qt::LeftButton);
    }
    if (chart) {
        QCOMPARE(b.fp.chartTraces().points(TraceVolt).size(), 0);
        QCOMPARE(b.status(), QStringLiteral(" Chart cleared (%1 points)").arg(points));
    } else {
        QCOMPARE(b.fp.statistics().SampleCount, 0);
        QCOMPARE(b.status(), QStringLiteral(" Statistics cleared (%1 samples)").arg(samples));
        QCOMPARE(b.text("spointsl"), QStringLiteral("0"));
    }
}

// The clearing commands' keys are their own: no two of the window's
// commands share one.
void TestLivePanel::shortcutsAreDistinct()
{
    Bench b;
    QHash<QKeySequence, QString> owner;
    for (QAction *a : b.fp.findChildren<QAction *>()) {
        for (const QKeySequence &key : a->shortcuts()) {
            QVERIFY2(!owner.contains(key), qPrintable(key.toString() + " " + a->objectName() + " " + owner.value(key)));
            owner.insert(key, a->objectName());
        }
    }
    QCOMPARE(owner.value(QKeySequence(QStringLiteral("Ctrl+Shift+G"))), QStringLiteral("MenuItem7"));
    QCOMPARE(owner.value(QKeySequence(QStringLiteral("Ctrl+Shift+E"))), QStringLiteral("MenuItem6"));
}

QTEST_MAIN(TestLivePanel)
#include "tst_livepanel.moc"
