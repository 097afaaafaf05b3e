// The supply's sequencer controls and user outputs on the front panel: the
// buttons' look for each reported state and their accelerators with a
// stand-in communication window, then the whole road to the simulated supply
// and back over loopback TCP.
#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/commwindow.h"
#include "support/wire.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using Sent = std::pair<int, qintptr>;

const QString StopMarked = QStringLiteral("\u25A0 S&top");
const QString PauseMarked = QStringLiteral("\u25CB &Pause");
const QString RunMarked = QStringLiteral("\u25CF &Run");

template<typename T> T *child(const QWidget &w, const char *name)
{
    T *c = w.findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

void showActive(QWidget &w)
{
    w.show();
    w.activateWindow();
    if (!QTest::qWaitForWindowActive(&w))
        qWarning("front panel not active");
}

// The front panel with a stand-in communication window that records what
// it is sent.
struct Panel
{
    PsuState psu;
    QList<Sent> sent;
    MessageWindow comm{[this](int msg, qintptr w, qintptr l) {
        if (msg == WM_COMMLINK)
            sent << Sent(int(w), l);
    }};
    TPsuFrontpF fp{psu, QString()};

    // A session with an identified supply that has a program: the controls
    // that need one are enabled.
    Panel()
    {
        psu.CommWnd = comm.handle();
        showActive(fp);
        {
            QMutexLocker lock(&psu.PsuLock);
            psu.ProgCatalog = QStringLiteral("WAVE1\r\n");
        }
        psu.Connected = true;
        fp.WndProc(WM_FRONTPANEL, FP_PROGRAMS, 0);
        fp.WndProc(WM_FRONTPANEL, FP_CONNECT, 2);
    }
    void showState(qint32 state)
    {
        psu.SeqStateShown = state;
        fp.WndProc(WM_FRONTPANEL, FP_SEQ_STATE, state);
    }
};

// Index of the first line at or after `from` that contains the text, -1 if none.
int lineWith(const QStringList &lines, const QString &text, int from = 0)
{
    for (int i = qMax(0, from); i < lines.size(); ++i) {
        if (lines[i].contains(text))
            return i;
    }
    return -1;
}

// The front panel and the real communication window, connected to the
// simulator.
struct Bench
{
    PsuState psu;
    bool initialised = (InitProgramValues(psu), true);
    psusim::SupplySimulator sim;
    Tpsucomf comm{psu};
    TPsuFrontpF fp{psu, QString()};

    explicit Bench(psusim::SimOptions o = {})
    {
        o.port = 0;
        o.noise = 0;
        sim.setOptions(o);
        sim.start();
        fp.setCommWindow(&comm);
        AimAtSimulator(comm, sim.port());
        showActive(fp);
    }
    ~Bench() { comm.shutdownSession(5000); }

    // Connected, identified (the panel live), and the first reported state shown.
    bool connect()
    {
        SendMessage(psu.CommWnd, WM_COMMLINK, CL_CONNECT, 0);
        return QTest::qWaitFor(
            [this] {
                return psu.Connected && button("output")->isEnabled() && button("seqstopb")->text() == StopMarked;
            },
            10000);
    }
    QPushButton *button(const char *name) const { return child<QPushButton>(fp, name); }
    QComboBox *programs() const { return child<QComboBox>(fp, "SeqCB"); }
    QString log() const { return CommLog(comm); }
    QStringList wire() const { return LineTexts(sim.received()); }
    void setDelay(int ms)
    {
        psusim::SimOptions o = sim.options();
        o.answerDelayMs = ms;
        sim.setOptions(o);
    }
    // Lets the event loop run meanwhile: the session takes every request
    // through this thread.
    bool waitForLine(const QString &text, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return lineWith(wire(), text) >= 0; }, timeoutMs);
    }
    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    void switchOutputOn()
    {
        QTest::mouseClick(button("output"), Qt::LeftButton);
        QVERIFY(button("output")->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(sim.snapshot().outputOn, 5000);
    }
};

} // namespace

