#pragma once

#include "frontpanel/charttraces.h"

#include <QGraphicsItem>
#include <QLineF>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QRectF>

#include <array>

// The chart's four traces, drawn over the plot area of a Qt Charts chart
// segment by segment, as a line series draws them. A line series also
// strokes an outline of every trace for mouse hovering at each hand-over of
// points, which cost more than the drawing itself; the chart needs no hover.
// The item is a child of the chart, so it works in the chart's coordinates.
class TracePlot : public QGraphicsItem
{
public:
    explicit TracePlot(QGraphicsItem *chart);

    void setPen(int trace, const QPen &pen);
    QPen pen(int trace) const { return m_traces[trace].pen; }
    void setTraceVisible(int trace, bool visible);

    // The points of a trace in data units; drawn after the next layout().
    void setPoints(int trace, const QList<QPointF> &points);
    qsizetype pointCount(int trace) const { return m_traces[trace].points.size(); }

    // The plot area in the chart's coordinates and the ranges it spans.
    void setPlotArea(const QRectF &area);
    void setXRange(double min, double max);
    void setYRange(int trace, double min, double max);

    // Maps the points to the plot area and schedules a repaint.
    void layout();

    // Segments of a trace in the item's coordinates (the plot area's top
    // left corner is 0, 0), as layout() placed them.
    const QList<QLineF> &segments(int trace) const { return m_traces[trace].segments; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    struct Trace
    {
        QPen pen;
        bool visible = true;
        double minY = 0;
        double maxY = 1;
        QList<QPointF> points;
        QList<QLineF> segments;
    };

    std::array<Trace, TraceCount> m_traces;
    QRectF m_area;
    double m_minX = 0;
    double m_maxX = 1;
};
