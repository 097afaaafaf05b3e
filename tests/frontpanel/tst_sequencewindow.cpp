// The local sequence on the front panel: the tables as the operator edits
// them, sequence files through the menu, and the run timer against the
// simulator, where what counts is what reaches the wire.
#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/files.h"
#include "support/panelbench.h"
#include "support/wire.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Puts a fixed [Timing] section with one entry before the curve steps, with CR LF line ends.
// loadAndSaveChangeNoValue replaces the exact text Runtime001=3600, so a different runtime here
// would make its replacement do nothing and its check on the saved runtime fail.
QByteArray curveFile(const QList<CurveFileStep> &steps)
{
    return "[Timing]\r\nOn001=1\r\nOff001=1\r\nBlink001=1\r\nRuntime001=3600\r\nActive001=1\r\n[Curve]\r\n"
           + CurveEntries(steps);
}

// The front panel with its communication window; the simulator keeps its
// measurement noise.
struct Bench : PanelBench
{
    // Rows count from 0 while CurveTable::step() counts from 1, so row 0 is step(1). The columns
    // are 0 step number, 1 runtime, 2 duration, 3 voltage and 4 current.
    QTableWidget *curve() const { return child<QTableWidget>("vacurvesg"); }
    bool load(const QList<CurveFileStep> &steps) { return loadSequence(curveFile(steps)); }

    // Types into a cell through its editor and finishes the entry with Enter.
    void typeIntoCell(QTableWidget *t, int row, int column, const QString &text)
    {
        // The cell must already hold an item, because editItem() works on the item and not on the
        // position.
        t->setCurrentCell(row, column);
        t->editItem(t->item(row, column));
        // Editors of earlier entries are hidden and deleted later.
        QList<QLineEdit *> editors = t->viewport()->findChildren<QLineEdit *>();
        editors.removeIf([](QLineEdit *e) { return e->isHidden(); });
        // Exactly one visible editor must remain, or the keys could go to the wrong cell. A failed
        // check returns from this helper only; the calling test goes on to its next line.
        QCOMPARE(editors.size(), 1);
        QLineEdit *editor = editors.first();
        // Selecting the old text lets the first key replace it instead of adding to it.
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The entry is committed from the event loop.
        QCoreApplication::processEvents();
    }
};

// Answers the next modal box or dialog of type T.
template<typename T> void answerNext(std::function<void(T *)> answer)
{
    // Call this before the code that opens the box: a modal box runs its own event loop inside
    // that call, and only a timer set up beforehand can reach it there. The timer keeps polling
    // until a visible modal widget of type T turns up, so each call needs a box to follow.
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, answer] {
        if (auto *w = qobject_cast<T *>(QApplication::activeModalWidget()); w && w->isVisible()) {
            // Stopped before the answer is given, since clicking a button can run more events and
            // a second tick would answer twice. The timer is still emitting the signal that runs
            // this lambda, hence deleteLater() instead of a direct delete.
            timer->stop();
            timer->deleteLater();
            answer(w);
        }
    });
    timer->start(20);
}

} // namespace

// Qt Test runs the private slots as test functions, initTestCase first. Each of the others builds
// its own Bench, so tables, settings and simulator traffic do not carry over from one test to the
// next.
class TestSequenceWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void firstViewWithoutSequence();
    void typedCellsAreStored();
    void insertAndDeleteMoveTheSteps();
    void saveStopsAtACellThatIsNoNumber();
    void loadAndSaveChangeNoValue();
    void failedLoadChangesNothing();
    void failedSaveSaysSo();
    void saveAsAsksBeforeOverwriting();
    void curveDrivesTheWire();
    void restartAtEndRepeatsStepOne();
    void zeroLengthCurveDoesNotHang();
    void startGoesThroughTheOutputCheck_data();
    void startGoesThroughTheOutputCheck();
    void curveValuesStayWithinTheSupply();
};

void TestSequenceWindow::initTestCase()
{
    // Errors also show in a box; here they are only logged.
    LogAlertBoxes();
}

