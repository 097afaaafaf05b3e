#pragma once

#include <QWidget>

// A frame drawn around a control while it has the keyboard focus, for
// controls whose style shows none of their own (the set-point scroll bars).
// It lies over the control's edge in its parent and takes no mouse input.
class FocusMark : public QWidget
{
public:
    explicit FocusMark(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    QWidget *m_target;
};
