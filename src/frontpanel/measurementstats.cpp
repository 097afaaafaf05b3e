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

void PendingStatistics::Update(const MeasurementStatistics &s)
{
    // The same conditions as FormatStatistics's for writing a field.
    const Kept kept{s, ++m_updates};
    m_latest = kept;
    if (s.SampleCount <= 0)
        return;
    m_counted = kept;
    if (s.Volt.sum != 0)
        m_meanVolt = kept;
    if (s.Amp.sum != 0)
        m_meanAmp = kept;
    if (s.Res.sum != 0)
        m_meanRes = kept;
    if (s.Pow.sum != 0)
        m_meanPow = kept;
}

std::optional<StatisticsTexts> PendingStatistics::Take()
{
    if (!m_latest)
        return std::nullopt;
    StatisticsTexts t = FormatStatistics(m_latest->stats);
    // Fields the latest update did not write come from the update that did;
    // most often that is the latest one, and nothing is formatted twice.
    const auto from = [](const std::optional<Kept> &kept) { return FormatStatistics(kept->stats); };
    if (m_counted && m_counted->update != m_latest->update) {
        const StatisticsTexts c = from(m_counted);
        t.minVolt = c.minVolt;
        t.maxVolt = c.maxVolt;
        t.minAmp = c.minAmp;
        t.maxAmp = c.maxAmp;
        t.minRes = c.minRes;
        t.maxRes = c.maxRes;
    }
    if (m_meanVolt && m_meanVolt->update != m_latest->update)
        t.meanVolt = from(m_meanVolt).meanVolt;
    if (m_meanAmp && m_meanAmp->update != m_latest->update)
        t.meanAmp = from(m_meanAmp).meanAmp;
    if (m_meanRes && m_meanRes->update != m_latest->update)
        t.meanRes = from(m_meanRes).meanRes;
    if (m_meanPow && m_meanPow->update != m_latest->update)
        t.meanPow = from(m_meanPow).meanPow;
    m_latest.reset();
    m_counted.reset();
    m_meanVolt.reset();
    m_meanAmp.reset();
    m_meanRes.reset();
    m_meanPow.reset();
    return t;
}

AxisRange AdaptiveRange(const QuantityStats &q)
{
    return {std::trunc(q.min) - 1, std::trunc(q.max) + 1};
}
