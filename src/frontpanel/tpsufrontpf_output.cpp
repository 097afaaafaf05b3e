#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/setpointrules.h"
#include "session/tpsucomf.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QSignalBlocker>

// The output: the operator's wish (toggle, menu item, Alt+U) reported to the
// output authority, its decision shown and handed on as a request.

OutputDecision TPsuFrontpF::reportOutput(OutputEvent event)
{
    // Requests reach the supply from the moment the session is connected,
    // which can be a moment before its FP_IDENTIFIED is handled here.
    if (m_output.state() == OutputState::NoSession && event != OutputEvent::SessionEnded && m_linkState == 1
        && m_psu.Connected.load())
        m_output.handle(OutputEvent::SessionIdentified, false);
    const OutputDecision d = m_output.handle(event, m_psu.OutputCheck.load());
    if (!d.note.isEmpty())
        ui->frontstb->showMessage(QLatin1Char(' ') + d.note);
    if (!d.accepted)
        return d;
    if (d.startTimer || d.stopTimer) {
        {
            QMutexLocker lock(&m_psu.PsuLock);
            m_psu.Control.Counting = m_output.timerCounting();
        }
        // The session counts run seconds by this flag, also between polls.
        m_psu.SessionWake.notify();
        SeqStartTime = QDateTime::currentDateTime();
        if (!m_output.timerCounting())
            m_curveSent.reset();
    }
    {
        // The decision is shown here; its requests are the caller's.
        const QSignalBlocker block(ui->output);
        ui->output->setChecked(d.outputOn);
    }
    m_psu.OutputOn = d.outputOn;
    showTimerLock(m_output.timerCounting());
    return d;
}

void TPsuFrontpF::sendOutputWish(const OutputDecision &d)
{
    if (d.runCheck)
        send(CL_OUTPUT_CHECK);
    else if (d.send)
        send(OutputRequestCode(d.outputOn, false, m_psu.live().StatRegB));
}

void TPsuFrontpF::readOutputToggle()
{
    // Polls are posted after the identification, so this reading is the
    // supply's own; a link got back may find the output still on.
    if (!m_live || !m_outputToggleUnread)
        return;
    m_outputToggleUnread = false;
    if (m_psu.live().StatRegA & RegAOutputOnBit)
        reportOutput(OutputEvent::SupplyFoundOn);
}

// The toggle's own click, the menu item and Alt+U: the operator's wish.
// Switched off while the run timer counts, the timer stops.
void TPsuFrontpF::outputClick()
{
    const OutputDecision d =
        reportOutput(ui->output->isChecked() ? OutputEvent::OperatorOn : OutputEvent::OperatorOff);
    if (d.stopTimer) {
        RefreshSequence();
        if (m_comm)
            m_comm->AddLogLine(d.note);
    }
    sendOutputWish(d);
}

void TPsuFrontpF::OutputMNClick()
{
    // Inverting the toggle runs its own click handling, which sends the request.
    ui->output->toggle();
}

void TPsuFrontpF::RequestOutput()
{
    send(OutputRequestCode(m_psu.OutputOn, m_psu.OutputCheck && m_psu.OutputOn, m_psu.live().StatRegB));
}