class TestSequencer : public QObject
{
    Q_OBJECT
private slots:
    void buttonsFollowReportedState_data();
    void buttonsFollowReportedState();
    void acceleratorsReachEveryControl_data();
    void acceleratorsReachEveryControl();
    void choosingAProgramSelectsItOnTheSupply();
    void runPauseContinueStopOnTheSupply();
    void triggerContinuesAWaitingStep();
    void userOutputsAndInputsAsBitPatterns();
    void stopRightAfterPauseIsNotReplacedByTheReportedState();
    void outputOffNotTakenInTimeIsLoggedAndKept();
};

// ---- Without a supply ----------------------------------------------------

void TestSequencer::buttonsFollowReportedState_data()
{
    QTest::addColumn<QList<int>>("states");  // reported one after the other
    QTest::addColumn<QString>("frameAt");     // button behind the frame, "" hidden, "form" where the form put it
    QTest::addColumn<QStringList>("captions"); // Run, Pause, Stop
    QTest::addColumn<QList<bool>>("enabled");  // Run, Pause, Stop

    const QStringList plain{"&Run", "&Pause", "S&top"};
    QTest::newRow("stop") << QList<int>{SEQ_STOP} << "seqstopb" << QStringList{"&Run", "&Pause", StopMarked}
                          << QList<bool>{true, false, false};
    QTest::newRow("pause after stop keeps pause disabled")
        << QList<int>{SEQ_STOP, SEQ_PAUSE} << "seqpauseb" << QStringList{"&Run", PauseMarked, "S&top"}
        << QList<bool>{true, false, true};
    QTest::newRow("pause after run") << QList<int>{SEQ_RUN, SEQ_PAUSE} << "seqpauseb"
                                     << QStringList{"&Run", PauseMarked, "S&top"} << QList<bool>{true, true, true};
    QTest::newRow("run") << QList<int>{SEQ_RUN} << "seqrunb" << QStringList{RunMarked, "&Pause", "S&top"}
                         << QList<bool>{false, true, true};
    QTest::newRow("none hides the frame, keeps the buttons")
        << QList<int>{SEQ_RUN, SEQ_NONE} << "" << plain << QList<bool>{false, true, true};
    QTest::newRow("unknown 4 leaves the frame where it was")
        << QList<int>{SEQ_RUN, 4} << "seqrunb" << plain << QList<bool>{false, true, true};
    QTest::newRow("unknown -1 after stop") << QList<int>{SEQ_STOP, -1} << "seqstopb" << plain
                                           << QList<bool>{true, false, false};
    QTest::newRow("unknown after none shows the frame again")
        << QList<int>{SEQ_NONE, 7} << "form" << plain << QList<bool>{true, true, true};
}

void TestSequencer::buttonsFollowReportedState()
{
    QFETCH(QList<int>, states);
    QFETCH(QString, frameAt);
    QFETCH(QStringList, captions);
    QFETCH(QList<bool>, enabled);

    Panel p;
    QWidget *frame = child<QWidget>(p.fp, "seqbpan");
    const int formLeft = frame->x();
    for (int s : states)
        p.showState(s);

    const QList<QPushButton *> buttons{child<QPushButton>(p.fp, "seqrunb"), child<QPushButton>(p.fp, "seqpauseb"),
                                       child<QPushButton>(p.fp, "seqstopb")};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(buttons[i]->text(), captions[i]);
        QCOMPARE(buttons[i]->isEnabled(), enabled[i]);
    }
    QCOMPARE(frame->isVisible(), !frameAt.isEmpty());
    if (frameAt.isEmpty())
        return;
    const QPushButton *run = buttons[0];
    const int left = frameAt == QLatin1String("form") ? formLeft : child<QWidget>(p.fp, qPrintable(frameAt))->x() - 2;
    QCOMPARE(frame->geometry(), QRect(left, run->y() - 2, run->width() + 4, run->height() + 4));
    // The frame lies behind the buttons, so it reads as a border.
    const QWidget *under = frameAt == QLatin1String("form") ? run : child<QWidget>(p.fp, qPrintable(frameAt));
    QVERIFY(frame->geometry().contains(under->geometry()) || frameAt == QLatin1String("form"));
    QCOMPARE(frame->parentWidget()->childAt(under->geometry().center()), under);
}

