#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/menubarstyle.h"
#include "frontpanel/psuinfotext.h"
#include "frontpanel/setpointrules.h"
#include "frontpanel/tracechart.h"
#include "discovery/tdiscoveryf.h"
#include "session/linkquality.h"
#include "session/tpsucomf.h"
#include "shell/durationtext.h"
#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/helptexts.h"
#include "shell/instancemessage.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QShortcutEvent>
#include <QSignalBlocker>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QScreen>
#include <QUrl>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <clocale>
#include <cmath>

#ifndef QVPSU_MAKER_ADDRESS
#define QVPSU_MAKER_ADDRESS ""
#endif

namespace {

constexpr int ReadoutPixels = 43;
constexpr int MinReadoutPixels = 8;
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

// The focus goes elsewhere in the window, not away for a moment to a menu,
// a box or another window, after which the operator types on.
bool LeavesField(Qt::FocusReason reason)
{
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

void setHint(QWidget *w, const QString &text)
{
    w->setToolTip(text);
    w->setStatusTip(text);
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

    auto *timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("Timer1"));
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, &TPsuFrontpF::Timer1Timer);
    timer->start();
}

TPsuFrontpF::~TPsuFrontpF()
{
    m_psu.FrontPanelWnd = 0;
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
        const QList<LiveBlock> blocks = m_psu.TakeMeasured();
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            m_addChartPoint = true;
            UpdateDisplay(false, blocks[i], i + 1 == blocks.size());
        }
        readOutputToggle();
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