void TestSequenceWindow::firstViewWithoutSequence()
{
    Bench b;
    QTableWidget *t = b.curve();
    QCOMPARE(t->rowCount(), 6);
    for (int r = 0; r < 6; ++r) {
        QCOMPARE(t->item(r, 0)->text(), QStringLiteral(" %1").arg(r + 1));
        QCOMPARE(t->item(r, 1)->text(), QStringLiteral("Done"));
        QCOMPARE(t->item(r, 2)->text(), QStringLiteral("0s"));
        QCOMPARE(t->item(r, 3)->text(), QStringLiteral("0.00"));
    }
    auto *grid = b.child<QTableWidget>("programsgrid");
    for (int r = 0; r < 6; ++r)
        QCOMPARE(grid->item(r, 1)->text(), QStringLiteral("Done..."));
    // Row 6 follows the six rows checked above. Its column 2 must refuse editing, although the
    // same column takes a typed on-time in row 2, as typedCellsAreStored shows.
    QVERIFY(!(grid->item(6, 2)->flags() & Qt::ItemIsEditable));
}

void TestSequenceWindow::typedCellsAreStored()
{
    Bench b;
    QTableWidget *t = b.curve();
    // Durations are typed with a unit and stored in seconds: "1m" becomes 60 and is written back
    // as "1m 0s".
    b.typeIntoCell(t, 0, 2, QStringLiteral("1m"));
    b.typeIntoCell(t, 0, 3, QStringLiteral("1,5"));   // a comma is a decimal point
    b.typeIntoCell(t, 0, 4, QStringLiteral("2abc.25"));  // letters are swallowed
    QCOMPARE(b.fp.sequence().Curve.step(1).Duration, 60);
    QCOMPARE(b.fp.sequence().Curve.step(1).Volt, 1.5);
    QCOMPARE(t->item(0, 4)->text(), QStringLiteral("2.25"));
    QCOMPARE(b.fp.sequence().Curve.step(1).Amp, 2.25);
    QCOMPARE(t->item(0, 2)->text(), QStringLiteral("1m 0s"));
    QCOMPARE(t->item(0, 3)->text(), QStringLiteral("1.50"));
    t->setCurrentCell(0, 3);
    // Moving the cursor to a voltage cell copies its value to the label above the table, padded
    // with blanks in front.
    QCOMPARE(b.child<QLabel>("vacurla")->text(), QStringLiteral("  1.50"));
    // The runtime column is not for editing: the cursor moves on.
    t->setCurrentCell(0, 1);
    QCOMPARE(t->currentColumn(), 2);

    auto *grid = b.child<QTableWidget>("programsgrid");
    // Here the dot has no effect, unlike in the voltage and current cells: "1.5h" is taken as 15
    // hours, 15 * 3600 = 54000 s. Channels is indexed from 0 like the grid rows, so row 2 is
    // Channels[2].
    b.typeIntoCell(grid, 2, 2, QStringLiteral("1.5h"));
    QCOMPARE(b.fp.sequence().Channels[2].OnTime, 54000);
    QCOMPARE(grid->item(2, 2)->text(), QStringLiteral("15h 0m"));
}

