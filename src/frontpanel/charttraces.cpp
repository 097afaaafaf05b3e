/*
 * Stores the measurements as four point lists and works out axis ranges and ticks from them.
 * AddChartPoints trims first and then adds to all traces or to none, which keeps them in step.
 * Each x follows from the last point, so trimming at the front does not renumber, while ClearGraph
 * starts again at 1. Every change to the points also moves the revision.
 */
#include "frontpanel/charttraces.h"

#include <algorithm>
#include <cmath>

void ChartTraces::AppendPoint(int trace, double y)
{
    QList<QPointF> &pts = m_points[trace];
    const double x = pts.isEmpty() ? 1.0 : pts.last().x() + 1.0;
    pts.append(QPointF(x, y));
    ++m_revision;
}

void ChartTraces::addAll(const TraceValues &values)
{
    AppendPoint(TraceVolt, values.volt);
    AppendPoint(TraceAmp, values.amp);
    AppendPoint(TracePow, values.pow);
    AppendPoint(TraceRes, values.res);
}

void ChartTraces::AddChartPoints(const TraceValues &values, double p)
{
    // Trimming goes on while frozen or paused, so no trace outgrows 301 points.
    if (m_points[TraceVolt].size() > TrimAbove) {
        // The voltage trace's length decides for all four. A frozen graph of 301 points loses one
        // here and then stays at 300.
        for (QList<QPointF> &pts : m_points) {
            if (!pts.isEmpty())
                pts.removeFirst();
        }
        ++m_revision;
    }
    bool add = true;
    if (PauseOnLowPower) {
        // After the power falls to 0.5 or less, three more measurements are added while the
        // countdown goes from 3 to 0; the fourth is left out.
        if (std::fabs(p) > 0.5) {
            LowPowerCountdown = 3;
        } else if (LowPowerCountdown > 0) {
            --LowPowerCountdown;
        } else {
            add = false;
        }
    }
    if (add && !GraphFrozen)
        addAll(values);
}

void ChartTraces::ClearGraph()
{
    for (QList<QPointF> &pts : m_points)
        pts.clear();
    ++m_revision;
}

std::optional<AxisRange> ChartTraces::DataRange(int trace) const
{
    const QList<QPointF> &pts = m_points[trace];
    if (pts.isEmpty())
        return std::nullopt;
    AxisRange r{pts.first().y(), pts.first().y()};
    for (const QPointF &pt : pts) {
        r.min = std::min(r.min, pt.y());
        r.max = std::max(r.max, pt.y());
    }
    return r;
}

AxisRange DrawnRange(const std::optional<AxisRange> &fixed, const std::optional<AxisRange> &data)
{
    if (fixed && fixed->max > fixed->min)
        return *fixed;
    // A fixed range without height is still used, opened around its minimum: 5 to 5 becomes 4 to
    // 6. With no data either, the result is -1 to 1.
    AxisRange r = fixed ? *fixed : data.value_or(AxisRange{0, 0});
    if (!(r.max > r.min))
        r = {r.min - 1, r.min + 1};
    return r;
}

double NiceTickStep(double span, int intervals)
{
    if (!(span > 0) || !std::isfinite(span) || intervals < 1)
        return 1.0;
    // Rounds up, so the span holds no more than the wanted intervals: 12 over 5 gives 2.4, which
    // becomes 5.
    const double raw = span / intervals;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / magnitude;
    double nice = 10.0;
    if (fraction <= 1.0)
        nice = 1.0;
    else if (fraction <= 2.0)
        nice = 2.0;
    else if (fraction <= 5.0)
        nice = 5.0;
    return nice * magnitude;
}

double TickAnchor(double min, double step)
{
    // The small allowance keeps a quotient of 3.0000000000000004 at tick 3 instead of skipping to
    // 4.
    const double n = std::ceil(min / step - 1e-9);
    const double anchor = n * step;
    return std::fabs(anchor) < step * 1e-6 ? 0.0 : anchor;
}

AxisRange SteadyRange(const AxisRange &shown, const AxisRange &data, int intervals)
{
    const double span = data.max - data.min;
    const bool holds = shown.min <= data.min && data.max <= shown.max;
    if (holds && span >= 0.6 * (shown.max - shown.min))
        return shown;
    // For data from 1.3 to 8.7 and 5 intervals, 7.4 / 25 = 0.296 gives a grid of 0.5 and a range
    // of 1 to 9.
    const double grid = NiceTickStep(span, intervals * 5);
    AxisRange r{std::floor(data.min / grid + 1e-9) * grid, std::ceil(data.max / grid - 1e-9) * grid};
    // Flat data lying on a grid line comes back without height; DrawnRange can open it.
    if (!(r.max > r.min))
        r = data;
    return r;
}
