/*
 * Runs the discovery window: it searches the network for supplies, lists their answers, sends a
 * chosen supply its address settings and hands its address to the session. The UDP threads report
 * through a message window to WndProc, which reads the shared DiscoveryValues and fills the table.
 * Table row r belongs to stored answer r + 1, and the actions take the MAC from that stored
 * answer, not from the cell text. Searching and configuring wait inside their click handlers while
 * events still run, so m_busy keeps a second action and the closing of the window out until they
 * end.
 */
#include "discovery/tdiscoveryf.h"

#include "discovery/accesscode.h"
#include "discovery/discoveryprotocol.h"
#include "discovery/discoveryvalues.h"
#include "discovery/udpnet.h"
#include "session/tpsucomf.h"
#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tdiscoveryf.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QThread>
#include <QValidator>

#include <algorithm>
#include <cmath>

namespace {

constexpr int GridRows = 255;
// Time for the listener to start before the first request goes out.
constexpr int FirstWaitMs = 50;
// Granted to each of the two requests of a search.
constexpr int RequestWaitMs = 2000;
constexpr int DhcpOffWaitMs = 2500;
constexpr int AddressWaitMs = 500;

bool isAddressColumn(int column)
{
    return column == ColIp || column == ColMask || column == ColGateway;
}

// Only the address cells of a found supply are edited; while one is, its
// text goes to the status line.
class AddressDelegate : public QStyledItemDelegate
{
public:
    // The row test is passed in as a function because the answer depends on the window's search
    // state at the moment of editing.
    AddressDelegate(std::function<bool(int row)> rowHasAnswer, std::function<void(const QString &)> edited,
                    QObject *parent)
        : QStyledItemDelegate(parent), m_rowHasAnswer(std::move(rowHasAnswer)), m_edited(std::move(edited))
    {
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        // Without an editor the cell cannot be changed, so rows below the found supplies stay
        // empty.
        if (!isAddressColumn(index.column()) || !m_rowHasAnswer(index.row()))
            return nullptr;
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            line->setMaxLength(40);
            // textEdited comes only from the operator's typing, not from the text the delegate
            // loads into the editor.
            QObject::connect(line, &QLineEdit::textEdited, line, [f = m_edited](const QString &t) { f(t); });
        }
        return editor;
    }

private:
    std::function<bool(int)> m_rowHasAnswer;
    std::function<void(const QString &)> m_edited;
};

// Limits what the operator types, not what a chosen item puts in the box.
class TypedLengthValidator : public QValidator
{
public:
    TypedLengthValidator(int maxLength, QObject *parent) : QValidator(parent), m_max(maxLength) {}
    State validate(QString &input, int &) const override
    {
        // Invalid makes the line edit refuse the keystroke, so a text over the limit does not come
        // about by typing.
        return input.size() <= m_max ? Acceptable : Invalid;
    }

private:
    int m_max;
};

} // namespace