void TestSequenceWindow::insertAndDeleteMoveTheSteps()
{
    Bench b;
    QVERIFY(b.load({{10, 1, 0.1}, {20, 2, 0.2}, {30, 3, 0.3}}));
    QTableWidget *t = b.curve();
    // Insert puts an empty step in front of the current row. With the cursor on row 1, the 2 V
    // step moves from step 2 to step 3, the 3 V step becomes step 4, and the new row has no
    // voltage text.
    t->setCurrentCell(1, 2);
    QTest::mouseClick(b.child<QPushButton>("insertva"), Qt::LeftButton);
    // Held by reference, so the later counts follow the live table through the delete and the
    // second load.
    const CurveTable &c = b.fp.sequence().Curve;
    QCOMPARE(c.count(), 4);
    QCOMPARE(c.step(3).Volt, 2.0);
    QCOMPARE(t->item(1, 3)->text(), QString());
    QCOMPARE(t->item(3, 0)->text(), QStringLiteral(" 4"));
    QCOMPARE(t->item(3, 3)->text(), QStringLiteral("3.00"));

    // Deleting step 1 moves the empty step to the top. The 2 V step is now step 2, shown in row 1,
    // and the 30 s step is shown in row 2.
    t->setCurrentCell(0, 2);
    QTest::mouseClick(b.child<QPushButton>("deleteva"), Qt::LeftButton);
    QCOMPARE(c.count(), 3);
    QCOMPARE(c.step(2).Volt, 2.0);
    QCOMPARE(t->rowCount(), 3);
    // A refresh writes every step back under its own row.
    b.fp.RefreshSequence();
    QCOMPARE(t->item(1, 3)->text(), QStringLiteral("2.00"));
    QCOMPARE(t->item(2, 2)->text(), QStringLiteral("0m 30s"));

    // Fifty steps at most, whichever button.
    QList<CurveFileStep> fifty;
    for (int k = 0; k < 50; ++k)
        fifty << CurveFileStep{1, 0, 0};
    QVERIFY(b.load(fifty));
    QCOMPARE(t->rowCount(), 50);
    // With the table full, both buttons must leave the step count and the row count alone and say
    // why in the status line.
    t->setCurrentCell(10, 2);
    QTest::mouseClick(b.child<QPushButton>("insertva"), Qt::LeftButton);
    QTest::mouseClick(b.child<QPushButton>("appendva"), Qt::LeftButton);
    QCOMPARE(c.count(), 50);
    QCOMPARE(t->rowCount(), 50);
    QVERIFY(b.status().contains(QStringLiteral("at most 50 steps")));
}

void TestSequenceWindow::saveStopsAtACellThatIsNoNumber()
{
    Bench b;
    QVERIFY(b.load({{10, 1, 0.1}, {20, 2, 0.2}}));
    // The inserted step 2 has empty voltage and current cells. The save must name that step and
    // fail before it creates the file.
    b.curve()->setCurrentCell(1, 2);
    QTest::mouseClick(b.child<QPushButton>("insertva"), Qt::LeftButton);
    const QString path = b.file(QStringLiteral("out.time"));
    QVERIFY(!b.fp.saveSequenceTo(path, true));
    QVERIFY2(b.status().contains(QStringLiteral("Step 2")), qPrintable(b.status()));
    QVERIFY(!QFile::exists(path));
    // Filling voltage and current is enough for the save to pass; the duration of the inserted
    // step was never typed.
    b.typeIntoCell(b.curve(), 1, 3, QStringLiteral("4"));
    b.typeIntoCell(b.curve(), 1, 4, QStringLiteral("0.4"));
    QVERIFY(b.fp.saveSequenceTo(path, true));
    QCOMPARE(b.status(), QStringLiteral(" Saved profile: out.time"));
}

void TestSequenceWindow::loadAndSaveChangeNoValue()
{
    Bench b;
    const QString path = b.file(QStringLiteral("exact.time"));
    // Values that rounding would damage: 86461 s is 24 h 1 min 1 s, 90061 s is 25 h 1 min 1 s, and
    // the voltages and currents use thousandths. If a save took shortened cell text instead of the
    // stored value, the file would change.
    QByteArray bytes = curveFile({{86461, 1.234, 0.105}, {90061, 12.345, 2.001}});
    bytes.replace("Runtime001=3600", "Runtime001=90061");
    WriteFile(path, bytes);
    QVERIFY(b.fp.loadSequenceFrom(path));
    QCOMPARE(b.status(), QStringLiteral(" Loaded profile: exact.time"));
    QCOMPARE(b.child<QLabel>("selprgl")->text(), QStringLiteral("exact.time"));
    // The window shows and reads its tables back as it does when shown.
    b.fp.hide();
    b.fp.show();
    b.trigger("savetimesmn");
    QCOMPARE(b.status(), QStringLiteral(" Saved profile: exact.time"));
    const QByteArray saved = ReadFile(path);
    // The file holds thousandths as whole numbers, so 1.234 V is Volt001=1234 and 0.105 A is
    // Ampe001=105. The line end in each string keeps a longer number such as 1050 from matching.
    for (const char *kept : {"Runtime001=90061\r\n", "Duration001=86461\r\n", "Volt001=1234\r\n", "Ampe001=105\r\n",
                             "Duration002=90061\r\n", "Volt002=12345\r\n", "Ampe002=2001\r\n"})
        QVERIFY2(saved.contains(kept), kept);
}

