#include "shell/windowplacement.h"

#include <algorithm>
#include <limits>

QRect PlaceBeside(const QRect &panelFrame, const QSize &windowFrame, const QRect &available)
{
    if (available.isEmpty())
        return QRect(panelFrame.topRight() + QPoint(1, 0), windowFrame);
    const int w = std::min(windowFrame.width(), available.width());
    const int h = std::min(windowFrame.height(), available.height());
    const int areaEnd = available.left() + available.width();
    // A panel partly off the area still leaves the room from its edge on.
    const int rightOf = std::max(panelFrame.left() + panelFrame.width(), available.left());
    const int leftOf = std::min(panelFrame.left(), areaEnd);
    const int roomRight = areaEnd - rightOf;
    const int roomLeft = leftOf - available.left();
    int x;
    if (roomRight >= w)
        x = rightOf;
    else if (roomLeft >= w)
        x = leftOf - w;
    else
        // It covers part of the panel: from the side with more room, so the
        // less of the panel is hidden.
        x = roomRight >= roomLeft ? areaEnd - w : available.left();
    const int y = std::clamp(panelFrame.top(), available.top(), available.top() + available.height() - h);
    return QRect(x, y, w, h);
}

QRect PlaceClientBeside(const QRect &panelFrame, const QSize &window, const QMargins &frame, const QRect &available)
{
    const QSize outer = window.grownBy(frame);
    const QRect placed = PlaceBeside(panelFrame, outer, available);
    return placed.marginsRemoved(frame);
}

std::optional<QPoint> PlaceOnHello(bool placedByCommandLine, qint32 maxPeerLeft, QPoint current)
{
    if (placedByCommandLine)
        return std::nullopt;
    return QPoint(maxPeerLeft == 0 ? 20 : current.x(), 1);
}

ReplyPlacement PlaceOnReply(bool placedByCommandLine, qint32 maxPeerLeft, qint64 answeredLeft, int ownWidth,
                            const QRect &screen)
{
    const qint64 wide = std::max<qint64>(maxPeerLeft, answeredLeft);
    constexpr qint64 lowest = std::numeric_limits<qint32>::min();
    constexpr qint64 highest = std::numeric_limits<qint32>::max();
    ReplyPlacement r{qint32(std::clamp(wide, lowest, highest)), std::nullopt};
    if (!placedByCommandLine) {
        qint64 left = qint64(r.maxPeerLeft) + 30 + ownWidth;
        // Off its screen nobody could reach the panel, and the next copy
        // would drop its answer: it starts again at the left edge.
        if (!screen.isEmpty() && left + ownWidth > qint64(screen.left()) + screen.width())
            left = screen.left();
        r.move = QPoint(int(std::clamp(left, qint64(std::numeric_limits<int>::min()),
                                       qint64(std::numeric_limits<int>::max()))),
                        1);
    }
    return r;
}
