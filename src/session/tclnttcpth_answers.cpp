#include "session/tclnttcpth.h"

#include "session/linkquality.h"
#include "session/sessionparse.h"
#include "shell/helpers.h"
#include "shell/psustate.h"

// Matching answers to queries: late answers, a missed one, resync.

namespace {

// How long resync() waits for the identification answer it asked for.
constexpr int SyncWaitMs = 2000;

// A late answer is logged up to this length.
constexpr int LateLogChars = 200;

QList<QByteArray> splitLines(const QByteArray &raw)
{
    if (raw.isEmpty())
        return {};
    QList<QByteArray> lines = raw.split('\n');
    if (raw.endsWith('\n'))
        lines.removeLast();
    return lines;
}

} // namespace

// Every query whose answer is read first clears out what an earlier, late
// answer left behind; after a missed answer it makes sure, with resync(),
// that nothing late is still on its way, so no answer is ever taken for the
// wrong query however late it comes.
QString TClntTcpTh::query(const QString &command, int sleepMs)
{
    if (m_answerOwed)
        resync();
    else
        takeLateAnswer(0);
    m_link.SendCmd(command);
    if (sleepMs > 0)
        QThread::msleep(static_cast<unsigned long>(sleepMs));
    const QString answer = m_link.RecvAnswer();
    if (answer.isEmpty() && m_link.LastErr == ERR_TIMED_OUT) {
        m_answerOwed = true;
        if (m_quality)
            m_quality->ReceiveTimedOut();
    }
    return answer;
}

// The poll's answer is known by its shape, so the poll needs no resync: a
// late answer of another shape is logged and the poll's own still awaited
// within the receive time-out.
QString TClntTcpTh::pollExchange(const QString &command)
{
    takeLateAnswer(0);
    m_link.SendCmd(command);
    const qint64 deadline = TickMs() + qMax(0, m_psu.RecvTimeoutMs.load());
    for (;;) {
        const QByteArray raw = m_link.RecvRaw(int(qMax<qint64>(0, deadline - TickMs())));
        // A connection error was reported already; a cut answer is no answer.
        if (raw.isEmpty() || (m_link.LastErr != 0 && m_link.LastErr != ERR_TIMED_OUT)) {
            if (m_link.LastErr == ERR_TIMED_OUT) {
                m_answerOwed = true;
                if (m_quality)
                    m_quality->ReceiveTimedOut();
            }
            return {};
        }
        QList<QByteArray> lines = splitLines(raw);
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (IsPollAnswer(QString::fromLatin1(lines[i]))) {
                const QByteArray own = lines.takeAt(i);
                lateLines(lines);
                return AnswerText(own + '\n');
            }
        }
        lateLines(lines);
        if (TickMs() >= deadline || !m_link.IsOpen()) {
            m_answerOwed = true;
            if (m_quality && m_link.IsOpen())
                m_quality->ReceiveTimedOut();
            return {};
        }
    }
}

// After a missed answer anything that arrives may belong to an earlier
// query. No other query is answered with the supply's identification: ask
// for it, and whatever comes before it is late. Before the supply is
// identified, the missing answer gets one receive time-out more instead.
void TClntTcpTh::resync()
{
    if (m_idn.isEmpty()) {
        takeLateAnswer(m_psu.RecvTimeoutMs.load());
        m_answerOwed = false;
        return;
    }
    takeLateAnswer(0);
    m_link.SendCmd(QStringLiteral("*IDN?"));
    ++m_syncOwed;
    const qint64 deadline = TickMs() + SyncWaitMs;
    while (m_syncOwed > 0 && m_link.IsOpen()) {
        const qint64 left = deadline - TickMs();
        if (left <= 0)
            break;
        const QByteArray raw = m_link.RecvRaw(int(left));
        if (raw.isEmpty() || (m_link.LastErr != 0 && m_link.LastErr != ERR_TIMED_OUT))
            break;
        lateLines(splitLines(raw));
    }
    if (m_syncOwed == 0)
        m_answerOwed = false;
}

void TClntTcpTh::takeLateAnswer(int waitMs)
{
    lateLines(splitLines(m_link.TakeLateRaw(waitMs)));
}

// Logs answer lines no query in hand asked for; the identification answers
// that resync() asked for are counted off instead.
void TClntTcpTh::lateLines(QList<QByteArray> lines)
{
    lines.removeIf([this](const QByteArray &line) {
        if (m_syncOwed > 0 && line == m_idn) {
            --m_syncOwed;
            return true;
        }
        return false;
    });
    if (lines.isEmpty())
        return;
    QString late = AnswerText(lines.join('\n') + '\n');
    if (late.size() > LateLogChars)
        late = late.left(LateLogChars) + QStringLiteral("... (%1 characters)").arg(late.size());
    if (m_quality)
        m_quality->LateAnswer();
    log(QLatin1String("Late answer: ") + late);
}
