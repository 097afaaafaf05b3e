/*
 * Builds one snapshot for monitoring from three sources: values the main thread hands in, the
 * shared device state, and counters of the link and the recorders. Link counters are the sum of
 * m_earlier, which holds what replaced links had counted, and the current link's own figures.
 * Collect takes the two locks one after the other, never nested, and does the remaining work on
 * its copies.
 */
#include "recording/metricscollector.h"

#include "recording/measurementrecorder.h"
#include "session/linkquality.h"
#include "shell/helpers.h"
#include "shell/psustate.h"

#include <QMutexLocker>

namespace {

// Adds one link's counters to a snapshot.
void addLink(MetricsSnapshot &s, const LinkQuality &q)
{
    const LinkFigures f = q.Figures(TickMs());
    s.polls += f.polls;
    s.lateAnswers += f.lateAnswers;
    s.timeouts += f.timeouts;
    s.reconnects += f.reconnects;
    const IntervalBuckets b = q.Buckets(PollIntervalBoundsMs());
    // A new snapshot has no buckets yet; this gives it zeros to add to. Buckets of 3 and 5 plus a
    // link's 1 and 4 become 4 and 9.
    s.intervalAtMost.resize(b.atMost.size(), 0);
    for (size_t i = 0; i < b.atMost.size(); ++i)
        s.intervalAtMost[i] += b.atMost[i];
    s.intervalCount += b.count;
    s.intervalSumMs += b.sumMs;
}

} // namespace

void MetricsCollector::setPanel(double setVolt, double setAmp, const QString &title)
{
    QMutexLocker lock(&m_mutex);
    m_setVolt = setVolt;
    m_setAmp = setAmp;
    m_title = title;
}

void MetricsCollector::setLinkQuality(std::shared_ptr<const LinkQuality> quality)
{
    QMutexLocker lock(&m_mutex);
    // Handing in the current link again must not add its counters to m_earlier, or they would
    // count twice.
    if (quality == m_quality)
        return;
    // Done before the pointer is replaced: 100 earlier polls and 40 of this link become 140, and
    // the next link adds to that. A null successor leaves just the earlier sums.
    if (m_quality)
        addLink(m_earlier, *m_quality);
    m_quality = std::move(quality);
}

MetricsSnapshot MetricsCollector::Collect() const
{
    MetricsSnapshot s;
    LiveBlock live;
    QString idn;
    {
        QMutexLocker lock(&m_psu.PsuLock);
        live = m_psu.Live;
        idn = m_psu.IdnText;
        s.counting = m_psu.Control.Counting;
    }
    std::shared_ptr<const LinkQuality> quality;
    {
        QMutexLocker lock(&m_mutex);
        s.setVolt = m_setVolt;
        s.setAmp = m_setAmp;
        s.title = m_title;
        s.polls = m_earlier.polls;
        s.lateAnswers = m_earlier.lateAnswers;
        s.timeouts = m_earlier.timeouts;
        s.reconnects = m_earlier.reconnects;
        s.intervalAtMost = m_earlier.intervalAtMost;
        s.intervalCount = m_earlier.intervalCount;
        s.intervalSumMs = m_earlier.intervalSumMs;
        // Copied under the same lock as the earlier sums, so a link replaced right afterwards is
        // neither missed nor counted twice. The shared pointer keeps its counters alive until they
        // are read.
        quality = m_quality;
    }
    if (quality)
        addLink(s, *quality);

    const SupplyIdentity who = IdentityOfIdn(idn);
    s.model = who.model;
    s.serial = who.serial;
    s.linkUp = m_psu.Connected;
    // Without a link, or while a value is still its "no reading" marker, the snapshot's field
    // keeps its initial state, so old readings do not pass for current ones.
    if (s.linkUp) {
        if (live.MeasVolt != NO_READING)
            s.measVolt = live.MeasVolt;
        if (live.MeasAmp != NO_READING)
            s.measAmp = live.MeasAmp;
        if (live.StatRegA != NO_WORD)
            s.statRegA = live.StatRegA;
    }
    // Taken over whether or not the link is up.
    s.runSeconds = live.RunSeconds;
    const SampleCounts samples = MeasurementSampleCounts();
    s.samplesRecorded = samples.recorded;
    s.samplesLost = samples.lost;
    return s;
}
