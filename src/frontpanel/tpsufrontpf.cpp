#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/menubarstyle.h"
#include "frontpanel/setpointrules.h"
#include "frontpanel/tracechart.h"
#include "discovery/tdiscoveryf.h"
#include "session/tpsucomf.h"
#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/instancemessage.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QShortcutEvent>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QScreen>
#include <QUrl>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#ifndef QVPSU_MAKER_ADDRESS
#define QVPSU_MAKER_ADDRESS ""
#endif

namespace {

constexpr int PageMargin = 2;  // around a scrolling page's controls
constexpr int ChartHeight = 208;
constexpr int MinChartHeight = 88;
constexpr int ReadoutAreaHeight = 400;

QFont fixedFont(int pixels, bool bold = false)
{
    // Lucida Console where a desktop has it, otherwise the system's fixed-pitch
    // font, so the readouts never change width with their digits.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setFamilies({QStringLiteral("Lucida Console"), QStringLiteral("DejaVu Sans Mono"),
                   QStringLiteral("Noto Sans Mono"), QStringLiteral("Liberation Mono"), f.family()});
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QIcon lampIcon(const QColor &colour)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(colour);
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pm);
}

} // namespace

TPsuFrontpF::TPsuFrontpF(PsuState &psu, const QString &userTitle, QWidget *parent)
    : QMainWindow(parent), m_psu(psu), ui(std::make_unique<Ui::TPsuFrontpF>())
{
    ui->setupUi(this);
    // The labels show the supply's answers, file contents and the title.
    ShowLabelsAsPlainText(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setFixedWidth(489);
    setMinimumHeight(500);
    setMaximumHeight(789);
    setupLook();
    m_chart = new TraceChart(ui->Chart1, m_traces, this);
    connectControls();
    setupKeys();
    FormCreate(userTitle);
    setupSequence();

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(100);
    connect(m_timer1, &QTimer::timeout, this, &TPsuFrontpF::Timer1Timer);
    m_timer1->start();
    m_sinceTick.start();
}

TPsuFrontpF::~TPsuFrontpF()
{
    m_psu.FrontPanelWnd = 0;
}

void TPsuFrontpF::setHint(QWidget *w, const QString &text)
{
    w->setToolTip(text);
    w->setStatusTip(text);
}

void TPsuFrontpF::setupLook()
{
    for (QLabel *l : {ui->statv, ui->stata, ui->statp, ui->statr})
        l->setFont(fixedFont(ReadoutPixels));
    for (QLabel *l : {ui->sminv, ui->smeav, ui->smaxv, ui->smina, ui->smeaa, ui->smaxa, ui->sminr, ui->smear,
                      ui->smaxr, ui->sminp, ui->smeap, ui->smaxp})
        l->setFont(fixedFont(21));
    ui->psuinfost->setFont(fixedFont(11));
    ui->psustatusl->setFont(fixedFont(11));
    ui->linkqualityst->setFont(fixedFont(11));
    ui->spointsl->setFont(fixedFont(13));
    QFont freeze = font();
    freeze.setPixelSize(16);
    freeze.setBold(true);
    ui->freezel->setFont(freeze);
    QFont field = font();
    field.setPixelSize(12);
    field.setBold(true);
    ui->volted->setFont(field);
    ui->amped->setFont(field);
    ui->volted->setTextMargins(0, 0, 0, 0);
    ui->amped->setTextMargins(0, 0, 0, 0);

    // The timer information and the clock sit at the right end of the menu bar.
    ui->menubar->setStyle(new MenuBarStyle);
    ui->menubar->style()->setParent(this);
    auto *corner = new QMenuBar(ui->menubar);
    corner->setObjectName(QStringLiteral("rightmenubar"));
    // It paints all of itself, so its new cycle time does not repaint the
    // menu bar and the window behind it.
    corner->setAttribute(Qt::WA_OpaquePaintEvent);
    corner->addAction(ui->timerinf);
    corner->addAction(ui->datetimemn);
    ui->menubar->setCornerWidget(corner, Qt::TopRightCorner);
    // The menu bar hides its last items behind a chevron when the output
    // item widens; the run time stays in sight in the status bar.
    m_runTimeLabel = new QLabel(ui->frontstb);
    m_runTimeLabel->setObjectName(QStringLiteral("runtimel"));
    setHint(m_runTimeLabel, QStringLiteral(" run time of sequence "));
    ui->frontstb->addPermanentWidget(m_runTimeLabel);
    // Nothing stands in the program box until a supply sends its catalogue.
    ui->SeqCB->clear();
    ui->MenuItem6->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    ui->MenuItem7->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));

    ui->enabledoutmn->setIcon(lampIcon(QColor(0x00, 0xE0, 0x00)));
    ui->disabledoutmn->setIcon(lampIcon(QColor(0x60, 0x60, 0x60)));
    ui->OutputMN->setIcon(ui->disabledoutmn->icon());

    for (QAction *a : {ui->nastvolt, ui->nastprud, ui->manualmodea, ui->datetimemn})
        addAction(a);
    // Alt+M is also the mnemonic of the " &Manual " tab, and two owners of one
    // short-cut cancel each other; the tab bar keeps it and hands it on.
    ui->manualmodea->setShortcut(QKeySequence());
    ui->tabInfo->tabBar()->installEventFilter(this);
    ui->MenuItem1->setSeparator(true);
    ui->MenuItem9->setSeparator(true);

    m_makerAddress = MakerAddress(QStringLiteral(QVPSU_MAKER_ADDRESS), QCoreApplication::applicationDirPath());
    ui->quilvolab->setText((QStringLiteral("by Quilvo Works      ") + m_makerAddress).trimmed());
    // The address comes from the configuration file.
    ui->quilvolab->setToolTip(PlainToolTip(m_makerAddress));
    ui->quilvolab->setStatusTip(m_makerAddress);
    makePagesScrollable();
    ui->tabInfo->setTabVisible(ui->tabInfo->indexOf(ui->tabSequence), false);
    ui->tabInfo->setCurrentWidget(ui->Tabmanual);
    // The window starts with the focus away from the set-point fields, which
    // ignore their scroll bars while they have it.
    ui->tabInfo->setFocus();
}