TDiscoveryF::TDiscoveryF(PsuState &psu, Tpsucomf *comm, QWidget *parent)
    : QWidget(parent, Qt::Window), m_psu(psu), m_comm(comm), ui(std::make_unique<Ui::TDiscoveryF>())
{
    ui->setupUi(this);
    // Typing is limited to 15 characters; the items themselves may be longer.
    ui->AdrListCB->lineEdit()->setValidator(new TypedLengthValidator(15, ui->AdrListCB));

    QTableWidget *grid = ui->PSUsSG;
    grid->setColumnCount(DiscoveryColumnCount);
    QStringList headers;
    for (const char *h : DiscoveryHeaders)
        headers << QLatin1String(h);
    grid->setHorizontalHeaderLabels(headers);
    // The usual widths, widened where this desktop's font needs more room
    // for a whole MAC, address or serial number.
    const QStringList widest{QStringLiteral("00-00-00-00-00-00"), QStringLiteral("000.000.000.000"),
                             QStringLiteral("000.000.000.000"), QStringLiteral("000.000.000.000"),
                             QStringLiteral(" ?? "), QStringLiteral("000000000000000"), QString()};
    // The user data takes the rest of the width.
    for (int c = 0; c < ColUserData; ++c) {
        // The 14 pixels allow for the cell's margins; fitUserData uses the same figure.
        const int needed = grid->fontMetrics().horizontalAdvance(widest[c]) + 14;
        grid->setColumnWidth(c, qMax(DiscoveryColumnWidths[size_t(c)], needed));
    }
    grid->horizontalHeader()->setStretchLastSection(true);
    // A resize of the viewport arrives in eventFilter, which fits the last column again.
    grid->viewport()->installEventFilter(this);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->verticalHeader()->hide();
    // Tab leaves the table (hundreds of cells); the arrows move within it,
    // and Tab in an open editor goes on to the next cell.
    grid->setTabKeyNavigation(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->setRowCount(GridRows);
    // Both functions run later, when a cell is about to be edited. m_searched is false during a
    // search, so nothing can be edited while the rows are still being filled, and the MAC item is
    // absent where an answer was too short to show.
    grid->setItemDelegate(new AddressDelegate(
        [this](int row) { return m_searched && row < Discovery().ResponseCount && ui->PSUsSG->item(row, ColMac); },
        [this](const QString &t) { setStatus(t); }, grid));

    // Drops the oldest lines past this count, so a long verbose session does not grow the log
    // without end.
    ui->nlogm->setMaximumBlockCount(2000);
    ui->nlogm->clear();

    connect(ui->SearchB, &QPushButton::clicked, this, &TDiscoveryF::SearchBClick);
    connect(ui->SetDHCPb, &QPushButton::clicked, this, &TDiscoveryF::SetDHCPbClick);
    connect(ui->SetStaticAddrB, &QPushButton::clicked, this, &TDiscoveryF::SetStaticAddrBClick);
    connect(ui->connectb, &QPushButton::clicked, this, &TDiscoveryF::connectbClick);
    connect(grid, &QTableWidget::cellClicked, this, &TDiscoveryF::PSUsSGClick);
    // cellChanged also fires when code changes an item, so code that writes to the table blocks
    // the signals first.
    connect(grid, &QTableWidget::cellChanged, this, &TDiscoveryF::PSUsSGEditingDone);
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, &TDiscoveryF::showProgress);

    m_messages = new MessageWindow([this](int msg, qintptr w, qintptr l) { WndProc(msg, w, l); }, this);
    // From here on, messages posted to DiscoveryWnd end up in WndProc.
    m_psu.DiscoveryWnd = m_messages->handle();
}

TDiscoveryF::~TDiscoveryF()
{
    // No message may reach the window while its threads are stopped.
    m_psu.DiscoveryWnd = 0;
    ui->PSUsSG->viewport()->removeEventFilter(this);
    // The message window goes before the threads, so nothing they still post can run WndProc on a
    // half-destroyed window.
    delete m_messages;
    m_messages = nullptr;
    m_client.reset();
    m_listener.reset();
}

void TDiscoveryF::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as after minimising; it must not reset the
    // operator's interface choice.
    if (!event->spontaneous())
        FormShow();
}

void TDiscoveryF::closeEvent(QCloseEvent *event)
{
    // A busy handler is still on the stack below this event and goes on using the window after its
    // wait, so the close is refused, not delayed.
    if (m_busy) {
        setStatus(QStringLiteral(" Busy: the window closes once the %1 has ended").arg(m_busyWhat.toLower()));
        event->ignore();
        return;
    }
    event->accept();
}

