/*
 * Paints a menu-bar item's icon and bold caption side by side, centred as one block, over a
 * background from the base style; items without an icon pass through unchanged. sizeFromContents
 * widens the item by the gap and caption that drawControl later paints. Both must therefore keep
 * the same font, gap and caption measurement, or the block no longer fits its item.
 */
#include "frontpanel/menubarstyle.h"

#include <QPainter>
#include <QStyleOptionMenuItem>

namespace {

constexpr int IconGap = 4;

QFont boldFont(const QWidget *widget)
{
    QFont f = widget ? widget->font() : QFont();
    f.setBold(true);
    return f;
}

} // namespace

void MenuBarStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (element != CE_MenuBarItem || !item || item->icon.isNull()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The background (and the highlight of a selected item) as the style draws it.
    QStyleOptionMenuItem background = *item;
    // Text or icon left in this copy could be painted by the base style as well, underneath the
    // content drawn below.
    background.text.clear();
    background.icon = QIcon();
    QProxyStyle::drawControl(element, &background, painter, widget);

    const int iconSize = pixelMetric(PM_SmallIconSize, option, widget);
    const QFont font = boldFont(widget);
    const QFontMetrics fm(font);
    // The mnemonic marker takes no width of its own, so "&Output" is measured as "Output".
    const int textWidth = fm.horizontalAdvance(QString(item->text).remove(QLatin1Char('&')));
    const int contentWidth = iconSize + IconGap + textWidth;
    const QRect r = item->rect;
    const int left = r.left() + (r.width() - contentWidth) / 2;
    const QRect iconRect(left, r.top() + (r.height() - iconSize) / 2, iconSize, iconSize);
    item->icon.paint(painter, iconRect);

    painter->save();
    painter->setFont(font);
    const bool selected = item->state & State_Selected;
    const QPalette::ColorRole role = selected ? QPalette::HighlightedText : QPalette::ButtonText;
    // QRect::right() is the last pixel inside, hence the + 1: an icon 16 wide at left 20 has
    // right() 35, and the text starts at 40.
    const QRect textRect(iconRect.right() + 1 + IconGap, r.top(), textWidth + 2, r.height());
    proxy()->drawItemText(painter, textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine,
                          item->palette, item->state & State_Enabled, item->text, role);
    painter->restore();
}

QSize MenuBarStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                     const QWidget *widget) const
{
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (type == CT_MenuBarItem && item && !item->icon.isNull()) {
        const QFontMetrics fm(boldFont(widget));
        s.rwidth() += IconGap + fm.horizontalAdvance(QString(item->text).remove(QLatin1Char('&')));
    }
    return s;
}
