#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class PsuState;

// The supply's sequencer controls and user outputs, apart from the widgets:
// what Run, Pause and Stop show for a reported state, which action each
// button asks for, and the hand-over that keeps the output-off request ahead
// of the sequencer request in the single request slot.

// Where the lime frame goes: behind one of the three buttons, hidden, or
// left where it is.
enum class SequencerFrame { Hidden, Keep, Run, Pause, Stop };

// The buttons' look for one reported state. An enabling left empty keeps
// the button as it is.
struct SequencerLook
{
    SequencerFrame frame = SequencerFrame::Keep;
    QString runCaption;
    QString pauseCaption;
    QString stopCaption;
    std::optional<bool> runEnabled;
    std::optional<bool> pauseEnabled;
    std::optional<bool> stopEnabled;
};

// The look for SeqStateShown: the current state's button gets its mark
// ("■ ", "○ " or "● ") in front of its caption, the others plain captions.
// A value that is not a state leaves frame and enabling alone.
SequencerLook SequencerLookFor(qint32 shownState);

// Pause continues a paused program and pauses anything else.
int PauseAction(qint32 shownState);

// The user-output pattern after item n (0..7) was clicked.
qint32 ToggledUserOutputs(qint32 outputs, int item);

// Lets the event loop run until the session has taken the request in the
// slot (ReqCode no longer marked written) or timeoutMs has passed; true
// when it was taken.
bool WaitUntilRequestTaken(const PsuState &psu, int timeoutMs);

// "Run", "Pause", "Continue" or "Stop", for log lines.
QString SequencerActionName(int action);
