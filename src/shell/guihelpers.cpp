#include "shell/guihelpers.h"

#include "shell/helpers.h"
#include "shell/helptexts.h"
#include "shell/windowplacement.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTextDocument>
#include <QWindow>

#include <clocale>
#include <cstdio>
#include <functional>
#include <utility>

bool ShiftDown()
{
    return QApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

void UseDotDecimalSeparator()
{
    // Qt applies the user's locale to the C library at start-up; printf-style
    // formatting must keep the point.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

void InstallAlertBox()
{
    SetAlertBoxHandler([](const QString &text) {
        QMessageBox box(QMessageBox::Warning, Program().PanelCaption, text, QMessageBox::Ok);
        // Alerts carry file names, errors and supply answers.
        box.setTextFormat(Qt::PlainText);
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
        box.exec();
    });
}

void InstallBell()
{
    SetBellHandler([](int, int) { QApplication::beep(); });
}

void ShowStartupHelp()
{
    const QString text = StartupHelpText();
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(ApplicationTitle), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString PlainToolTip(const QString &text)
{
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void ShowLabelsAsPlainText(QWidget *root)
{
    for (QLabel *label : root->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
}

namespace {

const char *const PlacedProperty = "qvpsuPlacedBeside";

void placeBeside(QWidget *window, const QWidget *panel)
{
    const QScreen *screen = panel->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    const QRect outer = panel->frameGeometry();
    const QRect inner = panel->geometry();
    // The window gets the decorations the panel has.
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QRect g = PlaceClientBeside(outer, window->size(), frame, available);
    window->resize(g.size());
    // A window's position is that of its frame.
    window->move(g.left() - frame.left(), g.top() - frame.top());
    window->setProperty(PlacedProperty, true);
}

// Waits for the panel's first expose (the window manager has placed and
// decorated it by then), or a second at most.
class PanelShown : public QObject
{
public:
    PanelShown(QWindow *panel, std::function<void()> then) : QObject(panel), m_then(std::move(then))
    {
        panel->installEventFilter(this);
        QTimer::singleShot(1000, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed())
            QTimer::singleShot(0, this, [this] { fire(); });
        return false;
    }

private:
    void fire()
    {
        if (m_then)
            std::exchange(m_then, {})();
        deleteLater();
    }
    std::function<void()> m_then;
};

} // namespace

void ShowBeside(QWidget *window, QWidget *panel)
{
    if (window->property(PlacedProperty).toBool() || !panel) {
        window->show();
        return;
    }
    placeBeside(window, panel);
    window->show();
    // Shown at once (its show handler fills it), and placed again if the
    // window manager then puts the panel elsewhere.
    QWindow *panelWindow = panel->windowHandle();
    if (panelWindow && panel->isVisible() && !panelWindow->isExposed())
        new PanelShown(panelWindow, [window = QPointer<QWidget>(window), panel = QPointer<QWidget>(panel),
                                     was = panel->pos()] {
            if (window && panel && window->isVisible() && panel->pos() != was)
                placeBeside(window, panel);
        });
}