void TPsuFrontpF::makePagesScrollable()
{
    for (QWidget *page : {ui->Tabmanual, ui->Tabstatistic, ui->infisheet}) {
        auto *content = new QWidget;
        content->setObjectName(page->objectName() + QStringLiteral("content"));
        QRect bounds;
        const QList<QWidget *> controls = page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        for (QWidget *w : controls)
            bounds |= w->geometry();
        // Moved to the left edge, so the controls keep clear of the scroll bar.
        const int shift = bounds.left() - PageMargin;
        for (QWidget *w : controls) {
            // A control hidden on purpose stays hidden.
            w->setParent(content);
            w->move(w->x() - shift, w->y());
        }
        content->setFixedSize(bounds.width() + 2 * PageMargin, bounds.bottom() + 1 + PageMargin);
        if (page == ui->Tabmanual)
            m_manualPageHeight = content->height();
        auto *area = new QScrollArea(page);
        area->setObjectName(page->objectName() + QStringLiteral("scroll"));
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidget(content);
        area->viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(area);
    }
    // The pages take the window's whole width, room for a scroll bar beside them.
    ui->tabInfo->setMaximumWidth(QWIDGETSIZE_MAX);
    QSizePolicy wide = ui->tabInfo->sizePolicy();
    wide.setHorizontalPolicy(QSizePolicy::Expanding);
    ui->tabInfo->setSizePolicy(wide);
    ui->centralwidget->installEventFilter(this);
}

void TPsuFrontpF::fitChartToHeight()
{
    const int tabsWanted = ui->tabInfo->height() - ui->Tabmanual->height() + m_manualPageHeight;
    const int room = ui->centralwidget->height() - ui->centralLayout->contentsMargins().bottom() - tabsWanted;
    const int area =
        std::clamp(room, ReadoutAreaHeight - (ChartHeight - MinChartHeight), ReadoutAreaHeight);
    if (ui->readoutarea->height() == area && ui->Chart1->height() == ChartHeight - (ReadoutAreaHeight - area))
        return;
    const int rowGap = ui->outindpan->y() - ui->Chart1->geometry().bottom() - 1;
    ui->readoutarea->setFixedHeight(area);
    ui->Chart1->resize(ui->Chart1->width(), ChartHeight - (ReadoutAreaHeight - area));
    const int rowTop = ui->Chart1->geometry().bottom() + 1 + rowGap;
    for (QWidget *w : {ui->outindpan, ui->runpan, ui->freezel})
        w->move(w->x(), rowTop);
}

