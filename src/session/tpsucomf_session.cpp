#include "session/tpsucomf.h"

#include "session/linkquality.h"
#include "session/requestbuilders.h"
#include "session/tclnttcpth.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsucomf.h"

// Starting and ending sessions: Connect, Disconnect and the session
// thread's messages about its end and its supply.

bool Tpsucomf::sessionRunning() const
{
    if (LinkThread)
        return true;
    for (const auto &t : m_ending)
        if (t && !t->isFinished())
            return true;
    return false;
}

bool Tpsucomf::waitForEndedSessions(int timeoutMs)
{
    const qint64 deadline = TickMs() + timeoutMs;
    for (;;) {
        // A finished thread goes here: its deleteLater needs the event loop,
        // which no longer runs when the program ends.
        m_ending.removeIf([](const QPointer<TClntTcpTh> &t) {
            if (t && !t->isFinished())
                return false;
            if (t)
                t->wait();
            delete t.data();
            return true;
        });
        if (m_ending.isEmpty())
            return true;
        if (TickMs() >= deadline)
            return false;
        PumpDelay(10);
    }
}

bool Tpsucomf::shutdownSession(int timeoutMs)
{
    if (LinkThread || m_reconnect.active)
        Disconnect();
    return waitForEndedSessions(timeoutMs);
}

void Tpsucomf::connectbClick()
{
    Connect();
}

void Tpsucomf::disconnectbClick()
{
    Disconnect();
}

void Tpsucomf::Connect()
{
    // A second session must never talk to the supply while an earlier one is
    // still running its end sequence.
    if (LinkThread || m_reconnect.active)
        Disconnect();
    if (!waitForEndedSessions(5000)) {
        AddLogLine(QStringLiteral("Previous session has not ended yet, connect again later"));
        return;
    }

    m_psu.RecvTimeoutMs = 200;
    ui->connectb->setEnabled(false);
    ui->disconnectb->setEnabled(true);
    ui->sendb->setEnabled(true);
    ui->readdatemn->setEnabled(false);
    enablePulses(false);
    ui->setdatemn->setEnabled(false);

    // A port out of range must not wrap round to another one.
    bool ok = false;
    const int port = PortFromText(ui->porte->text(), ok);
    if (!ok)
        AddLogLine(QStringLiteral("Port %1 is not a port number, using %2").arg(ui->porte->text()).arg(DefaultPsuPort));
    m_quality = std::make_shared<LinkQuality>();
    if (m_psu.MeasureOff)
        m_quality->MeasuringPaused(TickMs());
    m_qualityDue = false;
    startSession(ui->hoste->text(), port, false);
    if (onLinkChange)
        onLinkChange(LinkChange::Connecting, QString());

    const QString &title = Program().UserTitle;
    if (!title.isEmpty()) {
        Program().AppTitle = title;
        if (setPanelCaption)
            setPanelCaption(title);
    }
    PostMessage(m_psu.FrontPanelWnd, WM_FRONTPANEL, FP_CONNECT, 2);
}

void Tpsucomf::startSession(const QString &host, int port, bool retry)
{
    m_sessionHost = host;
    m_sessionPort = port;
    m_psu.PsuPort = port;
    auto *thread = new TClntTcpTh(m_psu, host);
    thread->SetLinkQuality(m_quality);
    thread->SetRetry(retry, retry ? m_reconnect.idn : QString());
    thread->SetBridge(m_bridgeHub);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Where the system refuses real-time scheduling the thread simply runs at
    // normal priority.
    thread->start(QThread::TimeCriticalPriority);
    LinkThread = thread;
}

void Tpsucomf::endLinkThread()
{
    if (!LinkThread)
        return;
    LinkThread->stop();
    m_ending << LinkThread;
    LinkThread = nullptr;
}

void Tpsucomf::Disconnect()
{
    stopReconnecting();
    endLinkThread();
    logLinkQuality();
    const QString &title = Program().UserTitle;
    if (!title.isEmpty()) {
        Program().AppTitle = title + QStringLiteral(" Disconnected");
        if (setPanelCaption)
            setPanelCaption(Program().AppTitle);
    }
    PostMessage(m_psu.FrontPanelWnd, WM_FRONTPANEL, FP_DISCONNECT, 2);
    ui->connectb->setEnabled(true);
    ui->disconnectb->setEnabled(false);
    ui->sendb->setEnabled(false);
    ui->readdatemn->setEnabled(false);
    enablePulses(false);
    ui->setdatemn->setEnabled(false);
}

// CL_DISCONNECT. The operator's (tag 0) always ends the session; a session
// thread's ends it unless it comes from a session already replaced, or the
// link it lost is to be tried again.
void Tpsucomf::sessionEnded(qintptr tag)
{
    if (tag != 0) {
        if (!LinkThread || LinkThread->Serial() != TClntTcpTh::TagSerial(tag))
            return;
        if (ui->reconnectmn->isChecked() && (TClntTcpTh::TagLinkLost(tag) || m_reconnect.active)) {
            linkLost();
            return;
        }
        if (TClntTcpTh::TagLinkLost(tag) && onLinkChange)
            onLinkChange(LinkChange::LostForGood, LinkThread->LinkError());
    }
    Disconnect();
}

// CL_DATE_ENABLE: the session identified its supply.
void Tpsucomf::sessionIdentified(qintptr tag)
{
    // A replaced session's late message enables nothing.
    if (tag == 0 || !LinkThread || LinkThread->Serial() != TClntTcpTh::TagSerial(tag))
        return;
    ui->readdatemn->setEnabled(true);
    enablePulses(true);
    ui->setdatemn->setEnabled(true);
    m_qualityDue = true;
    if (m_reconnect.active)
        restoreLink();
}

void Tpsucomf::logLinkQuality()
{
    if (!m_quality || !m_qualityDue)
        return;
    m_qualityDue = false;
    const qint64 now = TickMs();
    m_quality->SessionEnded(now);
    AddLogLine(LinkQualityLogLine(m_quality->Figures(now)));
}