void TPsuFrontpF::readOutputToggle()
{
    // Polls are posted after the identification, so this reading is the
    // supply's own; a link got back may find the output still on.
    if (!m_live || !m_outputToggleUnread)
        return;
    m_outputToggleUnread = false;
    if (m_psu.live().StatRegA & RegAOutputOnBit)
        reportOutput(OutputEvent::SupplyFoundOn);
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

void TPsuFrontpF::showNotLiveReadouts()
{
    const std::pair<QLabel *, QString> readouts[] = {{ui->statv, QStringLiteral("V")},
                                                     {ui->stata, QStringLiteral("A")},
                                                     {ui->statp, QStringLiteral("W")},
                                                     {ui->statr, QStringLiteral("Ω")}};
    for (const auto &[label, unit] : readouts) {
        showReadout(label, NotLiveReadoutText(unit));
        setFontColour(label, NotLiveColour);
    }
    setHint(ui->statr, QStringLiteral(" no session: no reading "));
    // No supply waits for a trigger.
    ui->trigb->setVisible(false);
    for (QWidget *bar : {ui->voltbarp, ui->ampbarp, ui->wattbarp})
        bar->resize(0, bar->height());
    // The limit colours are the supply's status too.
    m_voltAtLimit = false;
    m_ampAtLimit = false;
    paintSetpointField(ui->volted, m_voltAtLimit, m_voltTag);
    paintSetpointField(ui->amped, m_ampAtLimit, m_ampTag);
    // Neither on nor off: nobody knows.
    setBackground(ui->outpan, std::nullopt);
    setBackground(ui->outindpan, std::nullopt);
    ui->OutputMN->setText(QStringLiteral("&output"));
    ui->OutputMN->setIcon(ui->disabledoutmn->icon());
}

OutputDecision TPsuFrontpF::reportOutput(OutputEvent event)
{
    // Requests reach the supply from the moment the session is connected,
    // which can be a moment before its FP_IDENTIFIED is handled here.
    if (m_output.state() == OutputState::NoSession && event != OutputEvent::SessionEnded && m_linkState == 1
        && m_psu.Connected.load())
        m_output.handle(OutputEvent::SessionIdentified, false);
    const OutputDecision d = m_output.handle(event, m_psu.OutputCheck.load());
    if (!d.note.isEmpty())
        ui->frontstb->showMessage(QLatin1Char(' ') + d.note);
    if (!d.accepted)
        return d;
    if (d.startTimer || d.stopTimer) {
        {
            QMutexLocker lock(&m_psu.PsuLock);
            m_psu.Control.Counting = m_output.timerCounting();
        }
        // The session counts run seconds by this flag, also between polls.
        m_psu.SessionWake.notify();
        SeqStartTime = QDateTime::currentDateTime();
        if (!m_output.timerCounting())
            m_curveSent.reset();
    }
    {
        // The decision is shown here; its requests are the caller's.
        const QSignalBlocker block(ui->output);
        ui->output->setChecked(d.outputOn);
    }
    m_psu.OutputOn = d.outputOn;
    showTimerLock(m_output.timerCounting());
    return d;
}

void TPsuFrontpF::sendOutputWish(const OutputDecision &d)
{
    if (d.runCheck)
        send(CL_OUTPUT_CHECK);
    else if (d.send)
        send(OutputRequestCode(d.outputOn, false, m_psu.live().StatRegB));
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

// ---- Display update ------------------------------------------------------

void TPsuFrontpF::UpdateDisplay(bool showReadouts)
{
    UpdateDisplay(showReadouts, m_psu.live(), true);
}

void TPsuFrontpF::UpdateDisplay(bool showReadouts, const LiveBlock &live, bool show)
{
    // Something may have switched the C library to the user's locale again.
    if (std::localeconv()->decimal_point[0] != '.')
        UseDotDecimalSeparator();

    const DisplayLimits limits{m_psu.MaxVolt, m_psu.MaxAmp, m_psu.MaxPow};
    const std::optional<DisplayFrame> frame =
        m_model.Update(live, limits, m_psu.CurrentFilter, Program().CurrentFilterWeight, showReadouts);
    if (!frame)
        return;
    const DisplayFrame &f = *frame;

    ShowStatistics();
    AccumulateLogSample(f.volt, f.amp);
    // A late report of a session that has ended shows nothing.
    if (m_live) {
        if (show)
            applyFrame(f);
        emit statusShown(live.StatRegA);
    }

    LogFlags = qint32(quint32(live.UserOutputsShown) << 16);
    for (int n = 0; show && n < 8; ++n) {
        QCheckBox *item = m_ioItems[8 + n];
        const QSignalBlocker block(item);
        item->setChecked(live.UinpCond & (1 << n));
    }
    if (m_addChartPoint) {
        m_chartValues = {f.volt, f.amp, f.power, m_model.Stats.ResistanceShown};
        AddChartPoints(f.power);
    }
    m_addChartPoint = false;
    if (m_psu.SaveMeasEvery > -1)
        RecordSample(f.volt, f.amp, qint32(quint32(live.StatRegB) * 65536u + quint32(live.StatRegA)));
    if (show && ui->vatittlemn->isChecked()) {
        // The values go to the task-bar text (the window's icon text); the
        // caption stays the one last set, by the communication window too.
        Program().AppTitle = MeasuredTitle(f.volt, f.amp);
        if (windowIconText() != Program().AppTitle)
            setWindowIconText(Program().AppTitle);
    }
}

void TPsuFrontpF::applyFrame(const DisplayFrame &f)
{
    setFontColour(ui->statr, f.resColour);
    if (f.readouts) {
        showReadout(ui->statv, f.voltText);
        showReadout(ui->stata, f.ampText);
        showReadout(ui->statp, f.powText);
        showReadout(ui->statr, f.resText);
        setHint(ui->statr, f.resHint);
    }
    ui->voltbarp->setGeometry(f.voltBar.left, ui->voltbarp->y(), f.voltBar.width, ui->voltbarp->height());
    ui->ampbarp->setGeometry(f.ampBar.left, ui->ampbarp->y(), f.ampBar.width, ui->ampbarp->height());
    ui->wattbarp->setGeometry(f.powBar.left, ui->wattbarp->y(), f.powBar.width, ui->wattbarp->height());

    m_voltAtLimit = f.look.voltFieldAtLimit;
    m_ampAtLimit = f.look.ampFieldAtLimit;
    paintSetpointField(ui->volted, m_voltAtLimit, m_voltTag);
    paintSetpointField(ui->amped, m_ampAtLimit, m_ampTag);
    setFontColour(ui->statv, f.look.voltAlarm ? AlarmColour : ReadoutColour);
    setFontColour(ui->stata, f.look.ampAlarm ? AlarmColour : ReadoutColour);
    setFontColour(ui->statp, f.look.powerAlarm ? AlarmColour : ReadoutColour);
    if (f.resOverride)
        showReadout(ui->statr, *f.resOverride);
    ui->trigb->setVisible(f.look.triggerVisible);
    ui->psustatusl->setText(f.statusLine);

    switch (f.indication) {
    case OutputIndication::Unchanged:
        break;
    case OutputIndication::ShowOn:
        showOutputIndication(true);
        break;
    case OutputIndication::ShowOff:
        showOutputIndication(false);
        break;
    case OutputIndication::Copy:
        setBackground(ui->outindpan, ui->outpan->palette().color(QPalette::Window));
        break;
    }
}

void TPsuFrontpF::showReadout(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
    const int room = label->contentsRect().width();
    QFont f = label->font();
    int pixels = ReadoutPixels;
    f.setPixelSize(pixels);
    int width = QFontMetrics(f).horizontalAdvance(text);
    if (width > room) {
        // A fixed-pitch font scales about linearly; hinting may need a pixel less.
        pixels = std::max(MinReadoutPixels, ReadoutPixels * room / width);
        for (f.setPixelSize(pixels); pixels > MinReadoutPixels && QFontMetrics(f).horizontalAdvance(text) > room;)
            f.setPixelSize(--pixels);
    }
    if (label->font().pixelSize() != pixels)
        label->setFont(f);
}

void TPsuFrontpF::showOutputIndication(bool on)
{
    if (on) {
        // The output came on: a failed check before it is over.
        if (!m_checkFailMessage.isEmpty()) {
            if (ui->freezel->text() == QLatin1String("Output LIMIT!"))
                ui->freezel->hide();
            if (ui->frontstb->currentMessage() == m_checkFailMessage)
                ui->frontstb->clearMessage();
            m_checkFailMessage.clear();
        }
        setBackground(ui->outpan, QColor::fromRgb(OutputOnColour));
        ui->OutputMN->setText(QStringLiteral("&OUTPUT !"));
        ui->OutputMN->setIcon(ui->enabledoutmn->icon());
    } else {
        setBackground(ui->outpan, std::nullopt);
        ui->OutputMN->setText(QStringLiteral("&output"));
        ui->OutputMN->setIcon(ui->disabledoutmn->icon());
    }
    setBackground(ui->outindpan, ui->outpan->palette().color(QPalette::Window));
}

void TPsuFrontpF::setFontColour(QWidget *w, quint32 rgb)
{
    const QColor c = QColor::fromRgb(rgb);
    if (w->palette().color(QPalette::WindowText) == c)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

void TPsuFrontpF::setBackground(QWidget *w, const std::optional<QColor> &colour)
{
    const QColor c = colour.value_or(QApplication::palette(w).color(QPalette::Window));
    if (w->palette().color(QPalette::Window) == c)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
}

void TPsuFrontpF::paintSetpointField(QLineEdit *edit, bool atLimit, const std::optional<QColor> &tag)
{
    const QColor c = atLimit ? QColor::fromRgb(LimitFieldColour)
                             : tag.value_or(QApplication::palette(edit).color(QPalette::Base));
    if (edit->palette().color(QPalette::Base) == c)
        return;
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, c);
    edit->setPalette(p);
}

// ---- Timer ---------------------------------------------------------------

void TPsuFrontpF::Timer1Timer()
{
    const LiveBlock live = m_psu.live();
    bool counting;
    {
        QMutexLocker lock(&m_psu.PsuLock);
        counting = m_psu.Control.Counting;
    }
    const QString runTime = SecondsToDurationFixed(live.RunSeconds);
    ui->runtimem->setText(runTime);
    if (live.RunSeconds % 360 == 0)
        WriteLogLine();
    const RunPanelLook look = RunPanelFor(m_linkState == 1, counting, m_curveFinished);
    ui->runpan->setText(look.text);
    setBackground(ui->runpan, look.colour == RunPanelColour::Failed    ? std::optional(QColor(Qt::red))
                              : look.colour == RunPanelColour::Running ? std::optional(QColor(Qt::yellow))
                                                                       : std::nullopt);
    const QString runText = look.note.isEmpty() ? QStringLiteral("Run time ") + runTime
                                                : look.note + QStringLiteral("; run time ") + runTime;
    if (m_runTimeLabel->text() != runText)
        m_runTimeLabel->setText(runText);
    // The clock reads the local time only when its second is over.
    const qint64 tick = TickMs();
    if (tick >= m_nextClockTick) {
        const QTime now = QTime::currentTime();
        ui->datetimemn->setText(now.toString(QStringLiteral("hh:mm:ss")));
        m_nextClockTick = tick + 1000 - now.msec();
    }
    ui->statstopmenu->setText(counting ? QStringLiteral("S&TOP") : QStringLiteral("S&TART"));
    // The figures change with every poll; once a second is enough to read them.
    if (tick >= m_nextLinkQualityTick) {
        m_nextLinkQualityTick = tick + 1000;
        ShowLinkQuality();
    }
    if (const WindowHandle discovery = m_psu.DiscoveryWnd)
        PostMessage(discovery, WM_DISCOVERY, DS_LINK_STATE, m_linkState);
    ui->singlemeasuremn->setEnabled(m_psu.MeasureOff);
}

void TPsuFrontpF::singlemeasuremnClick()
{
    PostMessage(m_psu.CommWnd, WM_COMMLINK, CL_MEASURE, 0);
}

void TPsuFrontpF::timerinfClick()
{
    PostMessage(m_psu.CommWnd, WM_COMMLINK, CL_FAST_TOGGLE, 0);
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

// ---- Set-points and output ----------------------------------------------

bool TPsuFrontpF::voltedKeyPress(QKeyEvent *key)
{
    return setpointKeyPress(key, ui->volted, ui->voltsb, m_psu.VoltSet, m_psu.MaxVolt);
}

bool TPsuFrontpF::ampedKeyPress(QKeyEvent *key)
{
    return setpointKeyPress(key, ui->amped, ui->ampssb, m_psu.AmpSet, m_psu.MaxAmp);
}

bool TPsuFrontpF::setpointKeyPress(QKeyEvent *key, QLineEdit *edit, QScrollBar *bar, double &setpoint,
                                   double limit)
{
    if (edit->isReadOnly()) {
        // The run timer sets the values: say so instead of taking a key.
        if (!key->text().isEmpty() || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            ui->frontstb->showMessage(edit->toolTip());
        return !key->text().isEmpty() || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    }
    if (key->key() == Qt::Key_Escape) {
        showAcceptedSetpoint(edit);
        edit->selectAll();
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        const std::optional<double> typed = ParseSetpoint(edit->text());
        if (!typed) {
            AlertBox(QStringLiteral("\"%1\" is an invalid float").arg(edit->text()));
            return true;
        }
        const SetpointVerdict verdict =
            CheckSetpoint(*typed, limit, edit == ui->volted ? SetpointKind::Voltage : SetpointKind::Current);
        if (!verdict.accepted) {
            // The field goes back to what the supply has; the refused value
            // stays readable in the status line.
            ui->frontstb->showMessage(verdict.refusal);
            showAcceptedSetpoint(edit);
            edit->selectAll();
            return true;
        }
        setpoint = *verdict.accepted;
        // Selected, so the next value typed replaces it.
        showAcceptedSetpoint(edit);
        edit->selectAll();
        send(CL_APPLY_OUTPUT);
        bar->setValue(SetpointToScroll(setpoint));
        return true;
    }
    // Editing keys and short-cuts are not typed characters; they keep working.
    const QString text = key->text();
    if (text.size() != 1 || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const ushort c = text.at(0).unicode();
    if ((c < 32 && c != 8) || c == 127)
        return false;
    const char filtered = c < 128 ? NumKeyFilter(char(c)) : 0;
    if (filtered == 0)
        return true;
    if (filtered != char(c)) {
        edit->insert(QString(QLatin1Char(filtered)));
        return true;
    }
    return false;
}

void TPsuFrontpF::voltsbChange(int position)
{
    if (focusWidget() == ui->volted)
        return;
    m_psu.VoltSet = ScrollToSetpoint(position);
    ui->volted->setText(SetpointText(m_psu.VoltSet));
    send(CL_APPLY_OUTPUT);
}

void TPsuFrontpF::ampssbChange(int position)
{
    if (focusWidget() == ui->amped)
        return;
    m_psu.AmpSet = ScrollToSetpoint(position);
    ui->amped->setText(SetpointText(m_psu.AmpSet));
    send(CL_APPLY_OUTPUT);
}

// Several notches in one event move the bar at once: one request.
void TPsuFrontpF::voltedMouseWheelUp(int notches)
{
    ui->voltsb->setValue(ui->voltsb->value() + notches);
}

void TPsuFrontpF::voltedMouseWheelDown(int notches)
{
    ui->voltsb->setValue(ui->voltsb->value() - notches);
}

void TPsuFrontpF::ampedMouseWheelUp(int notches)
{
    ui->ampssb->setValue(ui->ampssb->value() + notches);
}

void TPsuFrontpF::ampedMouseWheelDown(int notches)
{
    ui->ampssb->setValue(ui->ampssb->value() - notches);
}

// The focused field shows at once in its own colour; the display update keeps
// painting it by the same rule.
void TPsuFrontpF::voltedEnter()
{
    m_voltTag.reset();
    paintSetpointField(ui->volted, m_voltAtLimit, m_voltTag);
}

void TPsuFrontpF::voltedExit(Qt::FocusReason reason)
{
    if (LeavesField(reason))
        showAcceptedSetpoint(ui->volted);
    m_voltTag = QColor(Qt::black);
    paintSetpointField(ui->volted, m_voltAtLimit, m_voltTag);
}

void TPsuFrontpF::ampedEnter()
{
    m_ampTag.reset();
    paintSetpointField(ui->amped, m_ampAtLimit, m_ampTag);
}

void TPsuFrontpF::ampedExit(Qt::FocusReason reason)
{
    if (LeavesField(reason))
        showAcceptedSetpoint(ui->amped);
    m_ampTag = QColor(Qt::black);
    paintSetpointField(ui->amped, m_ampAtLimit, m_ampTag);
}

// A script set the supply through the bridge: its set-points become the
// panel's own, so the operator's next action starts from them. Nothing is
// sent: the scroll bars are moved without their change handling.
void TPsuFrontpF::showSupplySetpoints()
{
    double volt = 0, amp = 0;
    {
        QMutexLocker lock(&m_psu.PsuLock);
        volt = m_psu.SupplyVoltSet;
        amp = m_psu.SupplyAmpSet;
    }
    if (qAbs(volt - m_psu.VoltSet) >= 0.0005 || qAbs(amp - m_psu.AmpSet) >= 0.0005)
        m_psu.AddLog(QString::asprintf("Set-points from the supply: %.3f V, %.3f A", volt, amp));
    m_psu.VoltSet = volt;
    m_psu.AmpSet = amp;
    showSetpoint(ui->volted, ui->voltsb, volt);
    showSetpoint(ui->amped, ui->ampssb, amp);
}

// What the operator is typing stays until the field is left or Escape.
void TPsuFrontpF::showSetpoint(QLineEdit *edit, QScrollBar *bar, double value)
{
    {
        const QSignalBlocker quiet(bar);
        bar->setValue(SetpointToScroll(value));
    }
    const bool typing = focusWidget() == edit && edit->isModified();
    if (!typing)
        edit->setText(SetpointText(value));
}

// Enter, Escape and leaving the field: it shows the set-point in force (also
// one the supply reported while the operator typed), not the typed text.
void TPsuFrontpF::showAcceptedSetpoint(QLineEdit *edit)
{
    edit->setText(SetpointText(edit == ui->volted ? m_psu.VoltSet : m_psu.AmpSet));
    edit->setModified(false);
}

// The whole text is selected, so the value typed next replaces it, also
// when the field had the focus already.
void TPsuFrontpF::nastvoltExecute()
{
    ui->volted->setFocus(Qt::ShortcutFocusReason);
    ui->volted->selectAll();
}

void TPsuFrontpF::nastprudExecute()
{
    ui->amped->setFocus(Qt::ShortcutFocusReason);
    ui->amped->selectAll();
}

void TPsuFrontpF::manualmodeaExecute()
{
    ui->tabInfo->setCurrentWidget(ui->Tabmanual);
}

// The toggle's own click, the menu item and Alt+U: the operator's wish.
// Switched off while the run timer counts, the timer stops.
void TPsuFrontpF::outputClick()
{
    const OutputDecision d =
        reportOutput(ui->output->isChecked() ? OutputEvent::OperatorOn : OutputEvent::OperatorOff);
    if (d.stopTimer) {
        RefreshSequence();
        if (m_comm)
            m_comm->AddLogLine(d.note);
    }
    sendOutputWish(d);
}

void TPsuFrontpF::OutputMNClick()
{
    // Inverting the toggle runs its own click handling, which sends the request.
    ui->output->toggle();
}

void TPsuFrontpF::RequestOutput()
{
    send(OutputRequestCode(m_psu.OutputOn, m_psu.OutputCheck && m_psu.OutputOn, m_psu.live().StatRegB));
}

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

// ---- Chart and statistics ------------------------------------------------

bool TPsuFrontpF::AccumulateSample(double v, double i, double p, double r)
{
    return m_model.Stats.AccumulateSample(v, i, p, r);
}

void TPsuFrontpF::ShowStatistics()
{
    const MeasurementStatistics &s = m_model.Stats;
    m_statisticsPending.Update(s);
    // A page nobody sees is formatted and written when it is shown.
    if (ui->Tabstatistic->isVisible())
        flushStatistics();
    if (s.SampleCount > 0 && ui->adaptfixmn->isChecked() && ui->fixedscalemn->isChecked()) {
        m_chart->setFixedRange(TraceVolt, AdaptiveRange(s.Volt));
        m_chart->setFixedRange(TraceAmp, AdaptiveRange(s.Amp));
        m_chart->setFixedRange(TracePow, AdaptiveRange(s.Pow));
    }
}

void TPsuFrontpF::flushStatistics()
{
    const std::optional<StatisticsTexts> t = m_statisticsPending.Take();
    if (!t)
        return;
    const std::array<std::optional<QString>, StatisticsLabelCount> texts{
        t->minVolt, t->meanVolt, t->maxVolt, t->minAmp, t->meanAmp, t->maxAmp, t->minRes,
        t->meanRes, t->maxRes,   t->minPow,  t->meanPow, t->maxPow, t->points};
    for (int i = 0; i < StatisticsLabelCount; ++i) {
        if (texts[i])
            m_statisticsLabels[i]->setText(*texts[i]);
    }
}

void TPsuFrontpF::AddChartPoints(double p)
{
    const quint64 before = m_traces.revision();
    m_traces.AddChartPoints(m_chartValues, p);
    if (m_traces.revision() != before) {
        m_chart->dataChanged();
        delete m_startupPicture;
    }
}

void TPsuFrontpF::ClearStatistics()
{
    m_model.Stats.ClearStatistics();
}

void TPsuFrontpF::statvClick()
{
    toggleTraceShown(TraceVolt);
}

void TPsuFrontpF::stataClick()
{
    toggleTraceShown(TraceAmp);
}

void TPsuFrontpF::statpClick()
{
    toggleTraceShown(TracePow);
}

void TPsuFrontpF::statrClick()
{
    toggleTraceShown(TraceRes);
}

void TPsuFrontpF::spointslDblClick()
{
    clearStatisticsSaying();
}

void TPsuFrontpF::clearStatisticsSaying()
{
    const qint32 samples = std::max(0, m_model.Stats.SampleCount);
    ClearStatistics();
    ShowStatistics();
    ui->frontstb->showMessage(QStringLiteral(" Statistics cleared (%1 %2)")
                                  .arg(samples)
                                  .arg(samples == 1 ? QStringLiteral("sample") : QStringLiteral("samples")));
}

void TPsuFrontpF::MenuItem6Click()
{
    clearStatisticsSaying();
}

void TPsuFrontpF::MenuItem7Click()
{
    qsizetype points = 0;
    for (int t = 0; t < TraceCount; ++t)
        points = std::max(points, m_traces.points(t).size());
    m_traces.ClearGraph();
    m_chart->scheduleRefresh();
    ui->frontstb->showMessage(QStringLiteral(" Chart cleared (%1 %2)")
                                  .arg(points)
                                  .arg(points == 1 ? QStringLiteral("point") : QStringLiteral("points")));
}

void TPsuFrontpF::Chart1Click()
{
    m_traces.GraphFrozen = !m_traces.GraphFrozen;
    if (m_traces.GraphFrozen)
        ui->frontstb->showMessage(QStringLiteral(" Graph Freezed, click on it to unfreeze."));
    ui->freezel->setText(QStringLiteral("Graph Freezed!"));
    setFontColour(ui->freezel, FreezeColour);
    ui->freezel->setVisible(m_traces.GraphFrozen);
    showChartState();
}

void TPsuFrontpF::Chart1DblClick()
{
    MenuItem7Click();
}

void TPsuFrontpF::fixedscalemnClick()
{
    if (ui->fixedscalemn->isChecked()) {
        m_chart->setFixedRange(TraceVolt, AxisRange{0, m_psu.MaxVolt});
        m_chart->setFixedRange(TraceAmp, AxisRange{m_psu.NegAmp, m_psu.MaxAmp});
        m_chart->setFixedRange(TracePow, AxisRange{m_psu.NegPow, m_psu.MaxPow});
        ui->adaptfixmn->setEnabled(true);
    } else {
        ui->adaptfixmn->setEnabled(false);
        for (int t : {TraceVolt, TraceAmp, TracePow})
            m_chart->setFixedRange(t, std::nullopt);
    }
}

void TPsuFrontpF::adaptfixmnClick()
{
    if (!ui->adaptfixmn->isChecked())
        fixedscalemnClick();
}

// ---- Information page and window commands -------------------------------

void TPsuFrontpF::ShowPsuInfo()
{
    ui->voltsb->setMaximum(SetpointToScroll(m_psu.MaxVolt));
    ui->ampssb->setMaximum(SetpointToScroll(m_psu.MaxAmp));
    SampleIndex = -1;
    NextFlushTick = TickMs() + 66000;
    // A later supply with programs gets the group back, once the session is live.
    ui->SequencerGB->setEnabled(!fillProgramList().isEmpty() && m_live);
    ui->panelp->resize(ui->panelp->width(), 60);
    ui->psuinfost->setText(PsuInfoText({m_psu.idnText(), m_psu.pudText(), m_psu.MaxVolt, m_psu.MaxAmp,
                                        m_psu.MaxPow, m_comm ? m_comm->hostText() : QString()}));
}

void TPsuFrontpF::ShowLinkQuality()
{
    const std::shared_ptr<const LinkQuality> quality = m_comm ? m_comm->linkQuality() : nullptr;
    const QString text = quality ? LinkQualityText(quality->Figures(TickMs())) : QString();
    if (ui->linkqualityst->text() != text)
        ui->linkqualityst->setText(text);
    const QString metrics = m_comm ? m_comm->metricsText() : QString();
    if (ui->metricsst->text() != metrics)
        ui->metricsst->setText(metrics);
}

QStringList TPsuFrontpF::fillProgramList()
{
    QString catalog = m_psu.progCatalog();
    catalog.remove(QLatin1Char('\r'));
    QStringList names = catalog.split(QLatin1Char('\n'));
    if (!names.isEmpty() && names.last().isEmpty())
        names.removeLast();
    const QSignalBlocker block(ui->SeqCB);
    ui->SeqCB->clear();
    ui->SeqCB->addItems(names);
    ui->SeqCB->setCurrentIndex(ui->SeqCB->findText(m_psu.progSelName()));
    return names;
}

void TPsuFrontpF::ShowStartupPicture()
{
    // No start-up picture is shipped; a build that adds one to the resources
    // gets it drawn over the chart until the chart takes its next point.
    const QPixmap picture(QStringLiteral(":/frontpanel/zobrazok"));
    if (picture.isNull())
        return;
    delete m_startupPicture;
    m_startupPicture = new QLabel(ui->Chart1);
    m_startupPicture->setAutoFillBackground(true);
    m_startupPicture->setPixmap(picture);
    m_startupPicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_startupPicture->setGeometry(ui->Chart1->rect());
    m_startupPicture->show();
}

void TPsuFrontpF::psuinfostDblClick()
{
    QGuiApplication::clipboard()->setText(InfoClipboardText(ui->psuinfost->text()));
    ui->frontstb->showMessage(QStringLiteral(" Information copied to the clipboard"));
}

void TPsuFrontpF::datetimemnClick()
{
    QMessageBox box(QMessageBox::NoIcon, Program().AppTitle, HelpAndAboutText(), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TPsuFrontpF::quilvolabClick()
{
    if (!m_makerAddress.isEmpty())
        QDesktopServices::openUrl(QUrl(m_makerAddress));
}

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

void TPsuFrontpF::vatittlemnClick()
{
    if (ui->vatittlemn->isChecked())
        return;
    Program().AppTitle = PlainTitle(Program().UserTitle);
    // Task bars show the caption again.
    setWindowIconText(QString());
}

void TPsuFrontpF::exitmnClick()
{
    close();
}

void TPsuFrontpF::outindpanClick()
{
    ui->frontstb->showMessage(QStringLiteral(" Writing data to measurement file ") + QString::number(SaveMeasurements()));
    ui->frontstb->repaint();
    QThread::msleep(100);
}