void TestSequenceWindow::failedLoadChangesNothing()
{
    Bench b;
    QVERIFY(b.load({{10, 1, 0.1}, {20, 2, 0.2}}));
    const QString before = b.fp.sequenceFileName();
    const QString foreign = b.file(QStringLiteral("foreign.ini"));
    WriteFile(foreign, "[Device]\r\nAddress=1.2.3.4\r\n");
    // One path does not exist; the other opens but has neither a [Timing] nor a [Curve] section.
    // Both must leave the file name, the steps and the label of the earlier load in place.
    for (const QString &path : {b.file(QStringLiteral("missing.time")), foreign}) {
        QVERIFY(!b.fp.loadSequenceFrom(path));
        QVERIFY2(b.status().startsWith(QStringLiteral(" Not loaded: ")), qPrintable(b.status()));
        QCOMPARE(b.fp.sequenceFileName(), before);
        QCOMPARE(b.fp.sequence().Curve.count(), 2);
        QCOMPARE(b.fp.sequence().Curve.step(2).Volt, 2.0);
        QCOMPARE(b.child<QLabel>("selprgl")->text(), QStringLiteral("curve.time"));
    }
}

void TestSequenceWindow::failedSaveSaysSo()
{
    Bench b;
    // A regular file stands where the path needs a directory, so the save fails without depending
    // on access rights.
    WriteFile(b.file(QStringLiteral("plain")), "x");
    const QString path = b.file(QStringLiteral("plain/a.time"));
    QVERIFY(!b.fp.saveSequenceTo(path, true));
    QVERIFY2(b.status().startsWith(QStringLiteral(" Not saved: ") + path), qPrintable(b.status()));
    // The comparison is case-sensitive, so the "saved" in " Not saved: " does not trip it.
    QVERIFY(!b.status().contains(QStringLiteral("Saved")));
}

void TestSequenceWindow::saveAsAsksBeforeOverwriting()
{
    Bench b;
    QVERIFY(b.load({{10, 1, 0.1}}));
    const QString existing = b.file(QStringLiteral("run1.time"));
    WriteFile(existing, "old");
    const QString before = b.fp.sequenceFileName();
    // The path as the save dialog hands it over; the question is answered.
    auto chooseRun1 = [&](QMessageBox::StandardButton answer) {
        QString title;
        QString text;
        answerNext<QMessageBox>([&, answer](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            box->button(answer)->click();
        });
        b.fp.saveSequenceAs(b.file(QStringLiteral("run1")));
        QCOMPARE(title, QStringLiteral("Warning - file exists!"));
        QCOMPARE(text, QStringLiteral("Do you want to overwrite existing file?"));
    };
    // Refusing must keep both the old bytes on disk and the panel's current file name.
    chooseRun1(QMessageBox::No);
    QCOMPARE(b.status(), QStringLiteral(" Aborted "));
    QCOMPARE(ReadFile(existing), QByteArray("old"));
    QCOMPARE(b.fp.sequenceFileName(), before);

    chooseRun1(QMessageBox::Yes);
    QCOMPARE(b.status(), QStringLiteral(" Saved profile: run1.time"));
    QCOMPARE(b.fp.sequenceFileName(), existing);
    QCOMPARE(b.child<QLabel>("selprgl")->text(), QStringLiteral("run1.time"));
    QVERIFY(ReadFile(existing).startsWith("[Timing]\r\n"));
}

