#pragma once

#include "recording/metricsexposition.h"

#include <QMutex>
#include <QString>

#include <memory>

class LinkQuality;
class PsuState;

// Gathers a MetricsSnapshot for the monitoring endpoint from the shared
// device state, the link's counters and the recorder's counts. The figures
// that live on the main thread (set-points, title, the current link's
// counters) are handed in by it; a scrape on any thread only copies under
// each lock in turn, one at a time.
class MetricsCollector
{
public:
    explicit MetricsCollector(PsuState &psu) : m_psu(psu) {}

    // Main thread.
    void setPanel(double setVolt, double setAmp, const QString &title);
    // The link counters since the operator's last connect. When another one
    // takes over, what the previous one counted is kept, so the counters of
    // the endpoint only grow for as long as the program runs.
    void setLinkQuality(std::shared_ptr<const LinkQuality> quality);

    // Any thread.
    MetricsSnapshot Collect() const;

private:
    PsuState &m_psu;
    mutable QMutex m_mutex;  // guards every member below
    double m_setVolt = 0;
    double m_setAmp = 0;
    QString m_title;
    std::shared_ptr<const LinkQuality> m_quality;
    // Counted by earlier links.
    MetricsSnapshot m_earlier;
};
