// Who may have the output on: every event in every state, as a table.
#include "frontpanel/outputauthority.h"

#include <QTest>

namespace {

using S = OutputState;
using E = OutputEvent;

// One expected transition: the state and event going in, then the state, output and side effects
// coming out. The effects are a list of their own because the next state does not imply them: in
// Timer, SequencerRun gives "s-", but SequencerRunning gives only "-", so the output counts as off
// without anything being sent.
struct Row
{
    S state;
    E event;
    S next;
    // Not derivable from the next state either: OperatorOn without a session stays in NoSession,
    // yet the output counts as on.
    bool on;
    // s: sent, c: output check, +: timer starts, -: timer stops, x: refused
    const char *effects;
};

// These two lists are kept by hand and drive the completeness check: 13 events times 6 states make
// 78 pairs. A new enumerator has to be added here as well, or its missing rows go unnoticed.
constexpr E AllEvents[] = {E::SessionIdentified, E::SessionEnded, E::OperatorOn,    E::OperatorOff,
                           E::TimerStart,        E::TimerStop,    E::CheckPassed,   E::CheckFailed,
                           E::SequencerRun,      E::SequencerStop, E::SequencerRunning, E::SequencerStopped,
                           E::SupplyFoundOn};
constexpr S AllStates[] = {S::NoSession, S::Off, S::Operator, S::OperatorCheck, S::Timer, S::TimerCheck};

// Output check off, the supply's sequencer stopped.
const Row Table[] = {
    {S::NoSession, E::SessionIdentified, S::Off, false, ""},
    {S::NoSession, E::SessionEnded, S::NoSession, false, ""},
    {S::NoSession, E::OperatorOn, S::NoSession, true, "s"},
    {S::NoSession, E::OperatorOff, S::NoSession, false, "s"},
    {S::NoSession, E::TimerStart, S::NoSession, false, "x"},
    {S::NoSession, E::TimerStop, S::NoSession, false, ""},
    {S::NoSession, E::CheckPassed, S::NoSession, false, ""},
    {S::NoSession, E::CheckFailed, S::NoSession, false, ""},
    {S::NoSession, E::SequencerRun, S::NoSession, false, "s"},
    {S::NoSession, E::SequencerStop, S::NoSession, false, "s"},
    {S::NoSession, E::SequencerRunning, S::NoSession, false, ""},
    {S::NoSession, E::SequencerStopped, S::NoSession, false, ""},
    {S::NoSession, E::SupplyFoundOn, S::NoSession, false, ""},

    {S::Off, E::SessionIdentified, S::Off, false, ""},
    {S::Off, E::SessionEnded, S::NoSession, false, ""},
    {S::Off, E::OperatorOn, S::Operator, true, "s"},
    {S::Off, E::OperatorOff, S::Off, false, "s"},
    {S::Off, E::TimerStart, S::Timer, true, "s+"},
    {S::Off, E::TimerStop, S::Off, false, ""},
    {S::Off, E::CheckPassed, S::Off, false, ""},
    {S::Off, E::CheckFailed, S::Off, false, ""},
    {S::Off, E::SequencerRun, S::Off, false, "s"},
    {S::Off, E::SequencerStop, S::Off, false, "s"},
    {S::Off, E::SequencerRunning, S::Off, false, ""},
    {S::Off, E::SequencerStopped, S::Off, false, ""},
    {S::Off, E::SupplyFoundOn, S::Operator, true, ""},

    {S::Operator, E::SessionIdentified, S::Operator, true, ""},
    {S::Operator, E::SessionEnded, S::NoSession, false, ""},
    {S::Operator, E::OperatorOn, S::Operator, true, "s"},
    {S::Operator, E::OperatorOff, S::Off, false, "s"},
    {S::Operator, E::TimerStart, S::Timer, true, "s+"},
    {S::Operator, E::TimerStop, S::Operator, true, ""},
    {S::Operator, E::CheckPassed, S::Operator, true, ""},
    {S::Operator, E::CheckFailed, S::Off, false, "s"},
    {S::Operator, E::SequencerRun, S::Off, false, "s"},
    {S::Operator, E::SequencerStop, S::Off, false, "s"},
    {S::Operator, E::SequencerRunning, S::Operator, true, ""},
    {S::Operator, E::SequencerStopped, S::Operator, true, ""},
    {S::Operator, E::SupplyFoundOn, S::Operator, true, ""},

    {S::OperatorCheck, E::SessionIdentified, S::OperatorCheck, true, ""},
    {S::OperatorCheck, E::SessionEnded, S::NoSession, false, ""},
    {S::OperatorCheck, E::OperatorOn, S::OperatorCheck, true, ""},
    {S::OperatorCheck, E::OperatorOff, S::Off, false, "s"},
    {S::OperatorCheck, E::TimerStart, S::TimerCheck, true, "+"},
    {S::OperatorCheck, E::TimerStop, S::OperatorCheck, true, ""},
    {S::OperatorCheck, E::CheckPassed, S::Operator, true, ""},
    {S::OperatorCheck, E::CheckFailed, S::Off, false, "s"},
    {S::OperatorCheck, E::SequencerRun, S::Off, false, "s"},
    {S::OperatorCheck, E::SequencerStop, S::Off, false, "s"},
    {S::OperatorCheck, E::SequencerRunning, S::OperatorCheck, true, ""},
    {S::OperatorCheck, E::SequencerStopped, S::OperatorCheck, true, ""},
    {S::OperatorCheck, E::SupplyFoundOn, S::OperatorCheck, true, ""},

    {S::Timer, E::SessionIdentified, S::Timer, true, ""},
    {S::Timer, E::SessionEnded, S::NoSession, false, "-"},
    {S::Timer, E::OperatorOn, S::Timer, true, ""},
    {S::Timer, E::OperatorOff, S::Off, false, "s-"},
    {S::Timer, E::TimerStart, S::Timer, true, "s+"},
    {S::Timer, E::TimerStop, S::Off, false, "s-"},
    {S::Timer, E::CheckPassed, S::Timer, true, ""},
    {S::Timer, E::CheckFailed, S::Off, false, "s-"},
    {S::Timer, E::SequencerRun, S::Off, false, "s-"},
    {S::Timer, E::SequencerStop, S::Off, false, "s-"},
    {S::Timer, E::SequencerRunning, S::Off, false, "-"},
    {S::Timer, E::SequencerStopped, S::Timer, true, ""},
    {S::Timer, E::SupplyFoundOn, S::Timer, true, ""},

    {S::TimerCheck, E::SessionIdentified, S::TimerCheck, true, ""},
    {S::TimerCheck, E::SessionEnded, S::NoSession, false, "-"},
    {S::TimerCheck, E::OperatorOn, S::TimerCheck, true, ""},
    {S::TimerCheck, E::OperatorOff, S::Off, false, "s-"},
    {S::TimerCheck, E::TimerStart, S::TimerCheck, true, "+"},
    {S::TimerCheck, E::TimerStop, S::Off, false, "s-"},
    {S::TimerCheck, E::CheckPassed, S::Timer, true, ""},
    {S::TimerCheck, E::CheckFailed, S::Off, false, "s-"},
    {S::TimerCheck, E::SequencerRun, S::Off, false, "s-"},
    {S::TimerCheck, E::SequencerStop, S::Off, false, "s-"},
    {S::TimerCheck, E::SequencerRunning, S::Off, false, "-"},
    {S::TimerCheck, E::SequencerStopped, S::TimerCheck, true, ""},
    {S::TimerCheck, E::SupplyFoundOn, S::TimerCheck, true, ""},
};

// Turns a decision into the letters used in the tables. The letters come in the fixed order s, c,
// +, -, x and are compared as one string, so a row must read "s+" and not "+s". An effect the row
// does not list shows up as an extra letter and fails the test.
QString effectsOf(const OutputDecision &d)
{
    QString s;
    if (d.send)
        s += QLatin1Char('s');
    if (d.runCheck)
        s += QLatin1Char('c');
    if (d.startTimer)
        s += QLatin1Char('+');
    if (d.stopTimer)
        s += QLatin1Char('-');
    // The one inverted flag: a decision is normally accepted, and only a refusal leaves a mark.
    if (!d.accepted)
        s += QLatin1Char('x');
    return s;
}

} // namespace

