#include "session/tclnttcpth.h"

#include "session/bridgehub.h"
#include "session/linkquality.h"
#include "session/sessionparse.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"

// The loop of an identified session: one request a pass, the polls at
// their times and the idle wait between them.

void TClntTcpTh::pollLoop()
{
    const qint64 start = TickMs();
    m_nextSecond = start + 1000;
    m_lastPoll = start;
    m_nextCycleReport = 0;
    m_pulsating = false;

    while (!isInterruptionRequested()) {
        const FetchedRequest request = m_psu.FetchRequest();
        if (m_psu.ResetRunSeconds.exchange(false))
            m_psu.Work.RunSeconds = 0;
        {
            // S&TART and S&TOP count from the pass they reach, not from the
            // next poll: with measuring off no poll may come.
            QMutexLocker lock(&m_psu.PsuLock);
            m_psu.WorkControl.Counting = m_psu.Control.Counting;
        }
        if (TickMs() >= m_nextSecond) {
            if (m_psu.WorkControl.Counting)
                ++m_psu.Work.RunSeconds;
            m_nextSecond += 1000;
        }
        m_polled = false;
        carryOut(request);
        serveBridge();
        if (!m_pending.isEmpty()) {
            QString line;
            line.swap(m_pending);
            log(line);
        }
        // The passes up to the next poll would only idle.
        if (m_polled)
            idleUntilPoll();
    }
    postMeasured();
}

// Sleeps through the idle passes (IdleSleepMs each) up to the one that polls,
// so the polls keep their times; a window's request or stop() ends the sleep
// at once, and the main thread is not called for every idle pass.
void TClntTcpTh::idleUntilPoll()
{
    const qint64 period = m_psu.PollPeriodMs.load();
    const qint64 elapsed = TickMs() - m_lastPoll;
    if (elapsed > period)
        return;
    const qint64 idle = qMax(0, m_psu.IdleSleepMs.load());
    // A script's line waits for the next pass, not for the next poll.
    if (m_bridge && m_bridge->HasLines(m_serial))
        return;
    const qint64 wait = idle == 0 ? 0 : ((period - elapsed) / idle + 1) * idle;
    // The polls held back go before a wait that would hold them too long.
    if (m_measuredOwed && TickMs() + wait >= m_measuredSince + MeasuredHoldMs)
        postMeasured();
    if (idle == 0)
        QThread::yieldCurrentThread();
    else
        m_psu.SessionWake.wait(static_cast<int>(wait));
}

void TClntTcpTh::pollStep()
{
    const qint64 now = TickMs();
    const qint64 elapsed = now - m_lastPoll;
    if (elapsed <= m_psu.PollPeriodMs.load()) {
        idleUntilPoll();
        return;
    }

    const bool odd = IsOddPhase(now);
    m_shownPattern = ShownPattern(m_shownPattern, odd, m_psu.WorkControl.Counting, m_psu.WorkUserOutputs.load(),
                                  m_psu.WorkControl.BlinkMask);
    m_psu.Work.UserOutputsShown = m_shownPattern;

    // What a script set shows on the panel with this poll's readings.
    if (m_setpointsOwed)
        readSupplySetpoints();
    if (m_quality)
        m_quality->PollSent();
    const QString answer = pollExchange(PollQuery(m_pulsating, odd));
    if (answer.isEmpty())
        return;
    if (m_quality)
        m_quality->PollAnswered(now);

    const PollFields f = ParsePollAnswer(answer);
    LiveBlock &w = m_psu.Work;
    w.WatchdogValue = f.WatchdogValue;
    w.MeasVolt = f.MeasVolt;
    w.MeasAmp = f.MeasAmp;
    w.StatRegA = f.StatRegA;
    w.StatRegB = f.StatRegB;
    w.UinpCond = f.UinpCond;

    const QString err = QString::number(m_link.LastErr) + QLatin1Char('\t');
    if (m_detail)
        m_pending = err + answer + QLatin1Char(' ')
                    + QString::asprintf("%.2f %.2f %d %d", f.MeasVolt, f.MeasAmp, f.UinpCond, 0);
    if (f.MeasVolt == NO_READING)
        log(err + QLatin1String("Voltage Error: [") + answer + QLatin1Char(']'));
    if (f.MeasAmp == NO_READING)
        log(err + QLatin1String("Current Error: [") + answer + QLatin1Char(']'));

    m_psu.SyncState();
    postFront(FP_MEASURED, qintptr(elapsed));
    m_lastPoll = now;
    m_polled = true;
    if (now > m_nextCycleReport) {
        if (elapsed > 1)
            postFront(FP_CYCLE, qintptr(elapsed));
        m_nextCycleReport = now + 190;
    }
}