void TPsuFrontpF::connectControls()
{
    m_statisticsLabels = {ui->sminv, ui->smeav, ui->smaxv, ui->smina, ui->smeaa, ui->smaxa, ui->sminr,
                          ui->smear, ui->smaxr, ui->sminp, ui->smeap, ui->smaxp, ui->spointsl};
    connect(ui->tabInfo, &QTabWidget::currentChanged, this, [this] {
        if (ui->tabInfo->currentWidget() == ui->Tabstatistic)
            flushStatistics();
    });
    for (int n = 0; n < 16; ++n)
        m_ioItems[n] = ui->outsgb->findChild<QCheckBox *>(QStringLiteral("outsgb%1").arg(n));

    for (QObject *o : {static_cast<QObject *>(ui->volted), static_cast<QObject *>(ui->amped),
                       static_cast<QObject *>(ui->Chart1->viewport()), static_cast<QObject *>(ui->statv),
                       static_cast<QObject *>(ui->stata), static_cast<QObject *>(ui->statp),
                       static_cast<QObject *>(ui->statr), static_cast<QObject *>(ui->spointsl),
                       static_cast<QObject *>(ui->psuinfost), static_cast<QObject *>(ui->quilvolab),
                       static_cast<QObject *>(ui->outindpan)})
        o->installEventFilter(this);
    for (QLabel *l : {ui->sminv, ui->smeav, ui->smaxv, ui->smina, ui->smeaa, ui->smaxa, ui->sminr, ui->smear,
                      ui->smaxr, ui->sminp, ui->smeap, ui->smaxp})
        l->installEventFilter(this);

    connect(ui->voltsb, &QScrollBar::valueChanged, this, &TPsuFrontpF::voltsbChange);
    connect(ui->ampssb, &QScrollBar::valueChanged, this, &TPsuFrontpF::ampssbChange);
    connect(ui->output, &QPushButton::toggled, this, &TPsuFrontpF::outputClick);
    connect(ui->OutputMN, &QAction::triggered, this, &TPsuFrontpF::OutputMNClick);
    connect(ui->connectmi, &QAction::triggered, this, &TPsuFrontpF::connectmiClick);
    connect(ui->nastvolt, &QAction::triggered, this, &TPsuFrontpF::nastvoltExecute);
    connect(ui->nastprud, &QAction::triggered, this, &TPsuFrontpF::nastprudExecute);
    connect(ui->manualmodea, &QAction::triggered, this, &TPsuFrontpF::manualmodeaExecute);
    connect(ui->singlemeasuremn, &QAction::triggered, this, &TPsuFrontpF::singlemeasuremnClick);
    connect(ui->timerinf, &QAction::triggered, this, &TPsuFrontpF::timerinfClick);

    connect(ui->MenuItem6, &QAction::triggered, this, &TPsuFrontpF::MenuItem6Click);
    connect(ui->MenuItem7, &QAction::triggered, this, &TPsuFrontpF::MenuItem7Click);
    connect(ui->autostop, &QAction::toggled, this, [this](bool on) { m_traces.PauseOnLowPower = on; });
    connect(ui->fixedscalemn, &QAction::triggered, this, &TPsuFrontpF::fixedscalemnClick);
    connect(ui->adaptfixmn, &QAction::triggered, this, &TPsuFrontpF::adaptfixmnClick);

    connect(ui->datetimemn, &QAction::triggered, this, &TPsuFrontpF::datetimemnClick);
    connect(ui->commmn, &QAction::triggered, this, &TPsuFrontpF::commmnClick);
    connect(ui->discMN, &QAction::triggered, this, &TPsuFrontpF::discMNClick);
    connect(ui->opendatadirmn, &QAction::triggered, this, &TPsuFrontpF::opendatadirmnClick);
    connect(ui->vatittlemn, &QAction::triggered, this, &TPsuFrontpF::vatittlemnClick);
    connect(ui->exitmn, &QAction::triggered, this, &TPsuFrontpF::exitmnClick);
    connectSequencerControls();
}

