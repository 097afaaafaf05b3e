#pragma once

#include <QMutex>
#include <QString>

#include <vector>

// Poll intervals as counts per whole millisecond, so a run of days takes no
// more memory than a minute and a percentile is exact to the millisecond.
// Intervals from ExactBelowMs up share the last bin; a percentile that falls
// there reads as the longest interval seen.
class IntervalHistogram
{
public:
    static constexpr int ExactBelowMs = 10000;

    void add(qint64 ms);
    qint64 count() const { return m_count; }
    // Nearest rank: the smallest interval that at least `percent` % of all
    // intervals do not exceed (50 gives the lower median). -1 when empty.
    qint64 percentile(int percent) const;
    // Intervals of at most ms (below ExactBelowMs), and all of them summed.
    qint64 countAtMost(qint64 ms) const;
    qint64 sumMs() const { return m_sumMs; }

private:
    std::vector<qint64> m_bins = std::vector<qint64>(ExactBelowMs + 1, 0);
    qint64 m_count = 0;
    qint64 m_longest = 0;
    qint64 m_sumMs = 0;
};

// The poll intervals as a monitoring histogram: cumulative counts at
// upper bounds given in milliseconds.
struct IntervalBuckets
{
    std::vector<qint64> atMost; // one per bound, in the bounds' order
    qint64 count = 0;
    qint64 sumMs = 0;
};

// What the information page and the end-of-session log line show.
struct LinkFigures
{
    qint64 polls = 0;          // poll queries sent
    qint64 lateAnswers = 0;    // answers that turned up after their query was given up
    qint64 timeouts = 0;       // queries whose answer did not come within the receive time-out
    qint64 reconnects = 0;     // links restored after a loss
    qint64 longestGapMs = 0;   // longest time without a poll answer (an outage included)
    qint64 medianMs = -1;      // poll interval within one link; -1 before there are two answers
    qint64 p99Ms = -1;
};

// The link's quality since the operator connected, across the reconnects
// that followed: the session threads count, the windows read. A mutex guards
// it because one thread writes while the main thread reads.
class LinkQuality
{
public:
    // Session thread.
    void PollSent();
    // An answered poll at tick ms. The first answer after a connect or a
    // reconnect opens no interval, but the gap up to it counts.
    void PollAnswered(qint64 tickMs);
    void LateAnswer();
    void ReceiveTimedOut();

    // Main thread.
    void LinkLost();
    void Reconnected();
    // No more answers are expected: the gap that is open now is closed.
    void SessionEnded(qint64 tickMs);
    // The operator switched measuring off, or on again. A pause is no gap:
    // the gap open at its start is closed there, an answer meanwhile (a
    // single measurement) counts for nothing, and the first answer after it
    // opens no interval; the wait for that answer counts.
    void MeasuringPaused(qint64 tickMs);
    void MeasuringContinued(qint64 tickMs);

    // While the session runs, the gap open since the last answer counts too.
    LinkFigures Figures(qint64 nowTickMs) const;
    // Any thread; bounds ascending, each below IntervalHistogram::ExactBelowMs.
    IntervalBuckets Buckets(const std::vector<qint64> &boundsMs) const;

private:
    mutable QMutex m_mutex; // guards every member below
    LinkFigures m_counts;
    IntervalHistogram m_intervals;
    qint64 m_lastAnswer = -1;
    bool m_newLink = true;
    bool m_ended = false;
    bool m_paused = false;
    bool m_answeredBeforePause = false;
};

// Three lines for the information page, each short enough for its width
// with counts of many digits.
QString LinkQualityText(const LinkFigures &f);
// One line for the communication window's log.
QString LinkQualityLogLine(const LinkFigures &f);