void TestSequencer::acceleratorsReachEveryControl_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("shownState"); // -1: no state reported
    QTest::addColumn<QList<Sent>>("sent");
    QTest::addColumn<QString>("focused");

    QTest::newRow("Alt+R runs") << int(Qt::Key_R) << -1 << QList<Sent>{{CL_SEQUENCER, SEQ_RUN}} << "";
    QTest::newRow("Alt+P pauses") << int(Qt::Key_P) << int(SEQ_RUN) << QList<Sent>{{CL_SEQUENCER, SEQ_PAUSE}} << "";
    QTest::newRow("Alt+P continues a paused program")
        << int(Qt::Key_P) << int(SEQ_PAUSE) << QList<Sent>{{CL_SEQUENCER, SEQ_CONTINUE}} << "";
    QTest::newRow("Alt+T stops") << int(Qt::Key_T) << int(SEQ_RUN) << QList<Sent>{{CL_SEQUENCER, SEQ_STOP}} << "";
    QTest::newRow("Alt+G triggers") << int(Qt::Key_G) << -1 << QList<Sent>{{CL_TRIGGER, 1}} << "";
    QTest::newRow("Alt+Q reaches the program list") << int(Qt::Key_Q) << -1 << QList<Sent>{} << "SeqCB";
    QTest::newRow("Alt+I reaches the first output") << int(Qt::Key_I) << -1 << QList<Sent>{} << "outsgb0";
}

void TestSequencer::acceleratorsReachEveryControl()
{
    QFETCH(int, key);
    QFETCH(int, shownState);
    QFETCH(QList<Sent>, sent);
    QFETCH(QString, focused);

    Panel p;
    if (shownState >= 0)
        p.showState(shownState);
    // Trigger shows only while the supply waits for one.
    {
        QMutexLocker lock(&p.psu.PsuLock);
        p.psu.Live.StatRegB = 1 << 4;
    }
    p.fp.WndProc(WM_FRONTPANEL, FP_CYCLE, 82);
    QVERIFY(child<QPushButton>(p.fp, "trigb")->isVisible());
    child<QWidget>(p.fp, "Chart1")->setFocus();
    p.sent.clear();

    QTest::keyClick(&p.fp, Qt::Key(key), Qt::AltModifier);
    if (focused.isEmpty()) {
        QTRY_COMPARE(p.sent, sent);
    } else {
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
        QTest::qWait(150);
        QCOMPARE(p.sent, sent);
    }
}

// ---- Against the simulator -----------------------------------------------

void TestSequencer::choosingAProgramSelectsItOnTheSupply()
{
    Bench b;
    QVERIFY(b.connect());
    QComboBox *list = b.programs();
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->currentText(), QStringLiteral("WAVE1"));

    QTest::keyClick(&b.fp, Qt::Key_Q, Qt::AltModifier);
    QTRY_VERIFY(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentText(), QStringLiteral("PROCESS4"));
    QCOMPARE(b.psu.progSelName(), QStringLiteral("PROCESS4"));
    QVERIFY(b.waitForLine(QStringLiteral("prog:sel:nam PROCESS4")));
    QTRY_COMPARE(b.sim.snapshot().selectedProgram, QStringLiteral("PROCESS4"));
}

