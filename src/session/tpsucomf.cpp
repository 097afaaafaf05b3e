#include "session/tpsucomf.h"

#include "session/bridgehub.h"
#include "session/bridgeserver.h"
#include "session/linkquality.h"
#include "session/reconnectschedule.h"
#include "session/requestbuilders.h"
#include "session/tclnttcpth.h"
#include "shell/configuration.h"
#include "shell/durationtext.h"
#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsucomf.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr int LogLinesKept = 70;
// Units of the output check's limits: resistance, power, voltage, current.
constexpr const char *LimitUnits[] = {"Ω", "W", "V", "A"};

} // namespace

Tpsucomf::Tpsucomf(PsuState &psu, QWidget *parent)
    : QMainWindow(parent), m_psu(psu), ui(std::make_unique<Ui::Tpsucomf>())
{
    ui->setupUi(this);
    resize(655, 529 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    // The state of a lost link, in a label of its own, not a passing
    // message: a menu's hint must not wipe it out. It takes the free room.
    m_linkStateLabel = new QLabel(statusBar());
    m_linkStateLabel->setObjectName(QStringLiteral("linkstatel"));
    statusBar()->addPermanentWidget(m_linkStateLabel, 1);
    m_linkStateLabel->hide();
    m_bridgeLabel = new QLabel(statusBar());
    m_bridgeLabel->setObjectName(QStringLiteral("bridgestatel"));
    statusBar()->addPermanentWidget(m_bridgeLabel);
    m_bridgeLabel->hide();
    // A permanent text: menu hints (temporary messages) pass over it.
    auto *noOne = new QLabel(QStringLiteral("No one"), statusBar());
    noOne->setObjectName(QStringLiteral("statusnoone"));
    statusBar()->addPermanentWidget(noOne);
    // The link state names the supply's address and the system's error text.
    ShowLabelsAsPlainText(this);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, &Tpsucomf::tryAgain);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(11);
    ui->Memo1->setFont(fixed);

    m_limitEdits = {ui->oc_rmine, ui->oc_rmaxe, ui->oc_pmine, ui->oc_pmaxe,
                    ui->oc_vmine, ui->oc_vmaxe, ui->oc_amine, ui->oc_amaxe};
    for (QLineEdit *e : m_limitEdits)
        e->installEventFilter(this);
    for (QLineEdit *e : {ui->checkdelayLE, ui->CheckVoltLE, ui->CheckAmpLE})
        e->installEventFilter(this);
    // Units beside the limit columns, one per checked quantity.
    for (int row = 0; row < 4; ++row) {
        auto *unit = new QLabel(QString::fromUtf8(LimitUnits[row]), ui->ocgb);
        unit->setTextFormat(Qt::PlainText);
        ui->ocLayout->addWidget(unit, row + 1, 4);
    }
    // Locked unless Shift is held while the window is shown: say so on the page.
    m_adjustmentHint = new QLabel(QStringLiteral("Hold Shift while this window is shown to edit this page."),
                                  ui->Adjustment);
    m_adjustmentHint->setObjectName(QStringLiteral("adjlockhint"));
    m_adjustmentHint->setTextFormat(Qt::PlainText);
    ui->adjLayout->insertWidget(0, m_adjustmentHint);
    ui->ComboBox1->installEventFilter(this);
    ui->ComboBox1->lineEdit()->installEventFilter(this);
    ui->Memo1->viewport()->installEventFilter(this);
    ui->saveveryed->installEventFilter(this);

    connect(ui->connectb, &QPushButton::clicked, this, &Tpsucomf::connectbClick);
    connect(ui->disconnectb, &QPushButton::clicked, this, &Tpsucomf::disconnectbClick);
    connect(ui->sendb, &QPushButton::clicked, this, &Tpsucomf::sendbClick);

    connect(ui->clearlogmn, &QAction::triggered, this, &Tpsucomf::clearLog);
    // The wipe (item or double-click) can be taken back once.
    m_undoClearLog = new QAction(QStringLiteral("&Undo clear log"), this);
    m_undoClearLog->setObjectName(QStringLiteral("undoclearlogmn"));
    m_undoClearLog->setShortcut(QKeySequence::Undo);
    m_undoClearLog->setEnabled(false);
    {
        const QList<QAction *> items = ui->filemenu->actions();
        const qsizetype at = items.indexOf(ui->clearlogmn) + 1;
        ui->filemenu->insertAction(at < items.size() ? items.at(at) : nullptr, m_undoClearLog);
    }
    connect(m_undoClearLog, &QAction::triggered, this, &Tpsucomf::undoClearLog);
    connect(ui->saveccfgmn, &QAction::triggered, this, [this] {
        if (saveConfiguration)
            saveConfiguration();
    });
    connect(ui->MenuItem2, &QAction::triggered, this, &QWidget::close);
    connect(ui->measautomn, &QAction::triggered, this, [this](bool checked) {
        m_psu.ReqCode = checked ? REQ_POLL : REQ_IDLE;
        m_psu.MeasureOff = !checked;
        // A pause the operator chose is no gap in the link's figures.
        if (m_quality) {
            if (checked)
                m_quality->MeasuringContinued(TickMs());
            else
                m_quality->MeasuringPaused(TickMs());
        }
    });
    connect(ui->logingmi, &QAction::triggered, this,
            [this](bool checked) { m_psu.ReqCode = checked ? REQ_DETAIL_ON : REQ_DETAIL_OFF; });
    connect(ui->pulsingmi, &QAction::triggered, this, [this](bool checked) { setPulsating(checked); });
    connect(ui->MenuItem3, &QAction::triggered, this, &Tpsucomf::generatePulses);
    enablePulses(false);
    connect(ui->getdata, &QAction::triggered, this, [this] { m_psu.ReqCode = REQ_READ; });
    connect(ui->MenuItem8, &QAction::triggered, this, &Tpsucomf::listComputerAddresses);
    connect(ui->readdatemn, &QAction::triggered, this,
            [this] { SendMessage(m_psu.CommWnd, WM_COMMLINK, CL_READ_CLOCK, 1); });
    connect(ui->setdatemn, &QAction::triggered, this,
            [this] { SendMessage(m_psu.CommWnd, WM_COMMLINK, CL_SET_CLOCK, 1); });
    // The fast-mode item's mark is set by its handler, not by Qt.
    connect(ui->fastmodecb, &QAction::triggered, this, [this](bool checked) { setFastMode(checked); });
    connect(ui->currmeasfiltermn, &QAction::triggered, this, [this](bool checked) { m_psu.CurrentFilter = checked; });
    // Switched off while a lost link is being tried: the session ends as it
    // would have without the setting.
    connect(ui->reconnectmn, &QAction::triggered, this, [this](bool checked) {
        if (!checked && m_reconnect.active)
            Disconnect();
    });

    // The bridge for local scripts: its own item, its server and hand-over
    // live in bridgeserver/bridgehub; the session threads get the hub.
    m_bridgeHub = std::make_shared<BridgeHub>();
    m_bridgeHub->SetWake([&psu = m_psu] { psu.SessionWake.notify(); });
    m_bridge = new BridgeServer(m_bridgeHub, this);
    m_bridge->log = [this](const QString &line) { AddLogLine(line); };
    m_bridge->clientsChanged = [this](int) { showBridgeState(); };
    m_bridgeAction = ui->settingsmenu->addAction(QStringLiteral("&Share the supply with local scripts"));
    m_bridgeAction->setObjectName(QStringLiteral("bridgemn"));
    m_bridgeAction->setCheckable(true);
    connect(m_bridgeAction, &QAction::triggered, this, [this] { applyBridge(); });
    connect(ui->metricsmn, &QAction::triggered, this, [this] { applyMetrics(); });
    m_notifyAction = ui->settingsmenu->addAction(QStringLiteral("Desktop &notifications of alarms and a lost link"));
    m_notifyAction->setObjectName(QStringLiteral("notifymn"));
    m_notifyAction->setCheckable(true);
    m_notifyAction->setChecked(true);

    connect(ui->OutputCheckCB, &QCheckBox::toggled, this, [this](bool on) { m_psu.OutputCheck = on; });
    connect(ui->oc_rescb, &QCheckBox::toggled, this, [this](bool on) { m_psu.CheckRES = on; });
    connect(ui->oc_powcb, &QCheckBox::toggled, this, [this](bool on) { m_psu.CheckPOW = on; });
    connect(ui->oc_voltcb, &QCheckBox::toggled, this, [this](bool on) { m_psu.CheckVOLT = on; });
    connect(ui->oc_ampcb, &QCheckBox::toggled, this, [this](bool on) { m_psu.CheckAMP = on; });

    m_messages = new MessageWindow([this](int msg, qintptr w, qintptr l) { WndProc(msg, w, l); }, this);
    m_psu.MeasureOff = false;
    m_psu.CommWnd = m_messages->handle();
    ui->Memo1->clear();
}