// QtTest needs the enums known as meta types to carry them as table columns. The macro specialises
// a Qt template, so it has to stand at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(OutputState)
Q_DECLARE_METATYPE(OutputEvent)

class TestOutputAuthority : public QObject
{
    Q_OBJECT
private slots:
    void tableIsComplete();
    void everyEventInEveryState_data();
    void everyEventInEveryState();
    void withOutputCheckOrSequencer_data();
    void withOutputCheckOrSequencer();
    void stoppedTimerSaysWhy();
};

// Requires exactly one row per pair. A count of 0 is a forgotten case; 2 or more means duplicate
// rows, which could contradict each other. It stops at the first bad pair and names it, so further
// gaps appear only after that one is filled.
void TestOutputAuthority::tableIsComplete()
{
    for (S s : AllStates) {
        for (E e : AllEvents) {
            int found = 0;
            for (const Row &r : Table)
                found += r.state == s && r.event == e ? 1 : 0;
            QVERIFY2(found == 1, qPrintable(OutputStateName(s) + QLatin1String(" / ") + OutputEventName(e)));
        }
    }
}

// Each table entry becomes a test row named "state / event", so a failure points at the entry and
// a single case can be run by that name.
void TestOutputAuthority::everyEventInEveryState_data()
{
    QTest::addColumn<OutputState>("state");
    QTest::addColumn<OutputEvent>("event");
    QTest::addColumn<OutputState>("next");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("effects");
    for (const Row &r : Table)
        QTest::newRow(qPrintable(OutputStateName(r.state) + QLatin1String(" / ") + OutputEventName(r.event)))
            << r.state << r.event << r.next << r.on << QString::fromLatin1(r.effects);
}