void TDiscoveryF::keyPressEvent(QKeyEvent *event)
{
    // Enter starts a search, as the default button of the window, unless a
    // control took the key for itself.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && ui->SearchB->isEnabled()) {
        event->accept();
        SearchBClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TDiscoveryF::FormShow()
{
    // Shift held while the window opens reveals the log and turns on the extra messages. There is
    // no way back here, so later openings stay verbose.
    if (ShiftDown()) {
        ui->nlogm->setVisible(true);
        ui->PSUsSG->setFixedHeight(240);
        Discovery().Verbose = true;
    }
    // chooseInterfaces depends on this order: item 0 is the default, item 1 stands for all, and
    // local addresses start at item 2.
    QStringList items{QStringLiteral("Default NIC"), QStringLiteral("All Network Interfaces")};
    items << LocalIPList().split(QLatin1Char(','), Qt::SkipEmptyParts);
    ui->AdrListCB->clear();
    ui->AdrListCB->addItems(items);
    // More than three items means at least two local addresses, and then all interfaces are
    // preselected; with one address or none the default is.
    ui->AdrListCB->setCurrentIndex(items.size() > 3 ? 1 : 0);
}

void TDiscoveryF::WndProc(int msg, qintptr wParam, qintptr lParam)
{
    if (msg != WM_DISCOVERY)
        return;
    DiscoveryValues &v = Discovery();
    switch (wParam) {
    case DS_LINK_STATE:
        // 1 means connected and 2 not connected; other values leave the button and m_linkState as
        // they are.
        if (lParam == 1 || lParam == 2) {
            m_linkState = int(lParam);
            ui->connectb->setText(lParam == 1 ? QStringLiteral("Dis&connect") : QStringLiteral("&Connect"));
        }
        break;
    case DS_STATUS:
        addLog(v.UdpStatusText);
        // The log is hidden by default; a failure must still be seen.
        if (v.UdpStatusText.startsWith(QLatin1Char('!')))
            setStatus(v.UdpStatusText);
        break;
    case DS_RESPONSE_COUNT:
        setStatus(QStringLiteral(" Response %1 from: %2").arg(v.ResponseCount).arg(AddressText(quint32(lParam))));
        break;
    case DS_CLIENT_STOPPED:
        // Only the thread that said so: a late message from an earlier pass
        // leaves the current one running.
        if (m_client && lParam != 0 && m_client->ThreadId() == quint32(lParam))
            m_client->Stop();
        break;
    case DS_DATAGRAM:
        ShowResponse();
        break;
    case DS_HEXDUMP:
        addLog(v.UdpStatusText);
        break;
    default:
        break;
    }
}

// Writes the newest answer into its table row. An answer too short for AnswerCells gets a log line
// and no items, though it keeps its place in the count; the missing MAC item is how selectedAnswer
// and the delegate recognise such a row.
void TDiscoveryF::ShowResponse()
{
    const DiscoveryValues &v = Discovery();
    // Answers count from 1 and rows from 0: the third answer goes into row 2.
    const int row = v.ResponseCount - 1;
    QTableWidget *grid = ui->PSUsSG;
    if (row < 0)
        return;
    const auto cells = AnswerCells(v.LastDatagram);
    if (!cells) {
        addLog(QStringLiteral(" UDP message too short"));
        return;
    }
    if (grid->rowCount() <= row)
        grid->setRowCount(row + 1);
    // Without this, setItem would emit cellChanged and run PSUsSGEditingDone on text that nobody
    // edited.
    const QSignalBlocker quiet(grid);
    for (int c = 0; c < DiscoveryColumnCount; ++c) {
        // The table takes ownership of the item and deletes the one it replaces.
        auto *item = new QTableWidgetItem((*cells)[c]);
        if (!isAddressColumn(c))
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        // A tooltip that looks like markup would be shown as rich text (and
        // its images loaded): the supply's text is escaped.
        if (c == ColUserData || c == ColSerial)
            item->setToolTip(PlainToolTip((*cells)[c]));
        grid->setItem(row, c, item);
    }
    fitUserData();
}

// The user data takes the rest of the width, or as much as its longest text
// needs, whichever is more; the table then scrolls sideways.
void TDiscoveryF::fitUserData()
{
    QTableWidget *grid = ui->PSUsSG;
    QHeaderView *header = grid->horizontalHeader();
    // The same allowance for the cell's margins as the other columns get.
    int needed = header->sectionSizeHint(ColUserData);
    for (int r = 0; r < grid->rowCount(); ++r)
        if (const QTableWidgetItem *item = grid->item(r, ColUserData))
            needed = std::max(needed, grid->fontMetrics().horizontalAdvance(item->text()) + 14);
    int others = 0;
    for (int c = 0; c < ColUserData; ++c)
        others += grid->columnWidth(c);
    // With the first six columns at 535 pixels and a viewport of 1000, a text needing up to 465
    // still fits and the column stretches.
    const bool fits = others + needed <= grid->viewport()->width();
    // Stretching must be off before the width is set, since a stretched last section takes its
    // size from the header.
    header->setStretchLastSection(fits);
    if (!fits)
        grid->setColumnWidth(ColUserData, needed);
}

bool TDiscoveryF::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: the event goes on to the base class, so the table still handles its own
    // resize.
    if (event->type() == QEvent::Resize && watched == ui->PSUsSG->viewport())
        fitUserData();
    return QWidget::eventFilter(watched, event);
}

void TDiscoveryF::PSUsSGClick(int row, int column)
{
    // A cell without an item, as in the empty rows during a search, reads as an empty text.
    const auto text = [this, row](int c) {
        const QTableWidgetItem *i = ui->PSUsSG->item(row, c);
        return i ? i->text() : QString();
    };
    setStatus(QLatin1Char(' ') + text(0) + QLatin1Char(' ') + text(column));
}

