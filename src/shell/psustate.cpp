#include "shell/psustate.h"

PsuState::PsuState()
{
    Measured.reserve(MeasuredRoom);
}

void PsuState::SyncState()
{
    QMutexLocker lock(&PsuLock);
    // A restart asked for since this pass began: the run time it reset on
    // the windows' side is not published again from the older count.
    if (ResetRunSeconds.exchange(false))
        Work.RunSeconds = 0;
    Live = Work;
    if (FrontPanelWnd.load() != 0) {
        if (Measured.size() >= MeasuredKept)
            Measured.removeFirst();
        Measured.append(Work);
    }
    WorkControl = Control;
    WorkUserOutputs.store(Control.UserOutputs, std::memory_order_relaxed);
}

void PsuState::Request(int code, const QString &text)
{
    QMutexLocker lock(&PsuLock);
    ReqText = text;
    ReqCode = code;
}

void PsuState::RequestSequencer(qint32 action)
{
    QMutexLocker lock(&PsuLock);
    SeqState.store(action);
    ReqCode = REQ_SEQUENCER;
}

FetchedRequest PsuState::FetchRequest()
{
    // Nothing written since the last fetch and the idle code in place:
    // nothing to take (at every poll in fast mode). A write just after this
    // check wakes the session's next wait, and the next pass takes it.
    const int idle = MeasureOff ? REQ_IDLE : REQ_POLL;
    if (!ReqCode.written() && ReqCode == idle)
        return {idle, QString()};

    // Text and action are written with their code under the lock, so they
    // belong to the code taken.
    FetchedRequest r;
    QMutexLocker lock(&PsuLock);
    r.code = ReqCode.take(idle);
    r.text = ReqText;
    r.seqAction = SeqState.load();
    return r;
}

void PsuState::AddLog(const QString &line, const std::function<bool()> &abandon)
{
    if (line == QLatin1String(";"))
        return;
    RunOnMainThread(
        [&] {
            if (!LogPending.isEmpty())
                LogPending += QLatin1String("\r\n");
            LogPending += line;
            SendMessage(CommWnd, WM_COMMLINK, CL_LOG, 0);
        },
        abandon);
}

QString PsuState::idnText() const
{
    QMutexLocker lock(&PsuLock);
    return IdnText;
}

QString PsuState::pudText() const
{
    QMutexLocker lock(&PsuLock);
    return PudText;
}

QString PsuState::checkFailed() const
{
    QMutexLocker lock(&PsuLock);
    return CheckFailed;
}

QString PsuState::progCatalog() const
{
    QMutexLocker lock(&PsuLock);
    return ProgCatalog;
}

QString PsuState::progSelName() const
{
    QMutexLocker lock(&PsuLock);
    return ProgSelName;
}

void PsuState::TakeMeasured(QList<LiveBlock> &into)
{
    // Emptied and given its room here, outside the lock; under it the list
    // only changes places with the queue.
    into.clear();
    into.reserve(MeasuredRoom);
    QMutexLocker lock(&PsuLock);
    if (Measured.isEmpty())
        into.append(Live);
    else
        into.swap(Measured);
}

LiveBlock PsuState::live() const
{
    QMutexLocker lock(&PsuLock);
    return Live;
}

void RequestWake::notify()
{
    QMutexLocker lock(&m_mutex);
    m_pending = true;
    m_woken.wakeAll();
}

bool RequestWake::wait(int ms)
{
    QMutexLocker lock(&m_mutex);
    const QDeadlineTimer deadline(qMax(ms, 0), Qt::PreciseTimer);
    while (!m_pending && !deadline.hasExpired()) {
        if (!m_woken.wait(&m_mutex, deadline))
            break;
    }
    const bool woken = m_pending;
    m_pending = false;
    return woken;
}
