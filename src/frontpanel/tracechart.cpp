#include "frontpanel/tracechart.h"

#include "frontpanel/traceplot.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QGraphicsTextItem>
#include <QTextDocument>
#include <QLocale>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

struct TraceLook
{
    const char *title;
    const char *format;
    int intervals;
    QRgb line;
    int lineWidth;
    QRgb labels;
    Qt::Alignment side;
    QRgb axisLine;
    int axisLineWidth;
};

const TraceLook looks[TraceCount] = {
    {"V", "%.9g V", 10, 0x004080, 2, 0x0000FF, Qt::AlignLeft, 0x80FFFF, 2},
    {"A", "%.9g A ", 4, 0x800000, 2, 0x800000, Qt::AlignLeft, 0x800000, 2},
    {"P", " %.9g W", 4, 0x8000FF, 1, 0x8000FF, Qt::AlignRight, 0x8000FF, 1},
    {"R", "%.9g Ω", 4, 0xFF8000, 1, 0xFF8000, Qt::AlignRight, 0xFF8000, 1},
};

} // namespace

TraceChart::TraceChart(QChartView *view, const ChartTraces &traces, QObject *parent)
    : QObject(parent), m_view(view), m_traces(traces)
{
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setBackgroundRoundness(0);
    m_chart->setMargins(QMargins(2, 4, 2, 2));
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);
    m_chart->setAnimationOptions(QChart::NoAnimation);
    // Localized formatting keeps the unit after the number as text (the plain
    // printf path would turn "Ω" into "?"); the C locale keeps the point.
    m_chart->setLocalizeNumbers(true);
    m_chart->setLocale(QLocale::c());

    QFont labelFont = m_chart->font();
    labelFont.setPixelSize(8);

    m_xAxis = new QValueAxis;
    m_xAxis->setVisible(false);
    m_chart->addAxis(m_xAxis, Qt::AlignBottom);

    // Series are drawn in the order they are added: the thin power and
    // resistance traces lie over voltage and current.
    for (int t = 0; t < TraceCount; ++t) {
        const TraceLook &look = looks[t];
        // The series holds no points: it only ties its scale to the chart's
        // layout. The plot draws the trace.
        auto *series = new QLineSeries;
        QPen pen(QColor::fromRgb(look.line));
        pen.setWidth(look.lineWidth);
        series->setPen(pen);
        m_chart->addSeries(series);

        auto *axis = new QValueAxis;
        // Four vertical scales share 40 % of the chart's width; a title beside
        // each would squeeze the marks into "1.25..." . Every mark carries its
        // unit and the scale its trace's colour, so the title is kept but not shown.
        axis->setTitleText(QString::fromLatin1(look.title));
        axis->setTitleVisible(false);
        axis->setLabelFormat(QString::fromUtf8(look.format));
        axis->setLabelsFont(labelFont);
        axis->setLabelsColor(QColor::fromRgb(look.labels));
        axis->setGridLineVisible(false);
        axis->setMinorGridLineVisible(false);
        QPen axisPen(QColor::fromRgb(look.axisLine));
        axisPen.setWidth(look.axisLineWidth);
        axis->setLinePen(axisPen);
        axis->setTickType(QValueAxis::TicksDynamic);
        m_chart->addAxis(axis, look.side);
        series->attachAxis(m_xAxis);
        series->attachAxis(axis);
        m_series[t] = series;
        m_axes[t] = axis;
        m_intervals[t] = look.intervals;
    }

    // The view lets go of the chart it made for itself without deleting it.
    QChart *const viewsOwn = m_view->chart();
    m_view->setChart(m_chart);
    if (viewsOwn != m_chart)
        delete viewsOwn;
    m_view->setRenderHint(QPainter::Antialiasing);
    // The view paints a plain background from its cache; the chart's own
    // background would be filled again (anti-aliased) on every redraw.
    m_chart->setBackgroundVisible(false);
    m_view->setBackgroundBrush(Qt::white);
    m_view->setCacheMode(QGraphicsView::CacheBackground);

    m_plot = new TracePlot(m_chart);
    m_plot->setZValue(SeriesZ);
    for (int t = 0; t < TraceCount; ++t)
        m_plot->setPen(t, m_series[t]->pen());

    QGraphicsTextItem mark;
    mark.document()->setDocumentMargin(0);
    mark.setFont(labelFont);
    mark.setPlainText(QStringLiteral("0.5 V"));
    m_markHeight = mark.boundingRect().height();
    connect(m_chart, &QChart::plotAreaChanged, this, &TraceChart::plotAreaChanged);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TraceChart::refresh);
}