void TestSequencer::runPauseContinueStopOnTheSupply()
{
    psusim::SimOptions o;
    o.programStepMs = 150;
    Bench b(o);
    QVERIFY(b.connect());
    b.switchOutputOn();

    // Run: the output goes off on the wire before the sequencer takes over.
    int mark = int(b.wire().size());
    b.click("seqrunb");
    QVERIFY(!b.button("output")->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.snapshot().seqState, QStringLiteral("RUN"), 5000);
    QStringList wire = b.wire();
    const int off = lineWith(wire, QStringLiteral("output 0"), mark);
    const int remote = lineWith(wire, QStringLiteral("syst:rem:cv:status seq;syst:rem:cc:status seq"), mark);
    const int run = lineWith(wire, QStringLiteral("prog:sel:sta run"), mark);
    QVERIFY2(off >= 0, "the output off reached the supply");
    QVERIFY2(off < remote && remote < run, qPrintable(wire.mid(mark).join(QLatin1Char('|'))));
    QVERIFY(!b.sim.snapshot().outputOn);
    QTRY_COMPARE(b.button("seqrunb")->text(), RunMarked);
    QVERIFY(!b.button("seqrunb")->isEnabled());

    // Another program while this one runs: the choice is undone, nothing sent.
    mark = int(b.wire().size());
    b.programs()->setFocus();
    QTest::keyClick(b.programs(), Qt::Key_Down);
    QCOMPARE(b.programs()->currentText(), QStringLiteral("WAVE1"));
    QCOMPARE(b.psu.progSelName(), QStringLiteral("WAVE1"));

    // Pause keeps the output and the step; the hint names the step.
    QTRY_VERIFY_WITH_TIMEOUT(b.sim.snapshot().seqStep >= 2, 5000);
    b.switchOutputOn();
    b.click("seqpauseb");
    QTRY_COMPARE_WITH_TIMEOUT(b.button("seqpauseb")->text(), PauseMarked, 5000);
    QCOMPARE(b.sim.snapshot().seqState, QStringLiteral("PAUSE"));
    QVERIFY(b.sim.snapshot().outputOn);
    const int pausedAt = b.sim.snapshot().seqStep;
    QCOMPARE(b.button("seqrunb")->toolTip(), QStringLiteral("Step: %1").arg(pausedAt));
    QVERIFY(b.button("seqrunb")->isEnabled());

    // Pause again continues from there.
    b.click("seqpauseb");
    QTRY_COMPARE_WITH_TIMEOUT(b.button("seqrunb")->text(), RunMarked, 5000);
    QCOMPARE(b.sim.snapshot().seqState, QStringLiteral("RUN"));
    QVERIFY(b.sim.snapshot().seqStep >= pausedAt);
    QVERIFY(lineWith(b.wire(), QStringLiteral("prog:sel:sta pause"), mark) >= 0);
    QVERIFY(lineWith(b.wire(), QStringLiteral("prog:sel:sta continue"), mark) >= 0);
    QCOMPARE(lineWith(b.wire(), QStringLiteral("prog:sel:nam"), mark), -1);

    // Stop, too, switches the output off first.
    mark = int(b.wire().size());
    b.click("seqstopb");
    QTRY_COMPARE_WITH_TIMEOUT(b.button("seqstopb")->text(), StopMarked, 5000);
    wire = b.wire();
    const int off2 = lineWith(wire, QStringLiteral("output 0"), mark);
    const int stop = lineWith(wire, QStringLiteral("prog:sel:sta stop"), mark);
    QVERIFY2(off2 >= 0 && off2 < stop, qPrintable(wire.mid(mark).join(QLatin1Char('|'))));
    QVERIFY(lineWith(wire, QStringLiteral("syst:rem:cv:status rem;syst:rem:cc:status rem"), stop) > stop);
    QCOMPARE(b.sim.snapshot().seqState, QStringLiteral("STOP"));
    QVERIFY(!b.sim.snapshot().outputOn);
    QVERIFY(!b.button("seqstopb")->isEnabled());
    QVERIFY(!b.button("seqpauseb")->isEnabled());
}

void TestSequencer::triggerContinuesAWaitingStep()
{
    psusim::SimOptions o;
    o.programStepMs = 60;
    o.triggerStep = 2;
    Bench b(o);
    QVERIFY(b.connect());
    QPushButton *trigger = b.button("trigb");
    QVERIFY(!trigger->isVisible());

    b.click("seqrunb");
    QTRY_VERIFY_WITH_TIMEOUT(trigger->isVisible(), 5000);
    QCOMPARE(b.sim.snapshot().seqStep, 2);
    QTest::qWait(200);
    QCOMPARE(b.sim.snapshot().seqStep, 2);

    b.click("trigb");
    QVERIFY(b.waitForLine(QStringLiteral("trig:imm")));
    QTRY_VERIFY_WITH_TIMEOUT(b.sim.snapshot().seqStep > 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!trigger->isVisible(), 5000);
    QVERIFY(b.log().contains(QLatin1String("SEQ Trigger:Immediatetrig:imm")));
}

