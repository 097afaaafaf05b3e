#pragma once

#include <QString>

// Who may have the supply's output on, decided in one place. The window's
// handlers (the output button and menu item, S&TART/S&TOP/Restart, the
// output check's answer, the supply sequencer's Run and Stop, the session's
// identification and end) only report what happened; the decision says
// what the output wish becomes, whether the run timer stops, and what goes
// to the supply. Nothing but the operator and the run timer the operator
// started in this session switches the output on, and the operator's off
// always wins.

enum class OutputState {
    NoSession,      // no identified supply: the run timer cannot start
    Off,            // identified, the output wished off
    Operator,       // the operator switched it on
    OperatorCheck,  // the operator's on waits for the output check
    Timer,          // the run timer counts and holds the output on
    TimerCheck,     // the run timer counts; its on waits for the output check
};

enum class OutputEvent {
    SessionIdentified,  // the session identified its supply
    SessionEnded,       // Disconnect, a lost link, a failed session
    OperatorOn,         // Output button, menu item or Alt+U switched on
    OperatorOff,        // ... switched off
    TimerStart,         // S&TART or Restart
    TimerStop,          // S&TOP
    CheckPassed,        // the output check answered: passed
    CheckFailed,        // ... failed
    SequencerRun,       // the operator pressed the supply sequencer's Run
    SequencerStop,      // ... Stop
    SequencerRunning,   // the supply reports its sequencer running or paused
    SequencerStopped,   // the supply reports its sequencer stopped
    SupplyFoundOn,      // a session's first reading shows the output on
};

struct OutputDecision
{
    // False: the event was refused and changes nothing (note says why).
    bool accepted = true;
    // The output wish after the event (the toggle and OutputOn show it).
    bool outputOn = false;
    // Hand the wish (with the set-points) to the supply now.
    bool send = false;
    // Switch on through the output check instead of sending.
    bool runCheck = false;
    // The run timer starts (or restarts) / stops, as S&TART / S&TOP do.
    bool startTimer = false;
    bool stopTimer = false;
    // A line for the log and the status line; empty when there is nothing to say.
    QString note;
};

class OutputAuthority
{
public:
    // outputCheck: switching on goes through the output check first.
    OutputDecision handle(OutputEvent event, bool outputCheck);

    OutputState state() const { return m_state; }
    bool outputOn() const { return m_outputOn; }
    // The run timer counts (with or without its output check pending).
    bool timerCounting() const { return m_state == OutputState::Timer || m_state == OutputState::TimerCheck; }
    // The run timer's set-points may go to the supply (its check has passed).
    bool timerOwnsOutput() const { return m_state == OutputState::Timer; }
    bool sequencerRuns() const { return m_sequencerRuns; }

    // For tests: start from any state.
    void setState(OutputState state, bool sequencerRuns = false);

private:
    OutputState m_state = OutputState::NoSession;
    bool m_outputOn = false;
    bool m_sequencerRuns = false;
};

// Log and status texts of the decisions.
QString OutputStateName(OutputState state);
QString OutputEventName(OutputEvent event);
