#include "shell/psustate.h"

void PsuState::SyncState()
{
    QMutexLocker lock(&PsuLock);
    // A restart asked for since this pass began: the run time it reset on
    // the windows' side is not published again from the older count.
    if (ResetRunSeconds.exchange(false))
        Work.RunSeconds = 0;
    Live = Work;
    WorkControl = Control;
    WorkUserOutputs.store(Control.UserOutputs, std::memory_order_relaxed);
}

FetchedRequest PsuState::FetchRequest(const std::function<bool()> &abandon)
{
    // Nothing written since the last fetch and the idle code in place: the
    // hand-over would return that code and leave it, so the main thread is
    // spared the call (at every poll in fast mode). A write just after this
    // check wakes the session's next wait, and the next pass takes it.
    const int idle = MeasureOff ? REQ_IDLE : REQ_POLL;
    if (!ReqCode.written() && ReqCode == idle)
        return {idle, QString()};

    FetchedRequest r;
    const bool ran = RunOnMainThread(
        [&] {
            QMutexLocker lock(&PsuLock);
            r.code = ReqCode;
            r.text = ReqText;
            r.seqAction = SeqState.load();
            ReqCode.reset(MeasureOff ? REQ_IDLE : REQ_POLL);
        },
        abandon);
    if (!ran)
        return {REQ_IDLE, QString()};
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
