#include "session/tpsucomf.h"

#include "session/bridgehub.h"
#include "session/bridgeserver.h"
#include "session/linkquality.h"
#include "session/requestbuilders.h"
#include "shell/durationtext.h"
#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsucomf.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

// The window's wiring: its controls, its events and WM_COMMLINK. Its
// concerns are in tpsucomf_session, _reconnect, _console, _pulses,
// _adjustment, _settings, _bridge and _metrics.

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