void TPsuFrontpF::FormCreate(const QString &userTitle)
{
    // The desktop session is ending: let the session switch the supply off.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this] {
            send(CL_DISCONNECT);
            PumpDelay(50);
        });
    }
    if (!userTitle.isEmpty())
        setWindowTitle(QStringLiteral("Orvane Controller - ") + userTitle);
    Program().PanelCaption = windowTitle();
    UseDotDecimalSeparator();
    m_messages = new MessageWindow([this](int msg, qintptr w, qintptr l) { WndProc(msg, w, l); }, this);
    m_psu.FrontPanelWnd = m_messages->handle();

    m_model.Stats.SampleCount = -1;
    UpdateDisplay(true);

    for (int i = 1; i <= 100; ++i) {
        m_traces.AppendPoint(TraceVolt, std::sin(i / 10.0));
        m_traces.AppendPoint(TraceAmp, std::sin(i * 0.125));
        m_traces.AppendPoint(TracePow, std::sin(i / 6.0));
        m_traces.AppendPoint(TraceRes, std::sin(i / 12.0));
    }
    m_chart->refresh();

    m_model.Stats.ClearVoltAmp();
    m_psu.VoltSet = 1.0;
    m_psu.AmpSet = 0.1;
    SeqStartTime = QDateTime::currentDateTime();
    SequenceFileName = DocumentsDir() + QStringLiteral("Default.time");
    for (int n = 8; n < 16; ++n)
        m_ioItems[n]->setEnabled(false);
    showLive(false);
}

void TPsuFrontpF::FormShow()
{
    ui->volted->setText(SetpointText(m_psu.VoltSet));
    ui->amped->setText(SetpointText(m_psu.AmpSet));
    ui->voltsb->setValue(SetpointToScroll(m_psu.VoltSet));
    ui->ampssb->setValue(SetpointToScroll(m_psu.AmpSet));
    ui->tabInfo->setCurrentWidget(ui->Tabmanual);
    TimingFromTable();
    CurveFromTable();
}

void TPsuFrontpF::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TPsuFrontpF::setConnectToText(const QString &text)
{
    ui->psuinfost->setText(text);
}

QString TPsuFrontpF::connectToText() const
{
    return ui->psuinfost->text();
}

void TPsuFrontpF::setCommWindow(Tpsucomf *comm)
{
    m_comm = comm;
    if (m_comm)
        m_comm->saveConfiguration = [this] { savecfginimnClick(); };
}

void TPsuFrontpF::send(int code, qintptr lParam)
{
    SendMessage(m_psu.CommWnd, WM_COMMLINK, code, lParam);
}

// ---- Closing -------------------------------------------------------------

