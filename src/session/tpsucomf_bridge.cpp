#include "session/tpsucomf.h"

#include "session/bridgeserver.h"

#include <QAction>
#include <QLabel>

// The item and status of the bridge for local scripts.

bool Tpsucomf::bridgeEnabled() const
{
    return m_bridgeAction->isChecked();
}

void Tpsucomf::setBridge(bool enabled, quint16 port)
{
    m_bridgePort = port == 0 ? 5025 : port;
    m_bridgeAction->setChecked(enabled);
    applyBridge();
}

// Starts or stops the server as the item says. A port that cannot be had
// keeps the item checked (the operator's wish, saved as such) and says why.
void Tpsucomf::applyBridge()
{
    if (!m_bridgeAction->isChecked()) {
        if (m_bridge->IsListening()) {
            m_bridge->Stop();
            AddLogLine(QStringLiteral("Bridge: sharing ended"));
        }
    } else if (!m_bridge->IsListening()) {
        if (m_bridge->Start(m_bridgePort))
            AddLogLine(QStringLiteral("Bridge: scripts connect to ") + m_bridge->BoundAddresses().join(QStringLiteral(", ")));
        else
            AddLogLine(QStringLiteral("Bridge: cannot share the supply: ") + m_bridge->Error());
    }
    showBridgeState();
}

void Tpsucomf::showBridgeState()
{
    if (!m_bridgeAction->isChecked()) {
        m_bridgeLabel->hide();
        return;
    }
    if (!m_bridge->IsListening()) {
        m_bridgeLabel->setText(QStringLiteral("Bridge: port %1 taken").arg(m_bridgePort));
    } else {
        const int n = m_bridge->ClientCount();
        m_bridgeLabel->setText(QStringLiteral("Bridge port %1: %2 client%3").arg(m_bridgePort).arg(n).arg(n == 1 ? "" : "s"));
    }
    m_bridgeLabel->show();
}
