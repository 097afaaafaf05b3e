#pragma once

// Where the program's windows open on the screens: a copy's front panel
// beside those of the other copies, and the windows the panel opens beside
// the panel. Geometry only; the windows ask their screen for its area.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QtGlobal>

#include <optional>

// Where a window opens next to the front panel: inside the screen's
// available area, right of the panel where it fits, else left of it, else
// overlapping it but on the screen; its top level with the panel's where
// the height allows. A window taller or wider than the area shrinks to it.
// All rectangles are frames (with the window manager's decorations).
QRect PlaceBeside(const QRect &panelFrame, const QSize &windowFrame, const QRect &available);

// The same for a window whose frame is not known yet: `window` is its client
// size and `frame` the decorations a window of this program gets. Gives the
// client geometry to set.
QRect PlaceClientBeside(const QRect &panelFrame, const QSize &window, const QMargins &frame, const QRect &available);

// Where a greeted copy puts its front panel before answering: the top edge to
// 1 and, while it never had an answer itself, the left edge to 20. Empty when
// the command line placed it: then it neither moves nor answers.
std::optional<QPoint> PlaceOnHello(bool placedByCommandLine, qint32 maxPeerLeft, QPoint current);

// An answer arrived: MaxPeerLeft grows to the answer's left edge; unless the
// command line placed the panel, its new position is right of the largest
// left edge reported, 30 pixels apart from a panel of the same width. A panel
// that would reach past the right edge of `screen` (the one it is on; empty:
// no limit) goes to that screen's left edge instead, at the same top.
struct ReplyPlacement
{
    qint32 maxPeerLeft;
    std::optional<QPoint> move;
};
ReplyPlacement PlaceOnReply(bool placedByCommandLine, qint32 maxPeerLeft, qint64 answeredLeft, int ownWidth,
                            const QRect &screen = QRect());