void TDiscoveryF::PSUsSGEditingDone(int row, int column)
{
    QTableWidgetItem *item = ui->PSUsSG->item(row, column);
    if (!item || !isAddressColumn(column))
        return;
    // A sound address is shown in its plain form; anything else stays as
    // typed, and the set button names it.
    if (const auto a = StrictAddress(item->text())) {
        const QSignalBlocker quiet(ui->PSUsSG);
        item->setText(AddressText(*a));
    }
}

void TDiscoveryF::addLog(const QString &line)
{
    ui->nlogm->appendPlainText(line);
}

void TDiscoveryF::setStatus(const QString &text)
{
    ui->DiscSTB->showMessage(text);
}

// Starts the busy state, which must be paired with setIdle on every path. The Connect button stays
// enabled, because connecting is not part of what m_busy guards.
void TDiscoveryF::setBusy(const QString &what, qint64 totalMs)
{
    m_busy = true;
    m_busyWhat = what;
    m_busyStart = TickMs();
    // At least 1, because a progress bar with the range 0 to 0 shows an endless animation instead
    // of a value.
    m_busyTotal = qMax<qint64>(totalMs, 1);
    for (QPushButton *b : {ui->SearchB, ui->SetDHCPb, ui->SetStaticAddrB})
        b->setEnabled(false);
    ui->busypb->setRange(0, int(m_busyTotal));
    showProgress();
    m_progressTimer.start();
}

void TDiscoveryF::setIdle(const QString &result)
{
    // Stopped first, so that no later tick replaces the result text with a remaining time.
    m_progressTimer.stop();
    m_busy = false;
    ui->busypb->setRange(0, 1);
    ui->busypb->setValue(0);
    ui->busypb->setFormat(result);
    for (QPushButton *b : {ui->SearchB, ui->SetDHCPb, ui->SetStaticAddrB})
        b->setEnabled(true);
}

void TDiscoveryF::showProgress()
{
    // Work may take longer than estimated; the bar then stays full and the time at 0 s.
    const qint64 elapsed = qMin(TickMs() - m_busyStart, m_busyTotal);
    // Rounded up, so 1200 ms left reads 2 s and 0 appears only at the end.
    const int secondsLeft = int(std::ceil(double(m_busyTotal - elapsed) / 1000.0));
    ui->busypb->setValue(int(elapsed));
    ui->busypb->setFormat(QStringLiteral("%1: %2 s left").arg(m_busyWhat).arg(secondsLeft));
}

// Waits while events are still handled, so any window handler may run before it returns. The
// result is false once the window is aborting, which tells the caller to start nothing new. With
// keepTiming the full time passes even then.
bool TDiscoveryF::wait(int ms, bool keepTiming)
{
    const qint64 deadline = TickMs() + ms;
    if (!m_aborting)
        PumpDelay(quint32(ms));
    // An ending program cuts event-loop waits short.
    const qint64 left = deadline - TickMs();
    // If the event-loop wait of 2500 ms returned after 300, the remaining 2200 are slept here
    // without handling events.
    if (keepTiming && left > 0)
        QThread::msleep(ulong(left));
    return !m_aborting;
}

void TDiscoveryF::chooseInterfaces()
{
    QComboBox *box = ui->AdrListCB;
    int index = box->currentIndex();
    // The box is editable and can keep its old index while the text differs, so the text decides.
    if (index >= 0 && box->currentText() != box->itemText(index))
        index = -1;  // typed text, no item chosen
    DiscoveryValues &v = Discovery();
    // The default item and typed text leave both flags false; InterfaceAddr then keeps an old
    // value, which counts only with OneInterface.
    v.AllInterfaces = index == 1;
    v.OneInterface = index >= 2;
    if (v.OneInterface)
        v.InterfaceAddr = ParseAddress(box->itemText(index));
}

// Gives the stored answer of the selected row, or nothing with the reason in why. Every action on
// a supply starts here, so none works on a row left from an earlier search, a short answer or a
// MAC that would address several supplies.
std::optional<QByteArray> TDiscoveryF::selectedAnswer(QString &why) const
{
    const DiscoveryValues &v = Discovery();
    const int row = ui->PSUsSG->currentRow();
    if (!m_searched || row < 0 || row >= v.ResponseCount || !ui->PSUsSG->item(row, ColMac)) {
        why = QStringLiteral(" Select a supply found by the last search first");
        return std::nullopt;
    }
    // Entry 0 of the table is unused, so row 0 reads entry 1.
    const QByteArray &answer = v.ResponseTable[size_t(row + 1)];
    if (answer.size() < AnswerMinLength) {
        why = QStringLiteral(" The selected row holds no whole answer");
        return std::nullopt;
    }
    const MacAddress mac = AnswerMac(answer);
    if (!IsUsableMac(mac)) {
        why = QStringLiteral(" Refused: %1 is not the MAC address of one supply").arg(MacText(mac));
        return std::nullopt;
    }
    return answer;
}