bool TPsuFrontpF::FormCloseQuery()
{
    if (m_linkState == 1 && !m_closeConfirmed) {
        const QScopedValueRollback asking(m_asking, true);
        const auto answer = QMessageBox::question(this, QStringLiteral("Warning!"),
                                                  QStringLiteral("Do you want to close?"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // A termination signal while the question is open answers it.
        if (answer != QMessageBox::Yes && !m_closeConfirmed)
            return false;
    }
    m_closing = true;
    emit closing();
    send(CL_DISCONNECT);
    PumpDelay(200);
    return true;
}

void TPsuFrontpF::closeEvent(QCloseEvent *event)
{
    // A second close request while the first one waits is not asked again.
    if (m_closing || !FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

void TPsuFrontpF::closeWithoutQuestion()
{
    if (m_closing)
        return;
    m_closeConfirmed = true;
    // An open box (the close question among them) would hold the close back.
    if (auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
        box->reject();
    // The close that asked goes on by itself once its question is answered.
    if (!m_asking)
        close();
}
void TPsuFrontpF::exitmnClick()
{
    close();
}

// ---- Connect and polls ---------------------------------------------------

void TPsuFrontpF::connectmiClick()
{
    if (m_linkState == 1) {
        send(CL_DISCONNECT);
    } else {
        send(CL_CONNECT);
        PumpDelay(1);
        send(CL_LOGGING_OFF);
    }
}

void TPsuFrontpF::singlemeasuremnClick()
{
    PostMessage(m_psu.CommWnd, WM_COMMLINK, CL_MEASURE, 0);
}

void TPsuFrontpF::timerinfClick()
{
    PostMessage(m_psu.CommWnd, WM_COMMLINK, CL_FAST_TOGGLE, 0);
}

// ---- Messages ------------------------------------------------------------

void TPsuFrontpF::WndProc(int msg, qintptr wParam, qintptr lParam)
{
    if (msg != WM_FRONTPANEL)
        return;
    switch (wParam) {
    case FP_CYCLE: {
        UpdateDisplay(true);
        readOutputToggle();
        m_chart->refreshOnCycle();
        ui->timerinf->setText(QString::asprintf("%3d ms", int(lParam)));
        if (m_output.timerCounting())
            RefreshSequence();
        break;
    }
    case FP_CONNECT:
        ui->connectmi->setText(QStringLiteral("Dis&connect!"));
        m_linkState = 1;
        ui->contrlm->setEnabled(true);
        // A link got back was identified before it is shown as connected.
        if (m_psu.Connected.load())
            supplyIdentified(false);
        break;
    case FP_DISCONNECT:
        sessionEnded();
        break;
    case FP_DISCOVERY_CONNECT:
        connectmiClick();
        break;
    case FP_IDENTIFIED:
        ShowPsuInfo();
        ShowLinkQuality();
        supplyIdentified(true);
        break;
    case FP_MEASURED: {
        // One message may stand for several fast polls: each counts once in
        // the chart, the statistics and the file; the widgets show the newest.
        // Off the member while it is read: should showing a block run the
        // message loop (a box), a nested FP_MEASURED gets a list of its own.
        QList<LiveBlock> blocks = std::exchange(m_measuredBlocks, {});
        m_psu.TakeMeasured(blocks);
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            m_addChartPoint = true;
            UpdateDisplay(false, blocks[i], i + 1 == blocks.size());
        }
        // Its storage goes back to the session at the next take.
        m_measuredBlocks = std::move(blocks);
        readOutputToggle();
        // The window is awake for the poll anyway; a tick nearly due goes now
        // rather than waking it again a few milliseconds later.
        if (m_sinceTick.elapsed() >= TickRideMs)
            Timer1Timer();
        break;
    }
    case FP_PSU_ERROR:
        m_model.PsuError = qint32(lParam);
        break;
    case FP_SEQ_STATE: {
        ShowSequencerState();
        const qint32 state = m_psu.SeqStateShown.load();
        if (state == SEQ_RUN || state == SEQ_PAUSE || state == SEQ_STOP) {
            const OutputDecision d = reportOutput(state == SEQ_STOP ? OutputEvent::SequencerStopped
                                                                    : OutputEvent::SequencerRunning);
            if (d.stopTimer)
                RefreshSequence();
        }
        break;
    }
    case FP_SEQ_STEP:
        setHint(ui->seqrunb, QStringLiteral("Step: ") + QString::number(lParam));
        break;
    case FP_PROGRAMS:
        fillProgramList();
        break;
    case FP_SETPOINTS:
        showSupplySetpoints();
        break;
    case FP_CHECK_START:
        ui->freezel->setText(QStringLiteral("Checking Output..."));
        setFontColour(ui->freezel, CheckRunningColour);
        ui->freezel->show();
        setBackground(ui->outpan, QColor::fromRgb(CheckRunningColour));
        break;
    case FP_CHECK_OK:
        ui->freezel->setText(QStringLiteral("Output OK"));
        setFontColour(ui->freezel, CheckOkColour);
        repaint();
        QThread::msleep(10);
        PostMessage(m_psu.CommWnd, WM_COMMLINK, CL_CHECK_OK_ECHO, 0);
        sequenceCheckResult(true);
        break;
    case FP_CHECK_FAIL:
        ui->freezel->setText(QStringLiteral("Output LIMIT!"));
        setFontColour(ui->freezel, AlarmColour);
        ui->freezel->show();
        setBackground(ui->outpan, QColor::fromRgb(AlarmColour));
        // The toggle is released and the output asked off, whoever wanted it on.
        sequenceCheckResult(false);
        m_checkFailMessage = QStringLiteral(" Output check failed: ") + m_psu.checkFailed();
        ui->frontstb->showMessage(m_checkFailMessage);
        emit outputCheckFailed(m_psu.checkFailed());
        break;
    case FP_CHECK_HIDE:
        ui->freezel->hide();
        break;
    case FP_INSTANCE_REPLY: {
        // The width with the frame, so the gap between the frames is 30.
        const QScreen *on = screen();
        const ReplyPlacement r = PlaceOnReply(Program().PlacedByCommandLine, Program().MaxPeerLeft, lParam,
                                              frameGeometry().width(), on ? on->availableGeometry() : QRect());
        Program().MaxPeerLeft = r.maxPeerLeft;
        if (r.move)
            move(*r.move);
        break;
    }
    case FP_STARTUP:
        ShowStartupPicture();
        break;
    default:
        // The "Output OK" countdown: each step holds the text a little longer.
        if (wParam >= FP_CHECK_HOLD_LAST && wParam <= FP_CHECK_HOLD) {
            repaint();
            QThread::msleep(70);
            PostMessage(m_psu.FrontPanelWnd, WM_FRONTPANEL, wParam - 1, 0);
        }
        break;
    }
}

void TPsuFrontpF::sessionEnded()
{
    ui->connectmi->setText(QStringLiteral("&Connect!"));
    m_linkState = 2;
    ui->contrlm->setEnabled(false);
    ui->statstopmenu->setEnabled(false);
    ui->restartm->setEnabled(false);
    ui->timerinf->setText(QStringLiteral("Not Connected"));
    ui->frontstb->showMessage(QStringLiteral(" Writing data to measurement file ")
                              + QString::number(SaveMeasurements()));
    // The session's end sequence switched the supply's output off. The toggle
    // follows without a request of its own, and the run timer stops as S&TOP
    // stops it, so the output comes on again only when the operator asks
    // for it, also after a reconnection or at another supply. A lost link
    // that is tried again says so itself (LinkLost follows at once).
    const bool lostLink = m_comm && m_comm->reconnecting();
    const OutputDecision d = reportOutput(OutputEvent::SessionEnded);
    if (d.stopTimer) {
        RefreshSequence();
        m_timerStoppedByLostLink = lostLink;
        if (!lostLink && m_comm)
            m_comm->AddLogLine(d.note);
    }
    showLive(false);
}

void TPsuFrontpF::showLive(bool live)
{
    m_live = live;
    // Whatever was shown last, the next session's first update shows the
    // supply's output as it is.
    m_model.ForgetOutputIndication();
    ui->output->setEnabled(live);
    ui->OutputMN->setEnabled(live);
    ui->SequencerGB->setEnabled(live && ui->SeqCB->count() > 0);
    ui->outsgb->setEnabled(live);
    setFontColour(ui->outindpan,
                  live ? QApplication::palette(ui->outindpan).color(QPalette::WindowText).rgb() : NotLiveColour);
    if (!live)
        showNotLiveReadouts();
}

void TPsuFrontpF::supplyIdentified(bool newSession)
{
    // A late message of a session already gone enables nothing.
    if (!m_psu.Connected.load() || m_linkState != 1)
        return;
    reportOutput(OutputEvent::SessionIdentified);
    showLive(true);
    m_outputToggleUnread = true;
    ui->statstopmenu->setEnabled(true);
    ui->restartm->setEnabled(true);
    // The operator's pattern goes to the supply, which a reset at connect
    // cleared and which a click without a session never reached, so the
    // boxes show what the supply has. A link that is got back finds the
    // supply as it was and is left so.
    qint32 outputs;
    {
        QMutexLocker lock(&m_psu.PsuLock);
        outputs = m_psu.Control.UserOutputs;
    }
    if (newSession && outputs != 0)
        send(CL_USER_OUTPUTS);
}

// ---- Events of the controls ---------------------------------------------

bool TPsuFrontpF::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == ui->centralwidget) {
        // After the layout has placed the pages, whose height the fit reads.
        if (type == QEvent::Resize)
            QMetaObject::invokeMethod(this, &TPsuFrontpF::fitChartToHeight, Qt::QueuedConnection);
        return QMainWindow::eventFilter(watched, event);
    }
    if (watched == ui->tabInfo->tabBar()) {
        if (type == QEvent::Shortcut
            && static_cast<QShortcutEvent *>(event)->key() == QKeySequence(Qt::ALT | Qt::Key_M)) {
            ui->manualmodea->trigger();
            return true;
        }
        // The tab bar's own arrow keys and wheel count the hidden page.
        if (type == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Left || key == Qt::Key_Right) {
                stepPage(key == Qt::Key_Right ? 1 : -1);
                return true;
            }
        }
        if (type == QEvent::Wheel) {
            const int dy = static_cast<QWheelEvent *>(event)->angleDelta().y();
            if (dy != 0)
                stepPage(dy < 0 ? 1 : -1);
            return true;
        }
        return QMainWindow::eventFilter(watched, event);
    }
    if (watched == ui->volted || watched == ui->amped) {
        const bool volt = watched == ui->volted;
        switch (type) {
        case QEvent::KeyPress:
            return volt ? voltedKeyPress(static_cast<QKeyEvent *>(event))
                        : ampedKeyPress(static_cast<QKeyEvent *>(event));
        case QEvent::Wheel: {
            const int dy = static_cast<QWheelEvent *>(event)->angleDelta().y();
            const int notches = (volt ? m_voltWheel : m_ampWheel).add(dy);
            if (notches > 0)
                volt ? voltedMouseWheelUp(notches) : ampedMouseWheelUp(notches);
            else if (notches < 0)
                volt ? voltedMouseWheelDown(-notches) : ampedMouseWheelDown(-notches);
            return true;
        }
        case QEvent::FocusIn:
            volt ? voltedEnter() : ampedEnter();
            break;
        case QEvent::FocusOut: {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            volt ? voltedExit(reason) : ampedExit(reason);
            break;
        }
        default:
            break;
        }
        return QMainWindow::eventFilter(watched, event);
    }

    if (type == QEvent::MouseButtonDblClick) {
        m_chartPressed = false;
        if (watched == ui->Chart1->viewport())
            Chart1DblClick();
        else if (watched == ui->spointsl)
            spointslDblClick();
        else if (watched == ui->psuinfost)
            psuinfostDblClick();
        return false;
    }
    if (type == QEvent::MouseButtonPress) {
        m_chartPressed = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        return false;
    }
    // A click is a press and a release; the release that ends a double
    // click is not one.
    if (type != QEvent::MouseButtonRelease || !m_chartPressed)
        return QMainWindow::eventFilter(watched, event);
    m_chartPressed = false;
    if (watched == ui->Chart1->viewport())
        Chart1Click();
    else if (watched == ui->statv)
        statvClick();
    else if (watched == ui->stata)
        stataClick();
    else if (watched == ui->statp)
        statpClick();
    else if (watched == ui->statr)
        statrClick();
    else if (watched == ui->quilvolab)
        quilvolabClick();
    else if (watched == ui->outindpan)
        outindpanClick();
    else if (std::find(m_statisticsLabels.begin(), m_statisticsLabels.end() - 1, watched)
             != m_statisticsLabels.end() - 1)
        statvClick();
    return false;
}

// ---- Other windows -------------------------------------------------------

void TPsuFrontpF::commmnClick()
{
    if (!m_comm)
        return;
    ShowBeside(m_comm, this);
    m_comm->raise();
    m_comm->activateWindow();
}

void TPsuFrontpF::discMNClick()
{
    if (m_psu.DiscoveryWnd == 0 || !m_discovery) {
        m_discovery = new TDiscoveryF(m_psu, m_comm, this);
        m_discovery->setAttribute(Qt::WA_DeleteOnClose);
        // A search or address change still running when the program ends stops at once.
        connect(this, &TPsuFrontpF::closed, m_discovery, &TDiscoveryF::abortBusy);
    }
    ShowBeside(m_discovery, this);
    m_discovery->raise();
    m_discovery->activateWindow();
}

void TPsuFrontpF::opendatadirmnClick()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(DocumentsDir()));
}

