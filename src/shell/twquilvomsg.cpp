/*
 * Opens the exchange, greets the running copies, and only then publishes this window's final
 * caption and handle. Later, a hello from another copy reaches WndProc as a window message; it
 * moves the front panel and posts the new left edge back to the sender. The shared state holds
 * this window's handle until destruction, even when the exchange could not open.
 */
#include "shell/twquilvomsg.h"

#include "shell/helpers.h"
#include "shell/psustate.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

namespace {

QString displayName()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        return qEnvironmentVariable("DISPLAY");
    // The prefix also matches variants such as wayland-egl; wayland-0 stands in only when the
    // variable is unset.
    if (platform.startsWith(QLatin1String("wayland")))
        return qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    return {};
}

// The horizontal span of all screens together, asked when an answer comes, so
// screens plugged in later count.
bool leftOnScreens(qint64 left)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QRect all = screen->virtualGeometry();
    // Both ends count: screens spanning 1920 pixels from 0 accept 0 to 1919.
    return left >= all.left() && left <= all.right();
}

} // namespace

TWQuilvoMsg::TWQuilvoMsg(PsuState &psu, QWidget &frontPanel, const QString &folder)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), m_psu(psu), m_frontPanel(frontPanel)
{
    setWindowTitle(QString::fromLatin1(InstanceTmpCaption));
    setEnabled(false);
    m_messages = new MessageWindow([this](int msg, qintptr w, qintptr l) { WndProc(msg, w, l); }, this);

    const QString where = folder.isEmpty()
        ? InstanceRegistry::DefaultFolder(InstanceRegistry::SessionKey(QGuiApplication::platformName(), displayName()))
        : folder;
    QString why;
    if (m_exchange.open(where, &why)) {
        m_exchange.setTargets(handle(), m_psu.FrontPanelWnd);
        m_exchange.setLeftCheck(leftOnScreens);
        m_exchange.greet(m_psu.FrontPanelWnd);
    } else {
        // Without the exchange the copy runs on; only the placement beside
        // other copies is missing.
        std::fprintf(stderr, "qvpsuctl: copies cannot find each other: %s\n", qPrintable(why));
    }

    const QString caption = InstanceCaption(InstanceOwnNumber);
    setWindowTitle(caption);
    m_exchange.publish(caption, handle());
    m_psu.InstanceWnd = handle();
}

TWQuilvoMsg::~TWQuilvoMsg()
{
    // Cleared before the base class deletes the message window, so later posts find handle 0.
    m_psu.InstanceWnd = 0;
}

void TWQuilvoMsg::WndProc(int msg, qintptr wParam, qintptr lParam)
{
    if (msg != WM_INSTANCE || wParam != IN_HELLO)
        return;
    const std::optional<QPoint> place =
        PlaceOnHello(Program().PlacedByCommandLine, Program().MaxPeerLeft, m_frontPanel.pos());
    // A panel placed by the command line stays put, and the sender gets no reply.
    if (!place)
        return;
    m_frontPanel.move(*place);
    // Read after the move: with MaxPeerLeft 0 the panel goes to (20, 1) and the reply carries 20.
    PostMessage(WindowHandle(lParam), WM_FRONTPANEL, FP_INSTANCE_REPLY, m_frontPanel.x());
}
