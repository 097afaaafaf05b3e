#include "frontpanel/measurementstats.h"

#include "shell/helpers.h"

#include <cmath>

namespace {

constexpr double ClearedMax = -1e12;
constexpr double ClearedMin = 1e12;
constexpr double ClearedResistanceMin = 1e25;

void clear(QuantityStats &q, double min)
{
    q.min = min;
    q.max = ClearedMax;
    q.sum = 0;
}

void add(QuantityStats &q, double x)
{
    if (x > q.max)
        q.max = x;
    if (x < q.min)
        q.min = x;
    q.sum += x;
}

QString powerText(double w)
{
    if (std::fabs(w) > 3999)
        return FormatAdaptive(w * 0.001) + QStringLiteral("kW");
    return FormatAdaptive(w) + QLatin1Char('W');
}

} // namespace

bool MeasurementStatistics::AccumulateSample(double v, double i, double p, double r)
{
    ++SampleCount;
    // The resistance statistic starts at 0 before the first clearing; a
    // minimum of 0 would never be undercut by a valid resistance.
    if (Res.min == 0)
        Res.min = ClearedResistanceMin;
    const bool valid = r > 0.0001 && std::fabs(p) > 0.8;
    if (valid) {
        add(Res, r);
        ResistanceShown = r;
    } else {
        Res.sum += ResistanceShown;
    }
    add(Amp, i);
    add(Volt, v);
    add(Pow, p);
    return valid;
}

void MeasurementStatistics::ClearStatistics()
{
    clear(Volt, ClearedMin);
    clear(Amp, ClearedMin);
    clear(Pow, ClearedMin);
    clear(Res, ClearedResistanceMin);
    SampleCount = 0;
}

void MeasurementStatistics::ClearVoltAmp()
{
    clear(Volt, ClearedMin);
    clear(Amp, ClearedMin);
    SampleCount = 0;
}

StatisticsTexts FormatStatistics(const MeasurementStatistics &s)
{
    StatisticsTexts t;
    if (s.SampleCount > 0) {
        const double n = s.SampleCount;
        auto fill = [n](const QuantityStats &q, const QString &unit, std::optional<QString> &min,
                        std::optional<QString> &mean, std::optional<QString> &max) {
            if (q.sum != 0)
                mean = FormatAdaptive(q.sum / n) + unit;
            max = FormatAdaptive(q.max) + unit;
            min = FormatAdaptive(q.min) + unit;
        };
        fill(s.Res, QStringLiteral("Ω"), t.minRes, t.meanRes, t.maxRes);
        // Only valid resistances enter the extremes; until one has, they hold
        // the clearing's marks, which are no measured values, and the texts
        // from before the clearing would no longer be true either.
        if (s.Res.min == ClearedResistanceMin)
            t.minRes = QString();
        if (s.Res.max == ClearedMax)
            t.maxRes = QString();
        fill(s.Volt, QStringLiteral("V"), t.minVolt, t.meanVolt, t.maxVolt);
        fill(s.Amp, QStringLiteral("A"), t.minAmp, t.meanAmp, t.maxAmp);
        if (s.Pow.sum != 0)
            t.meanPow = powerText(s.Pow.sum / n);
    }
    t.maxPow = powerText(s.Pow.max);
    t.minPow = powerText(s.Pow.min);
    t.points = QString::number(s.SampleCount);
    return t;
}

AxisRange AdaptiveRange(const QuantityStats &q)
{
    return {std::trunc(q.min) - 1, std::trunc(q.max) + 1};
}
