/*
 * Turns poll events and their tick times into the link's figures and texts. PollAnswered takes the
 * gap since the last answer into the longest gap and, within one link, into the histogram; Figures
 * and Buckets read the results back under the same mutex. m_lastAnswer, m_newLink, m_ended and
 * m_paused decide what a gap counts for, so the calls must come in the order the events happen.
 */
#include "session/linkquality.h"

#include "session/reconnectschedule.h"

#include <QMutexLocker>

void IntervalHistogram::add(qint64 ms)
{
    ms = qMax<qint64>(0, ms);
    // ExactBelowMs is also the index of the last bin, so 10000 ms and 25000 ms both land there;
    // only m_longest and m_sumMs keep their real length.
    ++m_bins[size_t(qMin<qint64>(ms, ExactBelowMs))];
    ++m_count;
    m_longest = qMax(m_longest, ms);
    m_sumMs += ms;
}

qint64 IntervalHistogram::countAtMost(qint64 ms) const
{
    qint64 n = 0;
    for (qint64 i = 0; i <= qMin<qint64>(ms, ExactBelowMs - 1); ++i)
        n += m_bins[size_t(i)];
    return n;
}

qint64 IntervalHistogram::percentile(int percent) const
{
    if (m_count == 0)
        return -1;
    percent = qBound(1, percent, 100);
    // ceil(percent * count / 100), at least the first value.
    const qint64 rank = qMax<qint64>(1, (qint64(percent) * m_count + 99) / 100);
    // With intervals 10, 20 and 30, 50 % gives rank (150 + 99) / 100 = 2, which the running count
    // reaches at 20. A rank that lies in the last bin runs through the loop to m_longest.
    qint64 seen = 0;
    for (int ms = 0; ms < ExactBelowMs; ++ms) {
        seen += m_bins[size_t(ms)];
        if (seen >= rank)
            return ms;
    }
    return m_longest;
}

void LinkQuality::PollSent()
{
    QMutexLocker lock(&m_mutex);
    ++m_counts.polls;
}

void LinkQuality::PollAnswered(qint64 tickMs)
{
    QMutexLocker lock(&m_mutex);
    if (m_paused)
        return;
    // Answers at 1000 and 1200, a loss, then an answer at 9200 give a longest gap of 8000, while
    // the histogram holds only the 200.
    if (m_lastAnswer >= 0) {
        const qint64 gap = tickMs - m_lastAnswer;
        m_counts.longestGapMs = qMax(m_counts.longestGapMs, gap);
        if (!m_newLink)
            m_intervals.add(gap);
    }
    m_lastAnswer = tickMs;
    m_newLink = false;
    m_ended = false;
}

void LinkQuality::LateAnswer()
{
    QMutexLocker lock(&m_mutex);
    ++m_counts.lateAnswers;
}

void LinkQuality::ReceiveTimedOut()
{
    QMutexLocker lock(&m_mutex);
    ++m_counts.timeouts;
}

void LinkQuality::LinkLost()
{
    QMutexLocker lock(&m_mutex);
    m_newLink = true;
}

void LinkQuality::Reconnected()
{
    QMutexLocker lock(&m_mutex);
    ++m_counts.reconnects;
}

void LinkQuality::SessionEnded(qint64 tickMs)
{
    QMutexLocker lock(&m_mutex);
    if (!m_ended && m_lastAnswer >= 0)
        m_counts.longestGapMs = qMax(m_counts.longestGapMs, tickMs - m_lastAnswer);
    // m_lastAnswer is kept, so the first answer after a reconnect measures its gap across the
    // whole outage.
    m_ended = true;
    m_newLink = true;
}

void LinkQuality::MeasuringPaused(qint64 tickMs)
{
    QMutexLocker lock(&m_mutex);
    if (m_paused)
        return;
    m_paused = true;
    m_answeredBeforePause = !m_ended && m_lastAnswer >= 0;
    if (m_answeredBeforePause)
        m_counts.longestGapMs = qMax(m_counts.longestGapMs, tickMs - m_lastAnswer);
    // With no last answer, Figures adds no open gap while the pause lasts.
    m_lastAnswer = -1;
    m_newLink = true;
}

void LinkQuality::MeasuringContinued(qint64 tickMs)
{
    QMutexLocker lock(&m_mutex);
    if (!m_paused)
        return;
    m_paused = false;
    if (m_answeredBeforePause)
        m_lastAnswer = tickMs;
    m_newLink = true;
}

LinkFigures LinkQuality::Figures(qint64 nowTickMs) const
{
    QMutexLocker lock(&m_mutex);
    LinkFigures f = m_counts;
    // The open gap goes into the copy alone; m_counts takes it once the next answer, a pause or
    // the end closes it.
    if (!m_ended && m_lastAnswer >= 0)
        f.longestGapMs = qMax(f.longestGapMs, nowTickMs - m_lastAnswer);
    f.medianMs = m_intervals.percentile(50);
    f.p99Ms = m_intervals.percentile(99);
    return f;
}

IntervalBuckets LinkQuality::Buckets(const std::vector<qint64> &boundsMs) const
{
    QMutexLocker lock(&m_mutex);
    IntervalBuckets b;
    // The count includes the last bin, which countAtMost leaves out, so it can exceed the last
    // entry of atMost.
    b.count = m_intervals.count();
    b.sumMs = m_intervals.sumMs();
    b.atMost.reserve(boundsMs.size());
    for (const qint64 bound : boundsMs)
        b.atMost.push_back(m_intervals.countAtMost(bound));
    return b;
}

namespace {

QString msOrDash(qint64 ms)
{
    return ms < 0 ? QStringLiteral("-") : QString::number(ms) + QLatin1String(" ms");
}

} // namespace

QString LinkQualityText(const LinkFigures &f)
{
    return QStringLiteral("Polls %1, late answers %2, receive time-outs %3\n"
                          "Reconnects %4, longest gap without an answer %5\n"
                          "Poll interval: median %6, 99th percentile %7")
        .arg(f.polls)
        .arg(f.lateAnswers)
        .arg(f.timeouts)
        .arg(f.reconnects)
        .arg(ShortDurationText(f.longestGapMs), msOrDash(f.medianMs), msOrDash(f.p99Ms));
}

QString LinkQualityLogLine(const LinkFigures &f)
{
    return QStringLiteral("Link quality: polls %1, late answers %2, receive time-outs %3, reconnects %4, "
                          "longest gap %5, poll interval median %6, 99th percentile %7")
        .arg(f.polls)
        .arg(f.lateAnswers)
        .arg(f.timeouts)
        .arg(f.reconnects)
        .arg(ShortDurationText(f.longestGapMs), msOrDash(f.medianMs), msOrDash(f.p99Ms));
}
