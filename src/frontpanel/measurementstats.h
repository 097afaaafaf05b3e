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