// Gives the interfaces a configuration goes out on. Needs a row already accepted by
// selectedAnswer, and flags freshly set by chooseInterfaces. why changes only when the answer's
// own interface is gone; otherwise the caller's default text stands for an empty list.
QStringList TDiscoveryF::configItems(QString &why) const
{
    const DiscoveryValues &v = Discovery();
    if (!v.AllInterfaces)
        return InterfaceItems(v);
    // Not every network the machine is on hears a supply's access code:
    // only the one its answer came in by.
    const AnswerOrigin &origin = v.ResponseOrigin[size_t(ui->PSUsSG->currentRow() + 1)];
    const QString item = InterfaceAddressText(origin.ifindex);
    if (item.isEmpty())
        why = QStringLiteral(" The network interface the answer came in by is gone: nothing sent");
    return item.isEmpty() ? QStringList() : QStringList{item};
}

// Puts the reason for a failure in the status line itself, so callers only have to return.
std::optional<QByteArray> TDiscoveryF::accessCode()
{
    const AccessCodeSetting code = ReadAccessCode();
    if (!code.error.isEmpty()) {
        setStatus(QLatin1Char(' ') + code.error + QStringLiteral(": nothing sent"));
        return std::nullopt;
    }
    return code.code;
}

// Clears the last result, starts the listener, then sends two different requests with a pause
// after each. Answers are stored and shown by WndProc during those pauses, which is why the count
// is read only at the end.
void TDiscoveryF::SearchBClick()
{
    if (m_busy)
        return;
    // 50 + 2 * 2000 = 4050 ms, so the display starts at 5 s.
    setBusy(QStringLiteral("Searching"), FirstWaitMs + 2 * RequestWaitMs);
    // Makes the old rows unusable at once; it is set again only after the table matches the new
    // answers.
    m_searched = false;
    ui->nlogm->clear();
    {
        const QSignalBlocker quiet(ui->PSUsSG);
        ui->PSUsSG->clearContents();
        ui->PSUsSG->setRowCount(GridRows);
    }
    DiscoveryValues &v = Discovery();
    // The count alone marks which stored answers are valid, so the old entries need no clearing.
    v.ResponseCount = 0;
    chooseInterfaces();

    // Must be running before any request is sent, or early answers would find no receiver.
    m_listener = std::make_unique<TUDPls>(m_psu);
    m_listener->Start();
    bool going = wait(FirstWaitMs);
    for (quint8 request : {RequestFirst, RequestSecond}) {
        if (!going)
            break;
        v.RequestByte = request;
        m_client = std::make_unique<TUDPcl>(m_psu);
        m_client->Start();
        // An abort during this pause still reaches the Stop below; only the next request is left
        // out.
        going = wait(RequestWaitMs);
        m_client->Stop();
    }
    if (m_listener->Running())
        m_listener->Stop();

    const QSignalBlocker quiet(ui->PSUsSG);
    // Cuts the empty rows off, so that each remaining row stands for one counted answer.
    ui->PSUsSG->setRowCount(v.ResponseCount);
    m_searched = true;
    setIdle(v.ResponseCount == 1 ? QStringLiteral("1 supply found")
                                 : QStringLiteral("%1 supplies found").arg(v.ResponseCount));
}

// Sends one datagram per interface that tells the selected supply to use DHCP. Selection, access
// code and interfaces are all checked first, so a refusal happens before anything has gone out.
void TDiscoveryF::SetDHCPbClick()
{
    if (m_busy)
        return;
    QString why;
    const auto answer = selectedAnswer(why);
    if (!answer) {
        setStatus(why);
        return;
    }
    const auto code = accessCode();
    if (!code)
        return;
    chooseInterfaces();
    QString noItem = QStringLiteral(" No network interface to send from: nothing sent");
    const QStringList items = configItems(noItem);
    if (items.isEmpty()) {
        setStatus(noItem);
        return;
    }
    // An estimate of 10 ms for each interface, used only for the progress bar.
    setBusy(QStringLiteral("Enabling DHCP"), 10 * items.size());
    const QByteArray datagram = DhcpModeDatagram(AnswerMac(*answer), true, *code);
    for (const QString &item : items) {
        if (m_aborting)
            break;
        UdpSendConfig(m_psu, item, datagram);
        setStatus(QStringLiteral(" Enable DHCP on: ") + item);
    }
    setIdle(QStringLiteral("DHCP request sent"));
}

