#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Minimum, mean and maximum of voltage, current, power and resistance since
// the last clearing. Every display update counts one sample.

struct QuantityStats
{
    double min = 0;
    double max = 0;
    double sum = 0;
};

class MeasurementStatistics
{
public:
    qint32 SampleCount = 0;
    QuantityStats Volt;
    QuantityStats Amp;
    QuantityStats Pow;
    QuantityStats Res;
    // The resistance shown, graphed and counted while no valid one is measured.
    double ResistanceShown = 0;

    // Counts a sample; returns whether R was a valid resistance.
    bool AccumulateSample(double v, double i, double p, double r);

    // Every quantity cleared; the held resistance stays.
    void ClearStatistics();

    // Only voltage and current cleared, as at program start.
    void ClearVoltAmp();

    // Mean resistance over the counted samples (call with SampleCount >= 1).
    double ResistanceMean() const { return Res.sum / SampleCount; }
};

// Texts of the statistics page. A missing text leaves its field as it was;
// the resistance extremes are empty while no valid resistance was counted.
struct StatisticsTexts
{
    std::optional<QString> minVolt, meanVolt, maxVolt;
    std::optional<QString> minAmp, meanAmp, maxAmp;
    std::optional<QString> minRes, meanRes, maxRes;
    std::optional<QString> meanPow;
    QString minPow, maxPow;  // always written
    QString points;
};

StatisticsTexts FormatStatistics(const MeasurementStatistics &s);

// The statistics page's texts, formatted only when they are written: every
// update keeps the figures its texts come from, and Take() formats what the
// updates since the last Take would have written, each field as the last
// update that wrote it left it. So a page nobody sees costs no formatting.
class PendingStatistics
{
public:
    void Update(const MeasurementStatistics &s);
    // Nothing when no update came since the last Take.
    std::optional<StatisticsTexts> Take();

private:
    struct Kept
    {
        MeasurementStatistics stats;
        quint64 update = 0;
    };
    quint64 m_updates = 0;
    // Point count and power extremes: written by every update.
    std::optional<Kept> m_latest;
    // Extremes of V, A and Ω: written by updates that counted samples.
    std::optional<Kept> m_counted;
    // Means of V, A, Ω and W: written while that quantity's sum is not 0.
    std::optional<Kept> m_meanVolt, m_meanAmp, m_meanRes, m_meanPow;
};

// A vertical range of the chart.
struct AxisRange
{
    double min = 0;
    double max = 0;
    bool operator==(const AxisRange &) const = default;
};

// The adaptive fixed scale: whole units around the extremes, trunc(max) + 1
// and trunc(min) - 1.
AxisRange AdaptiveRange(const QuantityStats &q);