Tpsucomf::~Tpsucomf()
{
    m_psu.CommWnd = 0;
    // The server's clients are dropped before the window they log to goes.
    m_bridge->log = {};
    m_bridge->clientsChanged = {};
    delete m_bridge;
    // Threads still running here outlive the window only for their end
    // sequence; they hold no pointer to it.
}

QString Tpsucomf::hostText() const
{
    return ui->hoste->text();
}

void Tpsucomf::setHostText(const QString &text)
{
    ui->hoste->setText(text);
}

QString Tpsucomf::portText() const
{
    return ui->porte->text();
}

void Tpsucomf::setPortText(const QString &text)
{
    ui->porte->setText(text);
}

bool Tpsucomf::autoConnectChecked() const
{
    return ui->autoconnectmn->isChecked();
}

bool Tpsucomf::restartAtEndChecked() const
{
    return ui->prgrestartmn->isChecked();
}

Tpsucomf::Switches Tpsucomf::switches() const
{
    return {ui->prgrestartmn->isChecked(), ui->fastmodecb->isChecked(), ui->currmeasfiltermn->isChecked(),
            ui->autoconnectmn->isChecked(), ui->reconnectmn->isChecked()};
}

void Tpsucomf::setSwitches(const Switches &s)
{
    ui->prgrestartmn->setChecked(s.restartAtEnd);
    ui->fastmodecb->setChecked(s.fastMode);
    ui->currmeasfiltermn->setChecked(s.currentFilter);
    ui->autoconnectmn->setChecked(s.autoConnect);
    ui->reconnectmn->setChecked(s.reconnect);
}

