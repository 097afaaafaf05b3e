#include "session/tpsucomf.h"

#include "session/linkquality.h"
#include "session/reconnectschedule.h"
#include "session/tclnttcpth.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsucomf.h"

#include <QLabel>

// Getting a lost link back: the tries, their back-off and what is shown
// meanwhile.

// The identified link is gone, or a try to get it back failed: the session
// thread is let go and the next try is planned.
void Tpsucomf::linkLost()
{
    const QString error = LinkThread ? LinkThread->LinkError() : QString();
    endLinkThread();
    if (!m_reconnect.active) {
        m_reconnect = Reconnect{};
        m_reconnect.active = true;
        m_reconnect.lostTick = TickMs();
        m_reconnect.error = error;
        m_reconnect.idn = m_psu.idnText();
        if (m_quality)
            m_quality->LinkLost();
        AddLogLine(LinkLostText(error));
        if (onLinkChange)
            onLinkChange(LinkChange::Lost, error);
        // Nothing is queued for a link that is gone (the lost session sets
        // this too, but only once it has ended).
        m_psu.Connected = false;
        ui->sendb->setEnabled(false);
        ui->readdatemn->setEnabled(false);
        enablePulses(false);
        ui->setdatemn->setEnabled(false);
        // The front panel shows no link first, so its output toggle is off
        // without a request before the run timer stops; it hands its samples
        // over, and comes back when the supply does.
        SendMessage(m_psu.FrontPanelWnd, WM_FRONTPANEL, FP_DISCONNECT, 2);
        const bool runTimerStopped = onLinkLost && onLinkLost();
        if (runTimerStopped)
            AddLogLine(QStringLiteral("Run timer stopped: the link was lost"));
        // Stopping the run timer handles events: the operator may have
        // disconnected or connected again meanwhile, and no try is due then.
        if (!m_reconnect.active)
            return;
        m_reconnect.runTimerStopped = runTimerStopped;
    }
    scheduleTry();
}

void Tpsucomf::scheduleTry()
{
    ++m_reconnect.tries;
    const int delay = ReconnectDelayMs(m_reconnect.tries);
    m_retryTimer.start(delay);
    const QString next = NextTryText(m_reconnect.tries, delay);
    AddLogLine(next);
    showLinkState(LinkLostText(m_reconnect.error) + QLatin1String(" - ") + next);
}

void Tpsucomf::tryAgain()
{
    if (!m_reconnect.active)
        return;
    // Two sessions never talk to the supply at once: the lost one ends first.
    m_ending.removeIf([](const QPointer<TClntTcpTh> &t) { return !t || t->isFinished(); });
    if (!m_ending.isEmpty()) {
        m_retryTimer.start(50);
        return;
    }
    AddLogLine(TryText(m_reconnect.tries, m_sessionHost, m_sessionPort));
    showLinkState(LinkLostText(m_reconnect.error) + QLatin1String(" - ")
                  + TryText(m_reconnect.tries, m_sessionHost, m_sessionPort));
    m_psu.RecvTimeoutMs = 200;
    startSession(m_sessionHost, m_sessionPort, true);
}

void Tpsucomf::restoreLink()
{
    const qint64 down = TickMs() - m_reconnect.lostTick;
    const bool sameSupply = m_psu.idnText() == m_reconnect.idn;
    const Reconnect was = m_reconnect;
    m_reconnect = Reconnect{};
    m_retryTimer.stop();
    showLinkState(QString());
    if (m_quality)
        m_quality->Reconnected();
    AddLogLine(LinkRestoredText(down, was.tries));
    if (onLinkChange)
        onLinkChange(LinkChange::Restored, QString());
    if (was.runTimerStopped)
        AddLogLine(QStringLiteral("Run timer stays stopped: it was counting when the link was lost"));
    if (!sameSupply)
        AddLogLine(QStringLiteral("Another supply answered: its samples go to a new measurement file"));
    if (onLinkRestored)
        onLinkRestored(sameSupply);
    ui->sendb->setEnabled(true);
    PostMessage(m_psu.FrontPanelWnd, WM_FRONTPANEL, FP_CONNECT, 2);
}

void Tpsucomf::stopReconnecting()
{
    if (!m_reconnect.active)
        return;
    m_retryTimer.stop();
    m_reconnect = Reconnect{};
    showLinkState(QString());
    AddLogLine(QStringLiteral("Reconnect tries ended"));
}

void Tpsucomf::showLinkState(const QString &text)
{
    m_linkStateLabel->setText(text);
    m_linkStateLabel->setVisible(!text.isEmpty());
}
