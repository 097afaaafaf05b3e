#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/sequencerstate.h"
#include "session/tpsucomf.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QTimer>

// The supply's own sequencer (program choice, Run, Pause, Stop, Trigger)
// and its user outputs, on the Manual page.

namespace {

// How long Run and Stop wait for the session to take the output off before
// the sequencer request would have to share the slot with it.
constexpr int OutputOffHandOverMs = 1000;

} // namespace

void TPsuFrontpF::connectSequencerControls()
{
    // Only the operator's choice counts; filling the list does not.
    connect(ui->SeqCB, &QComboBox::activated, this, &TPsuFrontpF::SeqCBChange);
    connect(ui->seqrunb, &QPushButton::clicked, this, &TPsuFrontpF::seqrunbClick);
    connect(ui->seqpauseb, &QPushButton::clicked, this, &TPsuFrontpF::seqpausebClick);
    connect(ui->seqstopb, &QPushButton::clicked, this, &TPsuFrontpF::seqstopbClick);
    connect(ui->trigb, &QPushButton::clicked, this, &TPsuFrontpF::trigbClick);
    for (int n = 0; n < 8; ++n)
        connect(m_ioItems[n], &QCheckBox::clicked, this, [this, n] { outsgbItemClick(n); });

    m_seqRetry = new QTimer(this);
    m_seqRetry->setInterval(20);
    connect(m_seqRetry, &QTimer::timeout, this, &TPsuFrontpF::sendWaitingSequencer);
}

void TPsuFrontpF::SeqCBChange()
{
    if (ui->seqrunb->isEnabled()) {
        {
            QMutexLocker lock(&m_psu.PsuLock);
            m_psu.ProgSelName = ui->SeqCB->currentText();
        }
        send(CL_SELECT_PROGRAM, 1);
        return;
    }
    // The supply refuses another program while one runs: show its own again.
    fillProgramList();
}

void TPsuFrontpF::seqrunbClick()
{
    switchOutputOffFirst(OutputEvent::SequencerRun);
    handOnSequencer(SEQ_RUN, true);
}

void TPsuFrontpF::seqpausebClick()
{
    handOnSequencer(PauseAction(m_psu.SeqStateShown.load()), false);
}

void TPsuFrontpF::seqstopbClick()
{
    switchOutputOffFirst(OutputEvent::SequencerStop);
    handOnSequencer(SEQ_STOP, true);
}

void TPsuFrontpF::trigbClick()
{
    send(CL_TRIGGER, 1);
}

void TPsuFrontpF::outsgbItemClick(int index)
{
    {
        QMutexLocker lock(&m_psu.PsuLock);
        m_psu.Control.UserOutputs = ToggledUserOutputs(m_psu.Control.UserOutputs, index);
    }
    send(CL_USER_OUTPUTS);
}

// The output goes off before the sequencer acts, and a counting run timer
// stops first: the supply's sequencer and the run timer never drive the
// supply together.
void TPsuFrontpF::switchOutputOffFirst(OutputEvent sequencerEvent)
{
    const bool wasOn = m_psu.OutputOn;
    const OutputDecision d = reportOutput(sequencerEvent);
    if (d.stopTimer) {
        RefreshSequence();
        if (m_comm)
            m_comm->AddLogLine(d.note);
    }
    // An output that was off is not asked off again.
    if (wasOn)
        sendOutputWish(d);
}

// Requests share one slot, so a sequencer request written straight after the
// output off would replace it before the session took it, and a supply would
// start a program with its output still on. Run and Stop therefore wait for
// the session to take what is in the slot; when it does not within a second
// the action is logged and handed on as soon as it has.
void TPsuFrontpF::handOnSequencer(int action, bool afterOutputOff)
{
    m_seqAction = action;
    // A hand-over is already waiting: it sends the newest action.
    if (m_seqWaiting || m_seqRetry->isActive())
        return;
    if (afterOutputOff && m_linkState == 1 && m_psu.ReqCode.written()) {
        m_seqWaiting = true;
        const bool taken = WaitUntilRequestTaken(m_psu, OutputOffHandOverMs);
        m_seqWaiting = false;
        if (!taken) {
            m_psu.AddLog(QStringLiteral("Sequencer: the session has not taken the output off after %1 ms; %2 follows "
                                        "once it has")
                             .arg(OutputOffHandOverMs)
                             .arg(SequencerActionName(*m_seqAction)));
            m_seqRetry->start();
            return;
        }
    }
    const int next = *m_seqAction;
    m_seqAction.reset();
    send(CL_SEQUENCER, next);
}

void TPsuFrontpF::sendWaitingSequencer()
{
    if (!m_seqAction) {
        m_seqRetry->stop();
        return;
    }
    if (m_linkState != 1) {
        m_psu.AddLog(QStringLiteral("Sequencer: %1 dropped, the session has ended")
                         .arg(SequencerActionName(*m_seqAction)));
        m_seqAction.reset();
        m_seqRetry->stop();
        return;
    }
    if (m_psu.ReqCode.written())
        return;
    m_seqRetry->stop();
    const int next = *m_seqAction;
    m_seqAction.reset();
    send(CL_SEQUENCER, next);
}

void TPsuFrontpF::ShowSequencerState()
{
    const SequencerLook look = SequencerLookFor(m_psu.SeqStateShown.load());
    const QPushButton *run = ui->seqrunb;
    QWidget *frame = ui->seqbpan;
    frame->setVisible(true);
    frame->resize(run->width() + 4, run->height() + 4);
    const int top = run->y() - 2;
    switch (look.frame) {
    case SequencerFrame::Hidden:
        frame->setVisible(false);
        break;
    case SequencerFrame::Keep:
        frame->move(frame->x(), top);
        break;
    case SequencerFrame::Run:
        frame->move(ui->seqrunb->x() - 2, top);
        break;
    case SequencerFrame::Pause:
        frame->move(ui->seqpauseb->x() - 2, top);
        break;
    case SequencerFrame::Stop:
        frame->move(ui->seqstopb->x() - 2, top);
        break;
    }
    ui->seqrunb->setText(look.runCaption);
    ui->seqpauseb->setText(look.pauseCaption);
    ui->seqstopb->setText(look.stopCaption);
    if (look.runEnabled)
        ui->seqrunb->setEnabled(*look.runEnabled);
    if (look.pauseEnabled)
        ui->seqpauseb->setEnabled(*look.pauseEnabled);
    if (look.stopEnabled)
        ui->seqstopb->setEnabled(*look.stopEnabled);
}

QStringList TPsuFrontpF::fillProgramList()
{
    QString catalog = m_psu.progCatalog();
    catalog.remove(QLatin1Char('\r'));
    QStringList names = catalog.split(QLatin1Char('\n'));
    if (!names.isEmpty() && names.last().isEmpty())
        names.removeLast();
    const QSignalBlocker block(ui->SeqCB);
    ui->SeqCB->clear();
    ui->SeqCB->addItems(names);
    ui->SeqCB->setCurrentIndex(ui->SeqCB->findText(m_psu.progSelName()));
    return names;
}