void TestSequenceWindow::curveDrivesTheWire()
{
    Bench b;
    QVERIFY(b.connect());
    // The last step lasts 60 s, so the curve is still running when the test stops it by hand.
    QVERIFY(b.load({{2, 3.0, 1.0}, {2, 5.0, 0.5}, {60, 7.0, 0.7}}));
    // Drops what connecting put on the wire, so the indexes below refer to the sequence alone.
    b.sim->clearReceived();
    b.trigger("statstopmenu");
    QVERIFY(b.counting());
    const QString step1 = QStringLiteral("sour:volt 3.000;sour:curr 1.000;output 1");
    const QString step2 = QStringLiteral("sour:volt 5.000;sour:curr 0.500;output 1");
    QVERIFY(b.waitForLine(step1, 5000));
    QVERIFY(QTest::qWaitFor([&] { return b.sim->snapshot().outputOn; }, 3000));
    QVERIFY(b.waitForLine(step2, 8000));
    const auto lines = b.sim->received();
    // Step 1 lasts 2 s. The check asks for only 900 ms between the two lines, which leaves room
    // for coarse timing but still catches steps sent straight after each other.
    const qint64 gap = lines[IndexOfLine(lines, step2)].msSinceStart - lines[IndexOfLine(lines, step1)].msSinceStart;
    QVERIFY2(gap >= 900, qPrintable(QString::number(gap)));
    // IndexOfLine gives -1 when nothing matches. Part of a line is enough, so step 3 is ruled out
    // whatever its current.
    QCOMPARE(IndexOfLine(lines, QStringLiteral("sour:volt 7.000")), -1);

    // Saves a picture of the running curve only when the variable is set; no check depends on it.
    // Step 3 is long enough to absorb the extra wait.
    if (const QByteArray dir = qgetenv("QVPSU_LOOK_DIR"); !dir.isEmpty()) {
        b.child<QTabWidget>("tabInfo")->setCurrentWidget(b.child<QWidget>("tabcurve"));
        QTest::qWait(600);
        b.fp.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/curve-running.png"));
    }

    // The same menu action starts and stops the run. The line count taken before the stop makes
    // the wait accept only an "output 0" sent afterwards.
    const int before = int(b.sim->received().size());
    b.trigger("statstopmenu");
    QVERIFY(!b.counting());
    QVERIFY(b.waitForLine(QStringLiteral("output 0"), 3000, before));
    QVERIFY(QTest::qWaitFor([&] { return !b.sim->snapshot().outputOn; }, 3000));
}

void TestSequenceWindow::restartAtEndRepeatsStepOne()
{
    Bench b;
    QVERIFY(b.connect());
    b.comm.findChild<QAction *>(QStringLiteral("prgrestartmn"))->setChecked(true);
    QVERIFY(b.load({{1, 3.0, 1.0}, {1, 5.0, 0.5}}));
    b.sim->clearReceived();
    b.trigger("statstopmenu");
    QVERIFY(b.waitForLine(QStringLiteral("sour:volt 5.000"), 8000));
    // The search for step 1 begins at the step 2 line; otherwise the first pass through the curve
    // would already satisfy it.
    const int step2 = IndexOfLine(b.sim->received(), QStringLiteral("sour:volt 5.000"));
    QVERIFY(b.waitForLine(QStringLiteral("sour:volt 3.000;sour:curr 1.000;output 1"), 8000, step2));
    QVERIFY(b.counting());
}

void TestSequenceWindow::zeroLengthCurveDoesNotHang()
{
    Bench b;
    QVERIFY(b.connect());
    b.comm.findChild<QAction *>(QStringLiteral("prgrestartmn"))->setChecked(true);
    QVERIFY(b.load({{0, 3.0, 1.0}}));
    b.trigger("statstopmenu");
    // The run time goes on; the curve that takes no time never restarts it.
    QVERIFY(QTest::qWaitFor([&] { return b.psu.live().RunSeconds >= 2; }, 8000));
    QVERIFY(b.counting());
    QVERIFY(b.waitForLine(QStringLiteral("output 1"), 3000));
}

