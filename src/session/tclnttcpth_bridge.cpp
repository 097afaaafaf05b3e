#include "session/tclnttcpth.h"

#include "session/bridgehub.h"
#include "session/linkquality.h"
#include "session/sessionparse.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"

// Carries out the bridged lines of local scripts in arrival order, as many
// as fit before the next poll is due (at least one a pass), so the polls
// keep their rate however fast the scripts send.
void TClntTcpTh::serveBridge()
{
    if (!m_bridge)
        return;
    for (bool first = true; !isInterruptionRequested() && m_link.IsOpen(); first = false) {
        if (!first && TickMs() - m_lastPoll >= m_psu.PollPeriodMs.load())
            return;
        const std::optional<BridgeLine> line = m_bridge->Take(m_serial);
        if (!line)
            return;
        postMeasured();
        bridgeExchange(*line);
    }
}

// A query's answer is read under the same late-answer rules as the
// program's own queries, so neither a poll's answer nor a late one reaches
// the script; what the supply then does shows at the next poll.
void TClntTcpTh::bridgeExchange(const BridgeLine &line)
{
    log(BridgeLogText(line.peer, line.text));
    if (MayChangeSetpoints(line.text))
        m_setpointsOwed = true;
    const QString text = QString::fromLatin1(line.text);
    if (!IsBridgeQuery(line.text)) {
        m_link.SendCmd(text);
        m_bridge->Done(line, {}, false);
        return;
    }
    if (m_answerOwed)
        resync();
    else
        takeLateAnswer(0);
    m_link.SendCmd(text);
    QByteArray answer = m_link.RecvRaw(qMax(0, m_psu.RecvTimeoutMs.load()));
    const bool answered = !answer.isEmpty() && (m_link.LastErr == 0 || m_link.LastErr == ERR_TIMED_OUT);
    if (answer.isEmpty() && m_link.LastErr == ERR_TIMED_OUT) {
        m_answerOwed = true;
        if (m_quality)
            m_quality->ReceiveTimedOut();
    }
    if (answered && !answer.endsWith('\n'))
        answer += '\n';
    m_bridge->Done(line, answered ? answer : QByteArray(), answered);
}

// Only reads: the front panel takes the supply's set-points as its own, so a
// later operator action starts from them, and nothing is sent back.
void TClntTcpTh::readSupplySetpoints()
{
    m_setpointsOwed = false;
    const std::optional<SetpointAnswer> s = ParseSetpointAnswer(query(QStringLiteral("sour:volt?;sour:curr?")));
    if (!s)
        return;
    {
        QMutexLocker lock(&m_psu.PsuLock);
        m_psu.SupplyVoltSet = s->volt;
        m_psu.SupplyAmpSet = s->amp;
    }
    postFront(FP_SETPOINTS);
}