void TraceChart::dataChanged()
{
    if (!m_timer.isActive())
        m_timer.start(FallbackMs);
}

void TraceChart::scheduleRefresh()
{
    m_timer.start(0);
}

void TraceChart::refreshOnCycle()
{
    if (m_shownRevision != m_traces.revision() && m_sinceDataDrawn.isValid()
        && !m_sinceDataDrawn.hasExpired(DataRedrawMs))
        return;
    refresh();
}

void TraceChart::refresh()
{
    m_timer.stop();
    const bool newData = m_shownRevision != m_traces.revision();
    std::array<AxisRange, TraceCount> ranges;
    bool newRanges = false;
    for (int t = 0; t < TraceCount; ++t) {
        ranges[t] = DrawnRange(m_fixed[t], m_traces.DataRange(t));
        if (!m_fixed[t])
            ranges[t] = SteadyRange(m_shownRange[t], ranges[t], m_intervals[t]);
        newRanges = newRanges || !(ranges[t] == m_shownRange[t]);
    }
    if (!newData && !newRanges)
        return;
    // Every range change recomputes the geometry of the series on that axis,
    // and so does every hand-over of points. Emptied series are cheap to
    // re-range, so each series is laid out once, with its new points.
    if (newData) {
        const QList<QPointF> &v = m_traces.points(TraceVolt);
        if (v.isEmpty())
            m_xAxis->setRange(0, 1);
        else
            m_xAxis->setRange(v.first().x(), std::max(v.last().x(), v.first().x() + 1));
        m_plot->setXRange(m_xAxis->min(), m_xAxis->max());
    }
    for (int t = 0; t < TraceCount; ++t)
        applyRange(t, ranges[t]);
    if (newData) {
        m_shownRevision = m_traces.revision();
        m_sinceDataDrawn.start();
        for (int t = 0; t < TraceCount; ++t)
            m_plot->setPoints(t, m_traces.points(t));
    }
    m_plot->layout();
}

void TraceChart::applyRange(int trace, const AxisRange &range)
{
    if (m_rangeShown[trace] && range == m_shownRange[trace])
        return;
    m_shownRange[trace] = range;
    m_rangeShown[trace] = true;
    applyTicks(trace);
    m_axes[trace]->setRange(range.min, range.max);
    m_plot->setYRange(trace, range.min, range.max);
}

void TraceChart::applyTicks(int trace)
{
    const AxisRange &range = m_shownRange[trace];
    const double step = NiceTickStep(range.max - range.min, intervals(trace));
    QValueAxis *axis = m_axes[trace];
    axis->setTickAnchor(TickAnchor(range.min, step));
    axis->setTickInterval(step);
}

int TraceChart::intervals(int trace) const
{
    if (m_markRows < 2)
        return m_intervals[trace];
    return std::min(m_intervals[trace], m_markRows - 1);
}

// Qt Charts cuts every mark to "..." once the marks stand closer than their
// own height and padding, so a scale asks for no more marks than fit.
void TraceChart::plotAreaChanged(const QRectF &plot)
{
    m_plot->setPlotArea(plot);
    m_plot->layout();
    const int rows = static_cast<int>(plot.height() / (m_markHeight + 2 * MarkPadding));
    if (rows == m_markRows)
        return;
    m_markRows = rows;
    for (int t = 0; t < TraceCount; ++t) {
        if (m_rangeShown[t])
            applyTicks(t);
    }
}

void TraceChart::setFixedRange(int trace, std::optional<AxisRange> range)
{
    // The adaptive scale hands its ranges over with every statistics update;
    // an unchanged range must not draw the chart at the measurement rate.
    if (m_fixed[trace] == range)
        return;
    m_fixed[trace] = range;
    scheduleRefresh();
}

void TraceChart::toggleTrace(int trace)
{
    const bool show = !m_series[trace]->isVisible();
    m_series[trace]->setVisible(show);
    m_axes[trace]->setVisible(show);
    m_plot->setTraceVisible(trace, show);
}

bool TraceChart::traceVisible(int trace) const
{
    return m_series[trace]->isVisible();
}
