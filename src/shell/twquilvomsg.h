#pragma once

#include "shell/instanceexchange.h"
#include "shell/messages.h"

#include <QWidget>

class PsuState;

// The instance message window: never shown, it makes this copy findable by
// the copies started after it and, when created, greets the copies already
// running so that the front panels come to stand side by side. It does
// nothing else. Placement needs a windowing system that lets programs place
// their windows (X11, XWayland); elsewhere the exchange runs and moves
// nothing.
class TWQuilvoMsg : public QWidget
{
public:
    // Greets the running copies and records InstanceWnd. The exchange folder
    // is the runtime folder of this display unless one is given.
    TWQuilvoMsg(PsuState &psu, QWidget &frontPanel, const QString &folder = {});
    ~TWQuilvoMsg() override;

    WindowHandle handle() const { return m_messages->handle(); }
    const InstanceExchange &exchange() const { return m_exchange; }

    void WndProc(int msg, qintptr wParam, qintptr lParam);

private:
    PsuState &m_psu;
    QWidget &m_frontPanel;
    MessageWindow *m_messages;
    InstanceExchange m_exchange;
};