// The authority is put straight into the row's state instead of being led there by events, so no
// row depends on another.
void TestOutputAuthority::everyEventInEveryState()
{
    QFETCH(OutputState, state);
    QFETCH(OutputEvent, event);
    QFETCH(OutputState, next);
    QFETCH(bool, on);
    QFETCH(QString, effects);
    OutputAuthority a;
    a.setState(state);
    // The second argument is the output check setting. Being false here, no row of the big table
    // may hold a "c"; the rows with the check are in the next test.
    const OutputDecision d = a.handle(event, false);
    // Names are compared instead of the enum values, so a failure message is readable.
    QCOMPARE(OutputStateName(a.state()), OutputStateName(next));
    // The decision returned and the authority's own answer must agree, as callers can use either.
    QCOMPARE(d.outputOn, on);
    QCOMPARE(a.outputOn(), on);
    QCOMPARE(effectsOf(d), effects);
    // The run timer counts exactly in its two states.
    QCOMPARE(a.timerCounting(), next == S::Timer || next == S::TimerCheck);
}

// Only what differs from the big table: the output check switched on, and the supply's sequencer
// running. Every row is handled with the check on, also those about the sequencer.
void TestOutputAuthority::withOutputCheckOrSequencer_data()
{
    QTest::addColumn<OutputState>("state");
    QTest::addColumn<bool>("sequencerRuns");
    QTest::addColumn<OutputEvent>("event");
    QTest::addColumn<OutputState>("next");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("effects");
    QTest::addColumn<bool>("sequencerAfter");
    // Output check on:
    QTest::newRow("check: operator on") << S::Off << false << E::OperatorOn << S::OperatorCheck << true << "c" << false;
    // Even without a session the check takes the place of the direct send: "c" where the big table
    // has "s".
    QTest::newRow("check: on without session") << S::NoSession << false << E::OperatorOn << S::NoSession << true
                                               << "c" << false;
    // From Off, the start has to pass the check first, hence TimerCheck. The timer starts at once
    // all the same, without waiting for CheckPassed.
    QTest::newRow("check: start") << S::Off << false << E::TimerStart << S::TimerCheck << true << "c+" << false;
    // The output is on already, so the check is skipped and the timer state is entered directly,
    // as in the restart below.
    QTest::newRow("check: start with output on") << S::Operator << false << E::TimerStart << S::Timer << true
                                                 << "s+" << false;
    QTest::newRow("check: restart") << S::Timer << false << E::TimerStart << S::Timer << true << "s+" << false;
    // The supply's sequencer runs:
    QTest::newRow("seq: start refused") << S::Off << true << E::TimerStart << S::Off << false << "x" << true;
    // A running sequencer blocks only the run timer; the operator may still switch the output on.
    QTest::newRow("seq: operator on") << S::Off << true << E::OperatorOn << S::OperatorCheck << true << "c" << true;
    QTest::newRow("seq: stopped, start") << S::Off << true << E::SequencerStopped << S::Off << false << "" << false;
    // Pressing stop clears the sequencer flag at once, without waiting for SequencerStopped.
    // Pressing run, in the last row, likewise sets it at once, so a start right after it would
    // already find the flag set.
    QTest::newRow("seq: stop pressed") << S::Off << true << E::SequencerStop << S::Off << false << "s" << false;
    // The flag belongs to the session: once that ends, a sequencer seen earlier no longer counts
    // as running.
    QTest::newRow("seq: session ends") << S::Off << true << E::SessionEnded << S::NoSession << false << "" << false;
    QTest::newRow("seq: run pressed") << S::Timer << false << E::SequencerRun << S::Off << false << "s-" << true;
}

