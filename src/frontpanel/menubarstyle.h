#pragma once

#include <QProxyStyle>

// Draws a menu-bar item that has a picture with its caption beside it (the
// styles draw either one or the other), in bold, as the output command's
// item is drawn.
class MenuBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
};
