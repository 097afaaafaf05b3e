/*
 * Draws traces as line segments in a graphics item laid over its parent's plot area. The setters
 * for points, ranges and area only store their values; layout() turns these into segments in the
 * item's own coordinates and requests a repaint, and paint() draws them. New points or ranges
 * therefore reach the screen only after layout().
 */
#include "frontpanel/traceplot.h"

#include <QPainter>

#include <cmath>

TracePlot::TracePlot(QGraphicsItem *chart) : QGraphicsItem(chart)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void TracePlot::setPen(int trace, const QPen &pen)
{
    m_traces[trace].pen = pen;
    update();
}

void TracePlot::setTraceVisible(int trace, bool visible)
{
    // Hidden traces are laid out too, so showing one again needs only a repaint.
    m_traces[trace].visible = visible;
    update();
}

void TracePlot::setPoints(int trace, const QList<QPointF> &points)
{
    m_traces[trace].points = points;
}

void TracePlot::setPlotArea(const QRectF &area)
{
    if (area == m_area)
        return;
    // Must precede the change of m_area, from which boundingRect() is computed.
    prepareGeometryChange();
    m_area = area;
    setPos(area.topLeft());
}

void TracePlot::setXRange(double min, double max)
{
    m_minX = min;
    m_maxX = max;
}

void TracePlot::setYRange(int trace, double min, double max)
{
    m_traces[trace].minY = min;
    m_traces[trace].maxY = max;
}

void TracePlot::layout()
{
    const double w = m_area.width();
    const double h = m_area.height();
    // An empty range gives scale 0 instead of a division by zero: all points then fall on the left
    // edge.
    const double dx = m_maxX > m_minX ? w / (m_maxX - m_minX) : 0;
    for (Trace &t : m_traces) {
        const double dy = t.maxY > t.minY ? h / (t.maxY - t.minY) : 0;
        t.segments.clear();
        t.segments.reserve(std::max<qsizetype>(0, t.points.size() - 1));
        QPointF last;
        for (qsizetype i = 0; i < t.points.size(); ++i) {
            const QPointF &p = t.points[i];
            // Screen y grows downwards, hence the subtraction: with h 200 and a range of 0 to 5,
            // dy is 40 and value 1 lands at 160.
            const QPointF at((p.x() - m_minX) * dx, h - (p.y() - t.minY) * dy);
            if (i > 0)
                t.segments.append(QLineF(last, at));
            last = at;
        }
    }
    update();
}

QRectF TracePlot::boundingRect() const
{
    // Lines along the edges reach half their width beyond the area.
    return QRectF(QPointF(0, 0), m_area.size()).adjusted(-2, -2, 2, 2);
}

void TracePlot::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    // The clip takes in lines that lie along the plot area's edges, but no
    // more than the half pixel it takes to reach the area's pixel border.
    const double x1 = pos().x() - std::floor(pos().x());
    const double y1 = pos().y() - std::floor(pos().y());
    const double x2 = (m_area.width() + 0.5) - std::floor(m_area.width() + 0.5);
    const double y2 = (m_area.height() + 0.5) - std::floor(m_area.height() + 0.5);
    const QRectF clip = QRectF(QPointF(0, 0), m_area.size()).adjusted(-x1, -y1, std::max(x1, x2), std::max(y1, y2));
    painter->save();
    painter->setClipRect(clip);
    // Later traces are painted over earlier ones.
    for (const Trace &t : m_traces) {
        if (!t.visible || t.segments.isEmpty())
            continue;
        painter->setPen(t.pen);
        painter->drawLines(t.segments);
    }
    painter->restore();
}