void TestSequencer::userOutputsAndInputsAsBitPatterns()
{
    psusim::SimOptions o;
    o.userInputs = 0x85; // 1a, 1c and 1h
    Bench b(o);
    QVERIFY(b.connect());
    for (int n = 0; n < 8; ++n) {
        QCheckBox *input = child<QCheckBox>(b.fp, qPrintable(QStringLiteral("outsgb%1").arg(8 + n)));
        QTRY_COMPARE(input->isChecked(), bool(o.userInputs & (1 << n)));
        QVERIFY(!input->isEnabled());
    }

    QCheckBox *c = child<QCheckBox>(b.fp, "outsgb2");
    QCOMPARE(c->text(), QStringLiteral("1C"));
    const QPoint box(6, c->height() / 2);
    QTest::mouseClick(c, Qt::LeftButton, {}, box);
    QVERIFY(c->isChecked());
    QVERIFY(b.waitForLine(QStringLiteral("UOUTP 4")));
    QTRY_COMPARE(b.sim.snapshot().userOutputs, 4);

    QTest::mouseClick(c, Qt::LeftButton, {}, box);
    QVERIFY(!c->isChecked());
    QVERIFY(b.waitForLine(QStringLiteral("UOUTP 0")));
    QTRY_COMPARE(b.sim.snapshot().userOutputs, 0);
    // What the supply reports never sets the output marks.
    QTest::qWait(300);
    QVERIFY(!c->isChecked());
}

// Stop pressed while the session is still carrying out Pause: the PAUSE the
// supply reports for Pause must not turn the waiting Stop into another Pause.
void TestSequencer::stopRightAfterPauseIsNotReplacedByTheReportedState()
{
    Bench b;
    QVERIFY(b.connect());
    b.click("seqrunb");
    QTRY_COMPARE_WITH_TIMEOUT(b.button("seqrunb")->text(), RunMarked, 5000);
    b.psu.RecvTimeoutMs = 2000;
    b.setDelay(200);
    b.sim.clearReceived();

    b.click("seqpauseb");
    // Pause is on the wire; its state query is still to come (answers take
    // 200 ms), so Stop waits in the slot meanwhile.
    QVERIFY(b.waitForLine(QStringLiteral("prog:sel:sta pause")));
    b.click("seqstopb");
    QVERIFY(b.waitForLine(QStringLiteral("prog:sel:sta stop"), 10000));
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.snapshot().seqState, QStringLiteral("STOP"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(b.button("seqstopb")->text(), StopMarked, 10000);
    const QStringList wire = b.wire();
    QCOMPARE(wire.count(QStringLiteral("prog:sel:sta pause")), 1);
}

// The session is held up by a slow answer: Run waits a second for it to take
// the output off, says so in the log, and follows it once it has.
void TestSequencer::outputOffNotTakenInTimeIsLoggedAndKept()
{
    Bench b;
    QVERIFY(b.connect());
    b.switchOutputOn();
    // The poll sent next is answered after 3 s: the session takes nothing
    // meanwhile, well past the second Run waits.
    b.psu.RecvTimeoutMs = 6000;
    b.setDelay(3000);
    b.sim.clearReceived();
    QVERIFY(b.waitForLine(QStringLiteral("meas:volt?")));

    b.click("seqrunb");
    QVERIFY2(b.log().contains(QLatin1String("has not taken the output off after 1000 ms; Run follows")), qPrintable(b.log()));
    b.setDelay(0);
    QTRY_COMPARE_WITH_TIMEOUT(b.sim.snapshot().seqState, QStringLiteral("RUN"), 10000);
    const QStringList wire = b.wire();
    const int off = lineWith(wire, QStringLiteral("output 0"));
    const int remote = lineWith(wire, QStringLiteral("syst:rem:cv:status seq"));
    QVERIFY2(off >= 0 && off < remote, qPrintable(wire.join(QLatin1Char('|'))));
    QVERIFY(!b.sim.snapshot().outputOn);
    QTRY_COMPARE(b.button("seqrunb")->text(), RunMarked);
}

QTEST_MAIN(TestSequencer)
#include "tst_sequencer.moc"
