/*
 * Maps a reported sequencer state to the look of the buttons and to the action a click asks for,
 * and waits for the request slot to come free. Nothing is remembered between calls: the result
 * follows from the arguments alone, except in the wait, which watches the slot while other event
 * handlers run.
 */
#include "frontpanel/sequencerstate.h"

#include "shell/helpers.h"
#include "shell/psustate.h"

namespace {

const QString RunCaption = QStringLiteral("&Run");
const QString PauseCaption = QStringLiteral("&Pause");
const QString StopCaption = QStringLiteral("S&top");

} // namespace

SequencerLook SequencerLookFor(qint32 shownState)
{
    SequencerLook look;
    look.runCaption = RunCaption;
    look.pauseCaption = PauseCaption;
    look.stopCaption = StopCaption;
    // What a case does not set stays empty and leaves that button alone: SEQ_PAUSE says nothing
    // about Pause itself, and SEQ_NONE changes no enabling.
    switch (shownState) {
    case SEQ_NONE:
        look.frame = SequencerFrame::Hidden;
        break;
    case SEQ_STOP:
        look.frame = SequencerFrame::Stop;
        look.stopCaption = QStringLiteral("\u25A0 ") + StopCaption;
        look.runEnabled = true;
        look.pauseEnabled = false;
        look.stopEnabled = false;
        break;
    case SEQ_PAUSE:
        look.frame = SequencerFrame::Pause;
        look.pauseCaption = QStringLiteral("\u25CB ") + PauseCaption;
        look.runEnabled = true;
        look.stopEnabled = true;
        break;
    case SEQ_RUN:
        look.frame = SequencerFrame::Run;
        look.runCaption = QStringLiteral("\u25CF ") + RunCaption;
        look.runEnabled = false;
        look.pauseEnabled = true;
        look.stopEnabled = true;
        break;
    default:
        look.frame = SequencerFrame::Keep;
        break;
    }
    return look;
}

int PauseAction(qint32 shownState)
{
    return shownState == SEQ_PAUSE ? SEQ_CONTINUE : SEQ_PAUSE;
}

qint32 ToggledUserOutputs(qint32 outputs, int item)
{
    // The range check also keeps the shift valid. With outputs 5 (binary 101), item 1 gives 7, and
    // a second click gives 5 again.
    if (item < 0 || item > 7)
        return outputs;
    return outputs ^ (qint32(1) << item);
}

bool WaitUntilRequestTaken(const PsuState &psu, int timeoutMs)
{
    // Fixed once before the loop, so time spent in event handlers counts against the timeout too.
    const qint64 deadline = TickMs() + timeoutMs;
    // The session takes a request through a hand-over that runs in this
    // thread's event loop, so the loop must keep running while we wait.
    while (psu.ReqCode.written()) {
        const qint64 left = deadline - TickMs();
        // The slot is looked at before the clock, so a request already taken returns true even
        // with a timeout of 0.
        if (left <= 0)
            return false;
        // Slices of at most 5 ms notice the hand-over soon; with 3 ms left the slice is 3.
        PumpDelay(quint32(qMin<qint64>(left, 5)));
    }
    return true;
}

QString SequencerActionName(int action)
{
    switch (action) {
    case SEQ_STOP:
        return QStringLiteral("Stop");
    case SEQ_PAUSE:
        return QStringLiteral("Pause");
    case SEQ_RUN:
        return QStringLiteral("Run");
    case SEQ_CONTINUE:
        return QStringLiteral("Continue");
    default:
        return QString::number(action);
    }
}