void TestOutputAuthority::withOutputCheckOrSequencer()
{
    QFETCH(OutputState, state);
    QFETCH(bool, sequencerRuns);
    QFETCH(OutputEvent, event);
    QFETCH(OutputState, next);
    QFETCH(bool, on);
    QFETCH(QString, effects);
    QFETCH(bool, sequencerAfter);
    OutputAuthority a;
    // The sequencer flag is set along with the state because it is kept beside it: Off, for
    // example, occurs with and without a running sequencer.
    a.setState(state, sequencerRuns);
    const OutputDecision d = a.handle(event, true);
    QCOMPARE(OutputStateName(a.state()), OutputStateName(next));
    QCOMPARE(d.outputOn, on);
    QCOMPARE(effectsOf(d), effects);
    QCOMPARE(a.sequencerRuns(), sequencerAfter);
    // A refusal has to tell the operator why. Of these rows, only the refused start gets here.
    if (!d.accepted)
        QVERIFY(!d.note.isEmpty());
}

void TestOutputAuthority::stoppedTimerSaysWhy()
{
    for (const Row &r : Table) {
        // A new authority per row, so that the note can come only from this event.
        OutputAuthority a;
        a.setState(r.state);
        const OutputDecision d = a.handle(r.event, false);
        // Every stop the operator did not ask for with S&TOP is explained.
        if (d.stopTimer && r.event != E::TimerStop)
            QVERIFY2(d.note.startsWith(QLatin1String("Run timer stopped: ")), qPrintable(d.note));
    }
    // No state is set here: a new authority must refuse START by itself, and with this exact text,
    // since no supply has been identified yet.
    OutputAuthority a;
    QCOMPARE(a.handle(E::TimerStart, false).note, QStringLiteral("The run timer starts once the supply is identified"));
}

// The class with Q_OBJECT is defined in this source file, so moc's output has to be included after
// it; without that include the test does not link.
QTEST_MAIN(TestOutputAuthority)
#include "tst_outputauthority.moc"
