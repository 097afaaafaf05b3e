/*
 * Frames another widget while it has the keyboard focus. The mark is a sibling of its target, so
 * the target needs its parent before the mark is made. The target's own events, seen through an
 * event filter, show, hide and move it.
 */
#include "frontpanel/focusmark.h"

#include <QEvent>
#include <QPainter>

namespace {
constexpr int Width = 2;
}

FocusMark::FocusMark(QWidget *target) : QWidget(target->parentWidget()), m_target(target)
{
    setObjectName(target->objectName() + QStringLiteral("focus"));
    // The mark lies over the target and would otherwise take its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    target->installEventFilter(this);
}

bool FocusMark::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::FocusIn:
            follow();
            show();
            raise();
            break;
        case QEvent::FocusOut:
        case QEvent::Hide:
            hide();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusMark::follow()
{
    setGeometry(m_target->geometry().adjusted(-Width, -Width, Width, Width));
}

void FocusMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Highlight), Width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its line; without this inset of 1 the outer half would be clipped.
    p.drawRect(QRectF(rect()).adjusted(Width / 2.0, Width / 2.0, -Width / 2.0, -Width / 2.0));
}