bool Tpsucomf::reconnectChecked() const
{
    return ui->reconnectmn->isChecked();
}

void Tpsucomf::setReconnectChecked(bool on)
{
    ui->reconnectmn->setChecked(on);
}

void Tpsucomf::AddLogLine(const QString &text)
{
    QPlainTextEdit *memo = ui->Memo1;
    QTextDocument *doc = memo->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (doc->blockCount() > LogLinesKept) {
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyMMdd-HHmmss ")) + text;
    line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    cursor.movePosition(QTextCursor::End);
    if (!doc->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

void Tpsucomf::clearLog()
{
    QPlainTextEdit *memo = ui->Memo1;
    if (memo->document()->isEmpty()) {
        statusBar()->showMessage(QStringLiteral("The log is empty"), 5000);
        return;
    }
    const int lines = memo->document()->blockCount();
    m_clearedLog = memo->toPlainText();
    memo->clear();
    m_undoClearLog->setEnabled(true);
    statusBar()->showMessage(QStringLiteral("Log cleared (%1 lines); File > Undo clear log (Ctrl+Z) brings it back").arg(lines),
                             10000);
}

void Tpsucomf::undoClearLog()
{
    if (m_clearedLog.isEmpty())
        return;
    QPlainTextEdit *memo = ui->Memo1;
    QStringList lines = m_clearedLog.split(QLatin1Char('\n'));
    if (!memo->document()->isEmpty())
        lines += memo->toPlainText().split(QLatin1Char('\n'));
    // The restored lines come first; the log keeps its usual length.
    if (lines.size() > LogLinesKept)
        lines = lines.mid(lines.size() - LogLinesKept);
    memo->setPlainText(lines.join(QLatin1Char('\n')));
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    m_clearedLog.clear();
    m_undoClearLog->setEnabled(false);
    statusBar()->showMessage(QStringLiteral("Log restored"), 5000);
}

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

void Tpsucomf::sendbClick()
{
    m_psu.Request(REQ_QUERY, ui->ComboBox1->currentText());
    AddLogLine(QStringLiteral("SEND> ") + m_psu.ReqText);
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

bool Tpsucomf::notificationsEnabled() const
{
    return m_notifyAction->isChecked();
}

void Tpsucomf::setNotificationsEnabled(bool on)
{
    m_notifyAction->setChecked(on);
}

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

void Tpsucomf::logLinkQuality()
{
    if (!m_quality || !m_qualityDue)
        return;
    m_qualityDue = false;
    const qint64 now = TickMs();
    m_quality->SessionEnded(now);
    AddLogLine(LinkQualityLogLine(m_quality->Figures(now)));
}

void Tpsucomf::setFastMode(bool on)
{
    ui->fastmodecb->setChecked(on);
    m_psu.PollPeriodMs = on ? 10 : 82;
    m_psu.IdleSleepMs = on ? 1 : 10;
}

// Both switch the supply's output by themselves: never without a session,
// never unasked, and always told in the log.
void Tpsucomf::enablePulses(bool on)
{
    ui->MenuItem3->setEnabled(on);
    ui->pulsingmi->setEnabled(on);
    if (!on && ui->pulsingmi->isChecked()) {
        ui->pulsingmi->setChecked(false);
        AddLogLine(QStringLiteral("½ Pulsating stopped: no session"));
    }
}

bool Tpsucomf::confirmPulses(const QString &what)
{
    QMessageBox box(QMessageBox::Warning, windowTitle(), what + QStringLiteral("\n\nStart?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("pulsesbox"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void Tpsucomf::generatePulses()
{
    if (!m_psu.Connected)
        return;
    if (!confirmPulses(QStringLiteral("Generate pulses switches the supply's output on and off 26 times within half a "
                                      "second, whatever its state now, and leaves it off.")))
        return;
    AddLogLine(QStringLiteral("Generate pulses: started"));
    m_psu.ReqCode = REQ_PULSES;
}

void Tpsucomf::setPulsating(bool on)
{
    if (on) {
        if (!m_psu.Connected || !confirmPulses(QStringLiteral("½ Pulsating switches the supply's output on and off "
                                                              "every 600 ms, whatever its state now, until you stop "
                                                              "it."))) {
            ui->pulsingmi->setChecked(false);
            return;
        }
        AddLogLine(QStringLiteral("½ Pulsating started"));
    } else {
        AddLogLine(QStringLiteral("½ Pulsating stopped"));
    }
    m_psu.ReqCode = on ? REQ_PULSING_ON : REQ_PULSING_OFF;
}

void Tpsucomf::listComputerAddresses()
{
    QString line = QStringLiteral("Local machine IP addresses: ");
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            line += a.toString() + QLatin1Char(',');
    ui->Memo1->appendPlainText(line);
}

void Tpsucomf::saveveryedEnter()
{
    const QString text = ui->saveveryed->text();
    if (text.contains(QLatin1Char('-'))) {
        m_psu.SaveMeasEvery = -1;
        ui->saveveryed->setText(QStringLiteral("Disabled"));
    } else {
        m_psu.SaveMeasEvery = DurationToSeconds(text);
        ui->saveveryed->setText(SecondsToDuration(m_psu.SaveMeasEvery));
    }
}

void Tpsucomf::limitEditLeft(QLineEdit *edit)
{
    std::atomic<double> *limits[] = {&m_psu.ResMIN, &m_psu.ResMAX, &m_psu.PowMIN, &m_psu.PowMAX,
                                     &m_psu.VoltMIN, &m_psu.VoltMAX, &m_psu.AmpMIN, &m_psu.AmpMAX};
    const qsizetype i = m_limitEdits.indexOf(edit);
    if (i < 0)
        return;
    bool ok = false;
    double v = edit->text().trimmed().toDouble(&ok);
    if (!ok)
        v = 0;
    // Limits are min/max pairs: a lower limit above its upper one would
    // fail every check, so it is not taken.
    const bool isMin = i % 2 == 0;
    const double lower = isMin ? v : limits[i - 1]->load();
    const double upper = isMin ? limits[i + 1]->load() : v;
    if (lower > upper) {
        const QString unit = QString::fromUtf8(LimitUnits[i / 2]);
        statusBar()->showMessage(QStringLiteral("Not taken: the lower limit %1 %3 is above the upper limit %2 %3")
                                     .arg(MilliText(lower), MilliText(upper), unit),
                                 10000);
        edit->setText(MilliText(*limits[i]));
        return;
    }
    *limits[i] = v;
    edit->setText(MilliText(v));
}

// The output check's delay and set-points: what is typed is taken within
// its bounds and shown as taken, so neither the next check nor the next
// save loses it. A set-point above the supply's maximum is its maximum.
void Tpsucomf::checkFieldLeft(QLineEdit *edit)
{
    bool ok = false;
    const QString text = edit->text().trimmed();
    if (edit == ui->checkdelayLE) {
        const double typed = text.toDouble(&ok);
        const qint32 ms = ok && std::isfinite(typed)
                              ? qint32(std::clamp(typed, double(MinMeasDelay), double(MaxMeasDelay)))
                              : m_psu.MeasDelay.load();
        m_psu.MeasDelay = ms;
        edit->setText(QString::number(ms));
        return;
    }
    if (edit != ui->CheckVoltLE && edit != ui->CheckAmpLE)
        return;
    const bool volt = edit == ui->CheckVoltLE;
    double v = text.toDouble(&ok);
    if (!ok || !(v > 0))
        v = 0;
    const double maximum = volt ? m_psu.MaxVolt.load() : m_psu.MaxAmp.load();
    if (maximum > 0)
        v = std::min(v, maximum);
    (volt ? m_psu.SetVolt : m_psu.SetAMP) = v;
    edit->setText(MilliText(v));
}

void Tpsucomf::showLimits()
{
    const double limits[] = {m_psu.ResMIN, m_psu.ResMAX, m_psu.PowMIN, m_psu.PowMAX,
                             m_psu.VoltMIN, m_psu.VoltMAX, m_psu.AmpMIN, m_psu.AmpMAX};
    for (int i = 0; i < m_limitEdits.size(); ++i)
        m_limitEdits[i]->setText(MilliText(limits[i]));
}

void Tpsucomf::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    ui->saveveryed->setText(m_psu.SaveMeasEvery < 0 ? QStringLiteral("Disabled")
                                                    : SecondsToDuration(m_psu.SaveMeasEvery));
    ui->checkdelayLE->setText(QString::number(m_psu.MeasDelay.load()));
    ui->CheckVoltLE->setText(MilliText(m_psu.SetVolt));
    ui->CheckAmpLE->setText(MilliText(m_psu.SetAMP));
    showLimits();
    {
        // Showing the flags must not count as the operator changing them.
        const QSignalBlocker b1(ui->OutputCheckCB), b2(ui->oc_rescb), b3(ui->oc_powcb), b4(ui->oc_voltcb),
            b5(ui->oc_ampcb);
        ui->OutputCheckCB->setChecked(m_psu.OutputCheck);
        ui->oc_rescb->setChecked(m_psu.CheckRES);
        ui->oc_powcb->setChecked(m_psu.CheckPOW);
        ui->oc_voltcb->setChecked(m_psu.CheckVOLT);
        ui->oc_ampcb->setChecked(m_psu.CheckAMP);
    }
    if (ShiftDown())
        ui->Adjustment->setEnabled(true);
    m_adjustmentHint->setVisible(!ui->Adjustment->isEnabled());
    ui->PageControl1->setCurrentWidget(ui->Communicate);
}

bool Tpsucomf::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick && watched == ui->Memo1->viewport()) {
        clearLog();
        return true;
    }
    if (event->type() == QEvent::FocusOut) {
        if (auto *edit = qobject_cast<QLineEdit *>(watched)) {
            limitEditLeft(edit);
            checkFieldLeft(edit);
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;

    auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == ui->ComboBox1 || watched == ui->ComboBox1->lineEdit()) {
        if (enter) {
            // Also while Send is disabled: the request simply waits for a session.
            sendbClick();
            return true;
        }
        return false;
    }
    if (enter && (watched == ui->checkdelayLE || watched == ui->CheckVoltLE || watched == ui->CheckAmpLE)) {
        checkFieldLeft(static_cast<QLineEdit *>(watched));
        return true;
    }
    if (watched == ui->saveveryed) {
        if (enter) {
            saveveryedEnter();
            return true;
        }
        return false;
    }

    // Numeric fields: typed characters go through the key filter; editing and
    // navigation keys and shortcuts pass untouched.
    auto *edit = qobject_cast<QLineEdit *>(watched);
    const QString text = key->text();
    if (!edit || text.size() != 1 || key->modifiers().testFlag(Qt::ControlModifier))
        return false;
    const QChar typed = text.at(0);
    // Tab, Escape and the like move on or close; Backspace deletes.
    if (typed.unicode() < 32 || typed.unicode() == 127)
        return false;
    if (typed.unicode() > 0xff)
        return true;
    const char result = NumKeyFilter(static_cast<char>(typed.unicode()));
    if (result == 0)
        return true;
    if (result != static_cast<char>(typed.unicode())) {
        edit->insert(QString(QLatin1Char(result)));
        return true;
    }
    return false;
}

void Tpsucomf::WndProc(int msg, qintptr wParam, qintptr lParam)
{
    if (msg != WM_COMMLINK)
        return;
    QString logged;
    switch (wParam) {
    case CL_MEASURE:
        m_psu.ReqCode = REQ_POLL;
        break;
    case CL_CONNECT:
        Connect();
        break;
    case CL_LOGGING_OFF:
        ui->logingmi->setChecked(false);
        break;
    case CL_DISCONNECT:
        sessionEnded(lParam);
        break;
    case CL_FAST_ON:
        setFastMode(true);
        break;
    case CL_FAST_TOGGLE:
        setFastMode(!ui->fastmodecb->isChecked());
        break;
    case CL_RESET_SECONDS:
        m_psu.ResetRunSeconds = true;
        break;
    case CL_APPLY_OUTPUT:
        logged = ApplyOutput(m_psu);
        break;
    case CL_USER_OUTPUTS:
        logged = SendUserOutputs(m_psu);
        break;
    case CL_RESEND:
        // lParam: the request count when the repeated request was written.
        // A request that came since may already be taken; it must not go twice.
        if (m_psu.ReqCode.writes() == quint64(lParam))
            m_psu.ReqCode = REQ_SEND_CHECKED;
        break;
    case CL_SELECT_PROGRAM:
        logged = SelectProgram(m_psu, lParam);
        break;
    case CL_SEQUENCER:
        logged = SetSequencer(m_psu, int(lParam));
        break;
    case CL_OUTPUT:
        logged = OutputCommand(m_psu);
        break;
    case CL_TRIGGER:
        logged = TriggerCommand(m_psu);
        break;
    case CL_OUTPUT_CHECK:
        m_psu.ReqCode = REQ_OUTPUT_CHECK;
        break;
    case CL_DATE_ENABLE:
        sessionIdentified(lParam);
        break;
    case CL_READ_CLOCK:
        m_psu.ReqCode = REQ_READ_CLOCK;
        break;
    case CL_SET_CLOCK:
        m_psu.ReqCode = REQ_SET_CLOCK;
        break;
    case CL_CHECK_OK_ECHO:
        PostMessage(m_psu.FrontPanelWnd, WM_FRONTPANEL, FP_CHECK_HOLD, 0);
        break;
    case CL_LOG:
        AddLogLine(m_psu.LogPending);
        m_psu.LogPending.clear();
        break;
    default:
        break;
    }
    if (!logged.isEmpty())
        AddLogLine(logged);
}