// Gives the selected supply the address, mask and gateway as they now stand in its row, which the
// operator may have edited. The MAC still comes from the stored answer, so an edit cannot redirect
// the setting to another supply.
void TDiscoveryF::SetStaticAddrBClick()
{
    if (m_busy)
        return;
    QString why;
    const auto answer = selectedAnswer(why);
    if (!answer) {
        setStatus(why);
        return;
    }
    const int row = ui->PSUsSG->currentRow();
    // Needs no null check: ShowResponse fills all cells of a row together, and selectedAnswer has
    // seen the MAC item.
    const auto cell = [this, row](int c) { return ui->PSUsSG->item(row, c)->text(); };
    const StaticCheck check = CheckStaticSettings(cell(ColIp), cell(ColMask), cell(ColGateway));
    if (!check.settings) {
        setStatus(QLatin1Char(' ') + check.error + QStringLiteral(": nothing sent"));
        return;
    }
    const auto code = accessCode();
    if (!code)
        return;
    chooseInterfaces();
    QString noItem = QStringLiteral(" No network interface to send from: nothing sent");
    const QStringList items = configItems(noItem);
    if (items.isEmpty()) {
        setStatus(noItem);
        return;
    }
    const StaticSettings s = *check.settings;
    const MacAddress mac = AnswerMac(*answer);
    // 2500 + 500 + 30 = 3030 ms for each interface, so two take about 6 s.
    setBusy(QStringLiteral("Setting address"), qint64(DhcpOffWaitMs + AddressWaitMs + 30) * items.size());
    for (const QString &item : items) {
        // Tested only between interfaces, so an abort does not break into a sequence already
        // begun.
        if (m_aborting)
            break;
        // Once begun, an interface's three datagrams go out with their waits,
        // so no supply is left between DHCP off and its new address.
        UdpSendConfig(m_psu, item, DhcpModeDatagram(mac, false, *code));
        // The result is ignored on purpose: even when aborting, the address must follow after the
        // full wait.
        wait(DhcpOffWaitMs, true);
        UdpSendConfig(m_psu, item, AddressDatagram(mac, s.ip, s.mask, s.gateway));
        wait(AddressWaitMs, true);
        UdpSendConfig(m_psu, item, ClosingDatagram(mac));
        setStatus(QStringLiteral(" Set Static IP on: ") + item + QStringLiteral("  for: ") + AddressText(s.ip));
    }
    setIdle(QStringLiteral("Address sent"));
}

bool TDiscoveryF::confirmOtherAddress(quint32 address, quint32 sender)
{
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("The answer names the address %1, but it was sent from %2.\n\n"
                                   "Any computer on the network can answer in a supply's name. "
                                   "Connect to %1?")
                        .arg(AddressText(address), AddressText(sender)),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("otheraddressbox"));
    // Keeps the text from being interpreted as markup.
    box.setTextFormat(Qt::PlainText);
    // Enter pressed without reading must not connect, so No is the default.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Serves connect and disconnect with one button. For a connect, the address must pass the
// selection, range and sender checks before it reaches the session window; a refusal leaves the
// host text unchanged.
void TDiscoveryF::connectbClick()
{
    // While connected the button disconnects, whatever row is selected.
    if (m_linkState != 1) {
        QString why;
        const auto answer = selectedAnswer(why);
        if (!answer) {
            setStatus(why);
            return;
        }
        const quint32 address = AnswerAddress(*answer);
        if (!IsConnectableAddress(address, AnswerMask(*answer))) {
            setStatus(QStringLiteral(" Refused: %1 is not an address a supply can be reached at").arg(AddressText(address)));
            return;
        }
        // Any host can answer, naming any address: one that is not the
        // answer's own sender is used only when the operator says so.
        const quint32 sender = Discovery().ResponseOrigin[size_t(ui->PSUsSG->currentRow() + 1)].sender;
        if (sender != address && !confirmOtherAddress(address, sender)) {
            setStatus(QStringLiteral(" Not connected: %1 was not confirmed").arg(AddressText(address)));
            return;
        }
        if (m_comm)
            m_comm->setHostText(AddressText(address));
    }
    // The message carries no address, so the host text has to be set before it is posted.
    PostMessage(m_psu.FrontPanelWnd, WM_FRONTPANEL, FP_DISCOVERY_CONNECT, 0);
}