void TestSequenceWindow::startGoesThroughTheOutputCheck_data()
{
    QTest::addColumn<double>("resMin");
    QTest::addColumn<double>("resMax");
    QTest::addColumn<bool>("passes");
    // The simulator's load is 10 ohm.
    QTest::newRow("passes") << 5.0 << 20.0 << true;
    // The 10 ohm load lies outside 0.4 to 1.2 ohm but inside the 5 to 20 ohm of the row above.
    QTest::newRow("fails") << 0.4 << 1.2 << false;
}

void TestSequenceWindow::startGoesThroughTheOutputCheck()
{
    QFETCH(double, resMin);
    QFETCH(double, resMax);
    QFETCH(bool, passes);
    Bench b;
    b.psu.OutputCheck = true;
    b.psu.CheckRES = true;
    b.psu.ResMIN = resMin;
    b.psu.ResMAX = resMax;
    // The check uses these setpoints and not those of the curve. At 1.9 V the 10 ohm load draws
    // 0.19 A, far below the 2 A limit, so voltage over current gives the load's resistance.
    b.psu.SetVolt = 1.9;
    b.psu.SetAMP = 2.0;
    b.psu.MeasDelay = 50;
    QVERIFY(b.connect());
    QVERIFY(b.load({{60, 3.0, 1.0}}));
    b.sim->clearReceived();
    b.trigger("statstopmenu");

    const QString check = QStringLiteral("sour:volt 1.900;sour:curr 2.000;output 1");
    const QString measured = QStringLiteral("meas:volt?;meas:curr?;output 0");
    const QString applied = QStringLiteral("sour:volt 3.000;sour:curr 1.000;output 1");
    QVERIFY(b.waitForLine(measured, 5000));
    if (passes) {
        QVERIFY(b.waitForLine(applied, 5000));
        const auto lines = b.sim->received();
        // The first line that switches the output on must be the check's own, and the curve's
        // first step may follow only after the measurement has switched it off again.
        QCOMPARE(IndexOfLine(lines, QStringLiteral("output 1")), IndexOfLine(lines, check));
        QVERIFY(IndexOfLine(lines, applied) > IndexOfLine(lines, measured));
        QVERIFY(b.counting());
    } else {
        // Stopped once, not checked again on every cycle.
        QVERIFY(QTest::qWaitFor([&] { return !b.counting(); }, 3000));
        // Gives later cycles time to run, so that a repeated check would show up in the counts
        // below.
        QTest::qWait(1500);
        const auto lines = b.sim->received();
        QCOMPARE(CountOfLines(lines, measured), 1);
        QCOMPARE(CountOfLines(lines, QStringLiteral("output 1")), 1);  // the check's own
        QVERIFY(!b.sim->snapshot().outputOn);
    }
}

void TestSequenceWindow::curveValuesStayWithinTheSupply()
{
    Bench b;
    QVERIFY(b.connect());
    // The curve is limited by the supply's maximum, which is filled in some time after connecting,
    // so the start has to wait for it.
    QVERIFY(QTest::qWaitFor([&] { return b.psu.MaxVolt > 0; }, 5000));
    QVERIFY(b.load({{60, 99.0, 30.0}}));
    b.trigger("statstopmenu");
    // Curve values above the rating are lowered to it, 99 V to 70 V and 30 A to 24 A, whereas
    // CheckSetpoint refuses a typed setpoint that is too high.
    QVERIFY(b.waitForLine(QStringLiteral("sour:volt 70.000;sour:curr 24.000;output 1"), 5000));
    QCOMPARE(IndexOfLine(b.sim->received(), QStringLiteral("sour:volt 99")), -1);
    QCOMPARE(IndexOfLine(b.sim->received(), QStringLiteral("sour:curr 30")), -1);
}

// Creates the QApplication that the widgets and the qApp timers in answerNext need. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSequenceWindow)
#include "tst_sequencewindow.moc"
