#include "session/tclnttcpth.h"

#include "session/bridgehub.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"

// How a session ends: the end sequence, a lost link, and the hand-overs
// it gives up while stopping.

void TClntTcpTh::endSequence()
{
    m_endDeadline = TickMs() + EndLogWaitMs;
    m_psu.Connected = false;
    log(QStringLiteral("Ending..."));
    // A connection that was never made, or dropped after a cut line, takes nothing more.
    if (!m_link.IsOpen())
        return;
    takeLateAnswer(0);
    m_link.SendCmd(QStringLiteral("output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?"));
    QThread::msleep(10);
    m_link.SendCmd(QStringLiteral("SYST:COM:WAT STOP"));
    const QString answer = m_link.RecvAnswer();
    log(QString::number(m_link.LastErr) + QLatin1Char('\t') + answer);
    QThread::msleep(5);
    m_link.Close();
}

// A thread asked to stop gives up waiting for a main thread that may not be
// handling events; while ending it still waits a little, so its last lines
// reach the log.
bool TClntTcpTh::abandonHandOver() const
{
    if (!isInterruptionRequested())
        return false;
    return m_endDeadline <= 0 || TickMs() > m_endDeadline;
}

void TClntTcpTh::reportLinkError(const QString &line)
{
    bool first = true;
    if (m_identified) {
        QMutexLocker lock(&m_linkErrorMutex);
        first = m_linkError.isEmpty();
        if (first)
            m_linkError = line;
    }
    // Scripts are disconnected at once: nothing they send now could reach the supply.
    if (m_bridge && m_identified)
        m_bridge->Close(m_serial);
    log(line);
    postComm(CL_DISCONNECT);
    // Ending anyway, after an identified link was lost, or on a try: the
    // beeps would only hold the end up (the lost link rang already).
    if (isInterruptionRequested() || !first || m_retry)
        return;
    Beep(880, 90);
    Beep(1040, 90);
    Beep(880, 90);
}
