#pragma once

#include "frontpanel/charttraces.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <optional>

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
class TracePlot;

// Draws the four traces of ChartTraces in a Qt Charts view, each on its own
// vertical axis that spans the trace's data (or its fixed range). The axes
// and layout are Qt Charts'; the traces are drawn by a TracePlot over it. Data
// arrive per point; the window draws them with the readouts on every other
// poll cycle report (about 2.6 times a second), so one repaint serves both.
class TraceChart : public QObject
{
public:
    TraceChart(QChartView *view, const ChartTraces &traces, QObject *parent = nullptr);

    // New points: drawn with the next refresh, at the latest after FallbackMs.
    void dataChanged();

    // An operator's change (cleared, frozen, a trace switched, a scale
    // chosen): drawn as soon as the window is idle.
    void scheduleRefresh();

    // Draws what is pending now.
    void refresh();

    // The poll cycle report: draws pending points only when the last points
    // were drawn at least DataRedrawMs ago; else the next report (or the
    // fallback) draws them.
    void refreshOnCycle();

    // A fixed vertical range for a trace, or nullopt to follow its data.
    void setFixedRange(int trace, std::optional<AxisRange> range);

    void toggleTrace(int trace);
    bool traceVisible(int trace) const;

    QLineSeries *series(int trace) const { return m_series[trace]; }
    QValueAxis *axis(int trace) const { return m_axes[trace]; }
    QValueAxis *xAxis() const { return m_xAxis; }
    TracePlot &plot() const { return *m_plot; }

    // Points still get drawn when no cycle report comes.
    static constexpr int FallbackMs = 500;
    // Drawing the four anti-aliased traces is the costliest work of the
    // window; with cycle reports every 190 ms, points are drawn every other one.
    static constexpr int DataRedrawMs = 350;

private:
    // Qt Charts stacks a chart's series over its plot area, grid and axes
    // at this height; the plot takes their place.
    static constexpr double SeriesZ = 4.0;
    // Qt Charts keeps this many pixels above and below every mark.
    static constexpr double MarkPadding = 4.0;

    // The number of intervals a scale asks for: its own, or fewer when the
    // plot is too low for that many marks.
    int intervals(int trace) const;
    void applyRange(int trace, const AxisRange &range);
    void applyTicks(int trace);
    void plotAreaChanged(const QRectF &plot);

    QChartView *m_view;
    const ChartTraces &m_traces;
    QChart *m_chart = nullptr;
    QValueAxis *m_xAxis = nullptr;
    TracePlot *m_plot = nullptr;
    std::array<QLineSeries *, TraceCount> m_series{};
    std::array<QValueAxis *, TraceCount> m_axes{};
    std::array<std::optional<AxisRange>, TraceCount> m_fixed;
    std::array<AxisRange, TraceCount> m_shownRange{};
    std::array<bool, TraceCount> m_rangeShown{};
    double m_markHeight = 0;
    int m_markRows = 0;
    std::array<int, TraceCount> m_intervals{};
    quint64 m_shownRevision = ~quint64(0);
    QElapsedTimer m_sinceDataDrawn;
    QTimer m_timer;
};
