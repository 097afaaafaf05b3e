#include "frontpanel/outputauthority.h"

namespace {

bool counts(OutputState s)
{
    return s == OutputState::Timer || s == OutputState::TimerCheck;
}

} // namespace

void OutputAuthority::setState(OutputState state, bool sequencerRuns)
{
    m_state = state;
    m_outputOn = state != OutputState::NoSession && state != OutputState::Off;
    m_sequencerRuns = sequencerRuns;
}

OutputDecision OutputAuthority::handle(OutputEvent event, bool outputCheck)
{
    using S = OutputState;
    OutputDecision d;
    const S was = m_state;
    const bool counting = counts(was);
    // The output wish switched off, sent, and the run timer stopped when it counts.
    const auto off = [&](S next, const QString &why) {
        m_state = next;
        m_outputOn = false;
        d.send = true;
        if (counting) {
            d.stopTimer = true;
            d.note = QStringLiteral("Run timer stopped: ") + why;
        }
    };

    switch (event) {
    case OutputEvent::SessionIdentified:
        // A wish from before the identification never reached the supply:
        // the panel shows the output off, as the supply has it.
        if (was == S::NoSession) {
            m_state = S::Off;
            m_outputOn = false;
        }
        break;
    case OutputEvent::SessionEnded:
        // The session's end switched the output off; nothing is sent.
        m_state = S::NoSession;
        m_outputOn = false;
        m_sequencerRuns = false;
        if (counting) {
            d.stopTimer = true;
            d.note = QStringLiteral("Run timer stopped: the session ended");
        }
        break;
    case OutputEvent::OperatorOn:
        if (m_outputOn) {
            d.send = was == S::Operator;  // the request once more, as a toggle would
            break;
        }
        m_outputOn = true;
        // Nothing reaches a supply that is not identified; its
        // identification shows the output off again.
        if (was != S::NoSession)
            m_state = outputCheck ? S::OperatorCheck : S::Operator;
        d.runCheck = outputCheck;
        d.send = !outputCheck;
        break;
    case OutputEvent::OperatorOff:
        off(was == S::NoSession ? S::NoSession : S::Off, QStringLiteral("the output was switched off"));
        break;
    case OutputEvent::TimerStart:
        if (was == S::NoSession) {
            d.accepted = false;
            d.note = QStringLiteral("The run timer starts once the supply is identified");
            break;
        }
        if (m_sequencerRuns) {
            d.accepted = false;
            d.note = QStringLiteral("The run timer does not start while the supply's sequencer runs: Stop it first");
            break;
        }
        d.startTimer = true;
        m_outputOn = true;
        if (was == S::TimerCheck || was == S::OperatorCheck) {
            // The check under way decides; its pass sends the set-points.
            m_state = S::TimerCheck;
        } else if (was == S::Timer || was == S::Operator || !outputCheck) {
            // An output that is on already is not checked again.
            m_state = S::Timer;
            d.send = true;
        } else {
            m_state = S::TimerCheck;
            d.runCheck = true;
        }
        break;
    case OutputEvent::TimerStop:
        if (!counting)
            break;
        m_state = S::Off;
        m_outputOn = false;
        d.send = true;
        d.stopTimer = true;
        break;
    case OutputEvent::CheckPassed:
        // The session sends the wish itself once the check passed.
        if (was == S::OperatorCheck)
            m_state = S::Operator;
        else if (was == S::TimerCheck)
            m_state = S::Timer;
        break;
    case OutputEvent::CheckFailed:
        // A failed check leaves the output off, whoever asked.
        if (m_outputOn)
            off(was == S::NoSession ? S::NoSession : S::Off, QStringLiteral("the output check failed"));
        break;
    case OutputEvent::SequencerRun:
    case OutputEvent::SequencerStop:
        // The output goes off before the supply's sequencer acts, and the
        // run timer leaves the supply to it.
        m_sequencerRuns = event == OutputEvent::SequencerRun;
        off(was == S::NoSession ? S::NoSession : S::Off, QStringLiteral("the supply's sequencer takes over"));
        break;
    case OutputEvent::SequencerRunning:
        // Started at the supply while the run timer counts: the timer stops
        // sending set-points and leaves the output to the sequencer.
        m_sequencerRuns = true;
        if (counting) {
            m_state = S::Off;
            m_outputOn = false;
            d.stopTimer = true;
            d.note = QStringLiteral("Run timer stopped: the supply's sequencer runs");
        }
        break;
    case OutputEvent::SequencerStopped:
        m_sequencerRuns = false;
        break;
    case OutputEvent::SupplyFoundOn:
        // A link got back, or the connect's own commands, left the output
        // on: the toggle shows it, so its next press switches it off.
        // Nothing is sent; a wish of the operator's already made stays.
        if (was == S::Off) {
            m_state = S::Operator;
            m_outputOn = true;
        }
        break;
    }
    d.outputOn = m_outputOn;
    return d;
}

QString OutputStateName(OutputState state)
{
    switch (state) {
    case OutputState::NoSession: return QStringLiteral("no session");
    case OutputState::Off: return QStringLiteral("off");
    case OutputState::Operator: return QStringLiteral("operator");
    case OutputState::OperatorCheck: return QStringLiteral("operator, checking");
    case OutputState::Timer: return QStringLiteral("run timer");
    case OutputState::TimerCheck: return QStringLiteral("run timer, checking");
    }
    return {};
}

QString OutputEventName(OutputEvent event)
{
    switch (event) {
    case OutputEvent::SessionIdentified: return QStringLiteral("identified");
    case OutputEvent::SessionEnded: return QStringLiteral("session ended");
    case OutputEvent::OperatorOn: return QStringLiteral("operator on");
    case OutputEvent::OperatorOff: return QStringLiteral("operator off");
    case OutputEvent::TimerStart: return QStringLiteral("timer start");
    case OutputEvent::TimerStop: return QStringLiteral("timer stop");
    case OutputEvent::CheckPassed: return QStringLiteral("check passed");
    case OutputEvent::CheckFailed: return QStringLiteral("check failed");
    case OutputEvent::SequencerRun: return QStringLiteral("sequencer run");
    case OutputEvent::SequencerStop: return QStringLiteral("sequencer stop");
    case OutputEvent::SequencerRunning: return QStringLiteral("sequencer running");
    case OutputEvent::SequencerStopped: return QStringLiteral("sequencer stopped");
    case OutputEvent::SupplyFoundOn: return QStringLiteral("supply found on");
    }
    return {};
}
