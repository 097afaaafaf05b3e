#pragma once

#include "frontpanel/measurementstats.h"

#include <QList>
#include <QPointF>

#include <array>
#include <optional>

// The chart's data and rules, apart from any drawing: four traces numbered
// point by point, trimmed to 301 points, frozen by a click, paused on low
// power, and the vertical range each trace is drawn over.

enum Trace { TraceVolt, TraceAmp, TracePow, TraceRes, TraceCount };

struct TraceValues
{
    double volt = 0;
    double amp = 0;
    double pow = 0;
    double res = 0;
};

class ChartTraces
{
public:
    static constexpr int TrimAbove = 300;

    bool GraphFrozen = false;
    int LowPowerCountdown = 0;
    bool PauseOnLowPower = false;  // the "Pause Graph on Low Power" item

    const QList<QPointF> &points(int trace) const { return m_points[trace]; }

    // One point on one trace, at the x after the trace's last point (1 when empty).
    void AppendPoint(int trace, double y);

    // The rule of one measurement: trim, then add one point to each trace
    // unless frozen or paused. p is the power that decides the pause.
    void AddChartPoints(const TraceValues &values, double p);

    void ClearGraph();

    // Grows whenever the data changes, so a view redraws only when needed.
    quint64 revision() const { return m_revision; }

    // Smallest and largest value of a trace; nullopt when it is empty.
    std::optional<AxisRange> DataRange(int trace) const;

private:
    void addAll(const TraceValues &values);

    std::array<QList<QPointF>, TraceCount> m_points;
    quint64 m_revision = 0;
};

// The range a trace is drawn over: the fixed range when one is in use, else
// its data's range. A flat trace gets one unit above and below, so it is
// drawn in the middle rather than on an edge.
AxisRange DrawnRange(const std::optional<AxisRange> &fixed, const std::optional<AxisRange> &data);

// A data range made steady for drawing: the shown range is kept while it
// holds the data and the data span at least 60 % of it; otherwise the data
// range is widened to round values on a grid of about a fifth of the scale's
// interval (at worst one interval), so the trace still spans most of the
// height. Noise then no longer re-scales and re-labels the axis on every point.
AxisRange SteadyRange(const AxisRange &shown, const AxisRange &data, int intervals);

// A round tick step (1, 2 or 5 times a power of ten) giving about `intervals`
// intervals over the span.
double NiceTickStep(double span, int intervals);

// The first tick at or above min on the grid of step, with a value that
// prints as a round number (0, not -5.55e-17).
double TickAnchor(double min, double step);
