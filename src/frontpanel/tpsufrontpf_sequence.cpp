/*
 * Shows the timing channels and the U/I curve in two tables, keeps the records in m_sequence
 * behind them, and turns a counting run timer into set-point requests. A typed cell goes through
 * the delegate to a validation that stores it, or just marks it as edited while the timer counts.
 * RefreshSequence works out the state for the current run seconds, rewrites both tables and hands
 * the running step to applyCurveSetpoints. Timer commands are first reported to the output logic,
 * and applyTimerChange carries out its decision. Saving reads the marked cells back into the
 * records before it writes the file.
 */
#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/sequencefile.h"
#include "frontpanel/setpointrules.h"
#include "session/tpsucomf.h"
#include "shell/durationtext.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>

#include <functional>

// The front panel's calls into the local sequence (run timer, timing table,
// U/I curve, sequence files). The
// arithmetic lives in runtimer, timingchannels, curvetable and sequencefile;
// this file puts it on the tables and hands the set-points on.
//
// Both tables show their titles in the header, so the table's row r holds
// channel or step r + 1.

namespace {

// A cell the operator changed whose value is not in the records yet: the
// read-back takes it; every refresh writes the records over it.
constexpr int EditedRole = Qt::UserRole + 1;
// Name of the dynamic property that createEditor sets on a line editor and eventFilter reads to
// decide whether keys are filtered.
constexpr const char *NumericEditor = "qvpsuNumericEditor";

// Makes a missing item on demand, so callers can use the result without a null test. The table
// owns the item once it is set.
QTableWidgetItem *cellItem(QTableWidget *t, int row, int column)
{
    QTableWidgetItem *it = t->item(row, column);
    if (!it) {
        it = new QTableWidgetItem;
        t->setItem(row, column, it);
    }
    return it;
}

// Writes a value that comes from the records. The text is compared first, so a refresh that
// changes nothing does not touch the item.
void setCell(QTableWidget *t, int row, int column, const QString &text)
{
    QTableWidgetItem *it = cellItem(t, row, column);
    if (it->text() != text)
        it->setText(text);
    // The mark goes even when the text was already right. Otherwise an entry typed in its normal
    // form would still count as unsaved after it was stored.
    if (it->data(EditedRole).isValid())
        it->setData(EditedRole, QVariant());
}

// Counterpart of setCell for text that is not in the records: the mark makes TimingFromTable or
// CurveFromTable pick the cell up.
void setEditedCell(QTableWidget *t, int row, int column, const QString &text)
{
    QTableWidgetItem *it = cellItem(t, row, column);
    it->setText(text);
    it->setData(EditedRole, true);
}

// A cell without an item, or with the mark cleared to an invalid variant, counts as not edited.
bool isEdited(const QTableWidget *t, int row, int column)
{
    const QTableWidgetItem *it = t->item(row, column);
    return it && it->data(EditedRole).toBool();
}

QString cellText(const QTableWidget *t, int row, int column)
{
    const QTableWidgetItem *it = t->item(row, column);
    return it ? it->text() : QString();
}

// Flags of a cell: titles and numbers are fixed, status cells can be
// selected but not edited.
void setCellKind(QTableWidget *t, int row, int column, bool editable)
{
    QTableWidgetItem *it = cellItem(t, row, column);
    // The first column holds the row number. It stays enabled but can be neither selected nor
    // edited, whatever the caller passes in editable.
    if (column == 0) {
        it->setFlags(Qt::ItemIsEnabled);
        it->setBackground(t->palette().brush(QPalette::Button));
    } else {
        it->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                              : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
}

// Editors of the two tables: a pick list where the column has one, the
// numeric key filter where the column takes numbers; the entry goes to the
// window's validation, which stores it and writes the cell's normal form.
class CellDelegate : public QStyledItemDelegate
{
public:
    using Validate = std::function<void(int column, int row, const QString &oldText, const QString &newText)>;

    // The functions passed in are all that differs between the two tables. Columns count from 0 as
    // in the model, while the row handed to validate counts from 1.
    CellDelegate(QObject *parent, std::function<QStringList(int)> pickList, std::function<bool(int)> numeric,
                 Validate validate)
        : QStyledItemDelegate(parent), m_pickList(std::move(pickList)), m_numeric(std::move(numeric)),
          m_validate(std::move(validate))
    {
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // createEditor is const, but commitData and closeEditor are non-const signals, so the
        // lambda needs a non-const pointer to emit them.
        auto *self = const_cast<CellDelegate *>(this);
        const QStringList picks = m_pickList(index.column());
        if (!picks.isEmpty()) {
            auto *combo = new QComboBox(parent);
            combo->addItems(picks);
            // A pick takes effect at once instead of when the editor loses focus. activated
            // answers to the user's choice alone, so the setCurrentIndex call in setEditorData
            // does not commit anything.
            connect(combo, &QComboBox::activated, self, [self, combo] {
                // The commit has to come first, while the combo box still exists and holds the
                // chosen text.
                emit self->commitData(combo);
                emit self->closeEditor(combo);
            });
            return combo;
        }
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The view makes the delegate the filter of every editor; only these
        // take numbers alone.
        editor->setProperty(NumericEditor, m_numeric(index.column()));
        return editor;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            // findText gives -1 for a text that is not in the list, such as an empty cell; qMax
            // turns that into 0, so the first entry is preselected.
            combo->setCurrentIndex(qMax(0, combo->findText(index.data().toString())));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    // The model is left alone here: the validation gets the old and the new text and writes the
    // cell itself. Model row 0 is passed on as channel or step 1.
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        QString text;
        if (auto *combo = qobject_cast<QComboBox *>(editor))
            text = combo->currentText();
        else if (auto *line = qobject_cast<QLineEdit *>(editor))
            text = line->text();
        else
            return;
        m_validate(index.column(), index.row() + 1, index.data().toString(), text);
    }

protected:
    // Returning true swallows the key and false lets the line editor type it. Events that are not
    // filtered go to the base class, which needs them to commit and close editors.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *line = qobject_cast<QLineEdit *>(watched);
        if (!line || event->type() != QEvent::KeyPress || !line->property(NumericEditor).toBool())
            return QStyledItemDelegate::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // Editing keys and short-cuts are not typed characters.
        if (text.size() != 1 || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return QStyledItemDelegate::eventFilter(watched, event);
        const ushort c = text.at(0).unicode();
        // Enter (13), Tab (9) and Escape (27) carry a control character as text and must reach the
        // base class. Backspace (8) is let through to the number filter instead.
        if ((c < 32 && c != 8) || c == 127)
            return QStyledItemDelegate::eventFilter(watched, event);
        // The filter has three outcomes: 0 drops the key, another character is typed in its place,
        // and the same character is left to the editor. Characters from 128 up do not fit the
        // filter and are dropped.
        const char filtered = c < 128 ? NumKeyFilter(char(c)) : 0;
        if (filtered == 0)
            return true;
        if (filtered != char(c)) {
            // insert replaces a selection just as typing does; the original key is then swallowed,
            // or both characters would appear.
            line->insert(QString(QLatin1Char(filtered)));
            return true;
        }
        return false;
    }

private:
    std::function<QStringList(int)> m_pickList;
    std::function<bool(int)> m_numeric;
    Validate m_validate;
};

QString fileNameOnly(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// ---- Set-up --------------------------------------------------------------

void TPsuFrontpF::setupSequence()
{
    QTableWidget *grid = ui->programsgrid;
    grid->setColumnCount(7);
    grid->setRowCount(8);
    grid->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Status"), QStringLiteral("ON"),
                                     QStringLiteral("OFF"), QStringLiteral("Blink"), QStringLiteral("Active"),
                                     QStringLiteral("Total")});
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(19);
    grid->horizontalHeader()->setFixedHeight(20);
    const int gridWidths[] = {34, 111, 64, 64, 61, 50, 64};
    for (int c = 0; c < 7; ++c)
        grid->setColumnWidth(c, gridWidths[c]);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int r = 0; r < 8; ++r) {
        setCell(grid, r, 0, QStringLiteral(" %1").arg(r + 1));
        for (int c = 0; c < 7; ++c) {
            // Rows 7 and 8 have no channel behind them and stay empty.
            setCellKind(grid, r, c, r < ChannelCount && c >= TcOn);
            if (c == TcOn || c == TcOff || c == TcTotal)
                cellItem(grid, r, c)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            else if (c == TcActive)
                cellItem(grid, r, c)->setTextAlignment(Qt::AlignCenter);
        }
    }
    // A view does not take ownership of its delegate, so the table is also given as parent and
    // deletes it. No column is numeric here because durations are typed with letters, as in '1d
    // 1h'.
    grid->setItemDelegate(new CellDelegate(
        grid,
        [](int c) {
            if (c == TcBlink)
                return QStringList{QStringLiteral("Light"), QStringLiteral("Blink")};
            if (c == TcActive)
                return QStringList{QStringLiteral("ON"), QStringLiteral("off")};
            return QStringList();
        },
        [](int) { return false; },
        [this](int c, int r, const QString &o, const QString &n) { programsgridValidateEntry(c, r, o, n); }));
    // Qt reports row and column from 0, the handlers want the column first and the row from 1.
    // When no cell is current Qt reports -1, which arrives as row 0 and fails their range check.
    connect(grid, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { programsgridSelectCell(column, row + 1); });

    QTableWidget *curve = ui->vacurvesg;
    curve->setColumnCount(5);
    curve->setHorizontalHeaderLabels({QStringLiteral("Step"), QStringLiteral("Runtime"), QStringLiteral("Duration"),
                                      QStringLiteral("voltage V"), QStringLiteral("current A")});
    curve->verticalHeader()->hide();
    curve->verticalHeader()->setDefaultSectionSize(19);
    curve->horizontalHeader()->setFixedHeight(20);
    const int curveWidths[] = {34, 94, 70, 64, 66};
    for (int c = 0; c < 5; ++c)
        curve->setColumnWidth(c, curveWidths[c]);
    curve->setSelectionMode(QAbstractItemView::SingleSelection);
    curve->setItemDelegate(new CellDelegate(
        curve, [](int) { return QStringList(); }, [](int c) { return c == CcVolt || c == CcAmp; },
        [this](int c, int r, const QString &o, const QString &n) { vacurvesgValidateEntry(c, r, o, n); }));
    connect(curve, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { vacurvesgSelectCell(column, row + 1); });
    // Needs the column count set above, since it creates an item in every column of each row.
    showCurveRows();

    connect(ui->insertva, &QPushButton::clicked, this, &TPsuFrontpF::insertvaClick);
    connect(ui->appendva, &QPushButton::clicked, this, &TPsuFrontpF::appendvaClick);
    connect(ui->deleteva, &QPushButton::clicked, this, &TPsuFrontpF::deletevaClick);
    connect(ui->statstopmenu, &QAction::triggered, this, &TPsuFrontpF::statstopmenuClick);
    connect(ui->restartm, &QAction::triggered, this, &TPsuFrontpF::restartmClick);
    connect(ui->readtimingmn, &QAction::triggered, this, &TPsuFrontpF::readtimingmnClick);
    connect(ui->savetimesmn, &QAction::triggered, this, &TPsuFrontpF::savetimesmnClick);
    connect(ui->saveasmn, &QAction::triggered, this, &TPsuFrontpF::saveasmnClick);
    // The run timer starts once a session has identified its supply.
    ui->statstopmenu->setEnabled(false);
    ui->restartm->setEnabled(false);
    // Comes last because it fills the finished tables from the records. It also clears the edited
    // marks that showCurveRows puts on new rows.
    RefreshSequence();
}

// Rows of the curve table for the steps in use, numbered, with every cell
// of a new row empty and waiting for the operator.
void TPsuFrontpF::showCurveRows()
{
    QTableWidget *t = ui->vacurvesg;
    const int count = m_sequence.Curve.count();
    // The old row count tells which rows are new. Going from 3 to 5 steps, rows 3 and 4 are
    // prepared as empty, and the cells of rows 0 to 2 keep their text and marks.
    const int before = t->rowCount();
    // This adds or cuts rows at the end of the table. To insert or delete in the middle, the
    // caller must move the table's rows first, as insertvaClick and deletevaClick do.
    t->setRowCount(count);
    for (int r = 0; r < count; ++r) {
        setCell(t, r, CcStep, QStringLiteral(" %1").arg(r + 1));
        for (int c = 0; c < 5; ++c)
            setCellKind(t, r, c, c >= CcDuration);
        if (r >= before) {
            for (int c = CcDuration; c <= CcAmp; ++c) {
                cellItem(t, r, c)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                setEditedCell(t, r, c, QString());
            }
        }
    }
}

// ---- Run timer -----------------------------------------------------------

bool TPsuFrontpF::sequenceCounting() const
{
    // Control is shared state guarded by PsuLock, so even this single flag is read under the lock.
    QMutexLocker lock(&m_psu.PsuLock);
    return m_psu.Control.Counting;
}

// Without a session window there is no check box to ask, and the curve counts as not restarting.
bool TPsuFrontpF::restartAtEnd() const
{
    return m_comm && m_comm->restartAtEndChecked();
}

// One menu entry serves both ways: a counting timer is asked to stop, a standing one to start.
// When the request is not accepted, nothing is refreshed or sent.
void TPsuFrontpF::statstopmenuClick()
{
    const OutputDecision d = reportOutput(m_output.timerCounting() ? OutputEvent::TimerStop : OutputEvent::TimerStart);
    if (d.accepted)
        applyTimerChange(d);
}

void TPsuFrontpF::restartmClick()
{
    // The wait below handles messages, and a cycle report in it could find
    // the curve at its end again.
    if (m_restarting)
        return;
    // The flag falls back on every way out, including the return after a refused start.
    const QScopedValueRollback restarting(m_restarting, true);
    const OutputDecision d = reportOutput(OutputEvent::TimerStart);
    if (!d.accepted)
        return;
    send(CL_RESET_SECONDS);
    {
        // The published run time goes to 0 at once; the session publishes
        // nothing older after the reset (SyncState), so the old step's
        // set-points are never worked out again.
        QMutexLocker lock(&m_psu.PsuLock);
        m_psu.Live.RunSeconds = 0;
    }
    // The run seconds must already be 0 here, because applyTimerChange refreshes at once and works
    // out the step from them.
    m_sequence.Restart();
    applyTimerChange(d);
}

// The set-points and the output state go to the supply, once more after a
// moment. When the decision asks for the output check, the check sends them
// itself once it passed, so the output never comes on around it.
void TPsuFrontpF::applyTimerChange(const OutputDecision &d)
{
    // Forgets the pair sent last, so the refresh below requests the running step's set-points even
    // if their values have not changed.
    m_curveSent.reset();
    RefreshSequence();
    if (d.runCheck) {
        send(CL_OUTPUT_CHECK);
        return;
    }
    if (!d.send)
        return;
    // The write count before and after send shows whether the request was really written. If it
    // goes from 41 to 42, CL_RESEND is posted with 42; if it stays at 41, there is nothing to
    // repeat.
    const quint64 before = m_psu.ReqCode.writes();
    send(CL_APPLY_OUTPUT);
    const quint64 applied = m_psu.ReqCode.writes();
    // The request just sent carried these values, so the next refresh within the same step need
    // not send them again.
    if (m_output.timerOwnsOutput())
        m_curveSent = std::pair(m_psu.VoltSet, m_psu.AmpSet);
    // The wait handles messages, and other requests may be written during it. That is why applied
    // is read before the wait and not after it.
    PumpDelay(200);
    if (applied != before)
        PostMessage(m_psu.CommWnd, WM_COMMLINK, CL_RESEND, qintptr(applied));
}

// Second half of a start that applyTimerChange left at CL_OUTPUT_CHECK: the answer goes to the
// output logic, which decides whether the timer stops and what is sent.
void TPsuFrontpF::sequenceCheckResult(bool passed)
{
    const OutputDecision d = reportOutput(passed ? OutputEvent::CheckPassed : OutputEvent::CheckFailed);
    // After a pass the session sends the wish with the set-points as they
    // stand; the run timer sends its next step itself.
    if (passed && m_output.timerOwnsOutput())
        m_curveSent = std::pair(m_psu.VoltSet, m_psu.AmpSet);
    // Refreshing first makes the tables show the stopped timer; the log line needs a session
    // window, the stop does not.
    if (d.stopTimer) {
        RefreshSequence();
        if (m_comm)
            m_comm->AddLogLine(d.note);
    }
    sendOutputWish(d);
}

// Can be called at any time to bring tables and records together. It sends set-points just while
// the timer counts, and through restartDue it may start the curve over.
void TPsuFrontpF::RefreshSequence()
{
    const bool counting = m_output.timerCounting();
    const qint32 runSeconds = m_psu.live().RunSeconds;
    const SequenceRefresh r = m_sequence.Refresh(runSeconds, counting, restartAtEnd());
    // The curve counts as finished only while the timer runs, its last step is over and no restart
    // at the end is wanted.
    m_curveFinished = counting && r.curve.pastEnd && !restartAtEnd();
    {
        // The lock covers this one write. It is released before the table work and before anything
        // that sends a request.
        QMutexLocker lock(&m_psu.PsuLock);
        m_psu.Control.BlinkMask = r.blinkMask;
    }

    QTableWidget *grid = ui->programsgrid;
    for (int i = 0; i < ChannelCount; ++i) {
        const std::array<QString, 7> texts = ChannelRowTexts(m_sequence.Channels[i]);
        for (int c = TcStatus; c <= TcTotal; ++c)
            setCell(grid, i, c, texts[c]);
    }

    QTableWidget *curve = ui->vacurvesg;
    const CurveTable &steps = m_sequence.Curve;
    // The loop below expects one table row per step, so the row count is matched first. The empty
    // cells of new rows are then filled from the records.
    if (curve->rowCount() != steps.count())
        showCurveRows();
    // Steps count from 1 and table rows from 0, so step k is written to row k - 1.
    for (int k = 1; k <= steps.count(); ++k) {
        setCell(curve, k - 1, CcRuntime, CurveRuntimeText(steps, r.curve, k));
        for (int c = CcDuration; c <= CcAmp; ++c)
            setCell(curve, k - 1, c, CurveCellText(steps.step(k), c));
    }
    // A running value of 0 means that no step is running; the set-points then stay as they are.
    if (r.curve.running > 0) {
        const CurveStep &s = steps.step(r.curve.running);
        ui->vacurla->setText(CurveRunningText(s));
        // Only a counting run timer sets the set-points: loading or showing
        // a curve changes nothing at the supply.
        if (counting)
            applyCurveSetpoints(s.Volt, s.Amp);
    }

    // Must stay the last step: restartmClick refreshes again from run time 0, and table writes
    // after it would put the old state back. m_restarting keeps the two from calling each other
    // without end.
    if (r.restartDue && !m_restarting)
        restartmClick();
}

void TPsuFrontpF::applyCurveSetpoints(double volt, double amp)
{
    // The scroll bars' range, rounded to their tenths, as the operator's
    // own values are.
    m_psu.VoltSet = ScrollToSetpoint(SetpointToScroll(
        BoundSetpoint(volt, ScrollToSetpoint(ui->voltsb->minimum()), ScrollToSetpoint(ui->voltsb->maximum()))));
    // The value is bounded first and rounded after. With a bar that ends at 10.0 A, a step of 12.0
    // A gives 10.0, and 1.23 A gives 1.2. The edit fields, the bars and the request then agree.
    m_psu.AmpSet = ScrollToSetpoint(SetpointToScroll(
        BoundSetpoint(amp, ScrollToSetpoint(ui->ampssb->minimum()), ScrollToSetpoint(ui->ampssb->maximum()))));
    ui->volted->setText(SetpointText(m_psu.VoltSet));
    ui->amped->setText(SetpointText(m_psu.AmpSet));
    {
        // The bars show the values; the request below carries them, whatever
        // has the focus.
        const QSignalBlocker holdVolt(ui->voltsb);
        const QSignalBlocker holdAmp(ui->ampssb);
        // setValue would normally emit valueChanged; the blockers hold that back until the closing
        // brace.
        ui->voltsb->setValue(SetpointToScroll(m_psu.VoltSet));
        ui->ampssb->setValue(SetpointToScroll(m_psu.AmpSet));
    }
    // While the output check has not answered they wait: the check's own
    // request carries them.
    const std::pair sent(m_psu.VoltSet, m_psu.AmpSet);
    // The same step gives exactly the same rounded pair, so comparing doubles is enough. Refreshes
    // that stay at 12.0 V and 1.5 A send once; a change to 13.0 V sends again. Values held back
    // here are not recorded as sent, so they still go out later.
    if (!m_output.timerOwnsOutput() || m_curveSent == sent)
        return;
    m_curveSent = sent;
    send(CL_APPLY_OUTPUT);
}

// Keeps the operator from changing set-points or steps while the curve drives them, and frees the
// controls when the timer stops.
void TPsuFrontpF::showTimerLock(bool counting)
{
    static const QString Hint = QStringLiteral(
        " Set by the run timer's U/I curve while it counts; Control > STOP to type here ");
    for (QLineEdit *edit : {ui->volted, ui->amped}) {
        // A field already in the wanted state is skipped, so repeated calls do not set its hints
        // anew.
        if (edit->isReadOnly() == counting)
            continue;
        edit->setReadOnly(counting);
        edit->setToolTip(counting ? Hint : QString());
        edit->setStatusTip(counting ? Hint : QString());
    }
    // The casts give the list a single element type, which the compiler cannot deduce from a mix
    // of scroll bars and buttons.
    for (QWidget *w : {static_cast<QWidget *>(ui->voltsb), static_cast<QWidget *>(ui->ampssb),
                       static_cast<QWidget *>(ui->insertva), static_cast<QWidget *>(ui->appendva),
                       static_cast<QWidget *>(ui->deleteva)})
        w->setEnabled(!counting);
}

// ---- Timing table --------------------------------------------------------

void TPsuFrontpF::programsgridSelectCell(int column, int row)
{
    // The status cannot be edited, so the selection moves on to the ON column. setCurrentCell
    // triggers this handler again, and that second call shows the text.
    if (column == TcStatus) {
        ui->programsgrid->setCurrentCell(row - 1, TcOn);
        return;
    }
    if (row < 1 || row > ChannelCount || column < TcStatus)
        return;
    ui->totaltimel->setText(TimingSelectionText(m_sequence.Channels[row - 1], column));
}

void TPsuFrontpF::programsgridValidateEntry(int column, int row, const QString &oldText, const QString &newText)
{
    if (row < 1 || row > ChannelCount || column < TcOn || column > TcTotal)
        return;
    QTableWidget *grid = ui->programsgrid;
    // While counting nothing is stored; the next refresh writes the cell over.
    if (sequenceCounting()) {
        // The typed text stays visible with its mark until the next refresh, so a save in between
        // still takes it.
        setEditedCell(grid, row - 1, column, newText);
        return;
    }
    // Leaving an editor without a change must not store anything. Cells show shortened durations:
    // a day, an hour and some minutes displayed as '1d 1h' would be stored back without the
    // minutes.
    if (newText == oldText && !isEdited(grid, row - 1, column))
        return;
    TimingChannel &ch = m_sequence.Channels[row - 1];
    StoreTimingCell(ch, column, newText);
    // Shows the stored value in its normal form, which may differ from what was typed, and clears
    // the edited mark.
    setCell(grid, row - 1, column, TimingCellText(ch, column));
}

void TPsuFrontpF::TimingFromTable()
{
    // Only cells the operator changed are read: a cell shows its value
    // shortened ('1d 1h'), and the total of a running channel shows what is left.
    QTableWidget *grid = ui->programsgrid;
    for (int i = 0; i < ChannelCount; ++i) {
        for (int c = TcOn; c <= TcTotal; ++c) {
            if (!isEdited(grid, i, c))
                continue;
            // Storing comes before setCell, since the new text is made from the record and the
            // mark is gone afterwards. A second call finds nothing left to read.
            StoreTimingCell(m_sequence.Channels[i], c, cellText(grid, i, c));
            setCell(grid, i, c, TimingCellText(m_sequence.Channels[i], c));
        }
    }
}

// ---- U/I curve -----------------------------------------------------------

void TPsuFrontpF::vacurvesgSelectCell(int column, int row)
{
    // The run time is worked out, not entered, so the selection moves to the duration; the handler
    // runs again for that cell and shows its text.
    if (column == CcRuntime) {
        ui->vacurvesg->setCurrentCell(row - 1, CcDuration);
        return;
    }
    if (row < 1 || row > m_sequence.Curve.count() || column < CcDuration)
        return;
    ui->vacurla->setText(CurveSelectionText(m_sequence.Curve.step(row), column));
}

void TPsuFrontpF::vacurvesgValidateEntry(int column, int row, const QString &oldText, const QString &newText)
{
    if (row < 1 || row > m_sequence.Curve.count() || column < CcDuration || column > CcAmp)
        return;
    QTableWidget *t = ui->vacurvesg;
    // As in the timing table, an entry made while the timer counts is kept in the cell and not in
    // the step, so the running curve does not change under the timer.
    if (sequenceCounting()) {
        setEditedCell(t, row - 1, column, newText);
        return;
    }
    if (newText == oldText && !isEdited(t, row - 1, column))
        return;
    CurveStep &s = m_sequence.Curve.step(row);
    switch (column) {
    case CcDuration:
        s.Duration = DurationToSeconds(newText);
        break;
    case CcVolt:
        // Text that is no number is stored as 0, and the cell then shows that value.
        // CurveFromTable refuses such text instead.
        s.Volt = ParseCurveNumber(newText).value_or(0);
        break;
    default:
        s.Amp = ParseCurveNumber(newText).value_or(0);
        break;
    }
    setCell(t, row - 1, column, CurveCellText(s, column));
}

// Takes the edited cells into the curve, all or none. On failure it returns false and, if error is
// given, names the step and the cell's text.
bool TPsuFrontpF::CurveFromTable(QString *error)
{
    // Read whole before anything is stored, so a cell that is no number
    // leaves every step as it was.
    QTableWidget *t = ui->vacurvesg;
    CurveTable read = m_sequence.Curve;
    for (int k = 1; k <= read.count(); ++k) {
        CurveStep &s = read.step(k);
        // Unmarked cells keep the value from the copied record, which can be more exact than the
        // text shown.
        if (isEdited(t, k - 1, CcDuration))
            s.Duration = DurationToSeconds(cellText(t, k - 1, CcDuration));
        for (int c : {CcVolt, CcAmp}) {
            if (!isEdited(t, k - 1, c))
                continue;
            const QString text = cellText(t, k - 1, c);
            const std::optional<double> v = ParseCurveNumber(text);
            if (!v) {
                if (error)
                    *error = QStringLiteral("Step %1: %2 \"%3\" is not a valid number")
                                 .arg(k)
                                 .arg(c == CcVolt ? QStringLiteral("voltage") : QStringLiteral("current"), text);
                // Nothing has been stored and the marks are still set, so the operator can correct
                // the cell and save again.
                return false;
            }
            (c == CcVolt ? s.Volt : s.Amp) = *v;
        }
    }
    // From here on every edited cell has been read. The cells are rewritten after this line, so a
    // mark is cleared only when its value is in the records.
    m_sequence.Curve = read;
    for (int k = 1; k <= read.count(); ++k) {
        for (int c = CcDuration; c <= CcAmp; ++c) {
            if (isEdited(t, k - 1, c))
                setCell(t, k - 1, c, CurveCellText(read.step(k), c));
        }
    }
    return true;
}

void TPsuFrontpF::insertvaClick()
{
    QTableWidget *t = ui->vacurvesg;
    const int current = t->currentRow();
    // The new step goes in front of the selected one: with table row 2 selected, k is 3 and the
    // old step 3 becomes step 4. With nothing selected currentRow is -1 and the step goes to the
    // end.
    const int k = current >= 0 ? current + 1 : m_sequence.Curve.count() + 1;
    // The records are changed first, so a full curve leaves the table untouched.
    if (!m_sequence.Curve.insert(k)) {
        ui->frontstb->showMessage(QStringLiteral(" The curve holds at most %1 steps").arg(MaxCurveSteps));
        return;
    }
    // Inserting at the same place moves the later rows down together with their texts and edited
    // marks.
    t->insertRow(k - 1);
    for (int c = CcDuration; c <= CcAmp; ++c) {
        cellItem(t, k - 1, c)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // showCurveRows sees a table that already has the right row count and treats no row as
        // new, so the inserted cells are prepared here.
        setEditedCell(t, k - 1, c, QString());
    }
    showCurveRows();
    t->setCurrentCell(k - 1, CcDuration);
}

void TPsuFrontpF::appendvaClick()
{
    if (!m_sequence.Curve.append())
        return;
    // The new step is the last one, so showCurveRows adds and prepares its row without further
    // help.
    showCurveRows();
    ui->vacurvesg->setCurrentCell(m_sequence.Curve.count() - 1, CcDuration);
}

void TPsuFrontpF::deletevaClick()
{
    QTableWidget *t = ui->vacurvesg;
    const int k = t->currentRow() + 1;
    if (!m_sequence.Curve.remove(k))
        return;
    // The table loses the same row as the records. showCurveRows alone would cut the last row and
    // leave the remaining texts and marks beside the wrong steps; after this it just renumbers.
    t->removeRow(k - 1);
    showCurveRows();
}

// ---- Sequence files ------------------------------------------------------

bool TPsuFrontpF::loadSequenceFrom(const QString &path)
{
    QDir().mkpath(DocumentsDir());
    const QString name = fileNameOnly(path);
    const SequenceFileResult r = LoadSequenceFile(path, m_sequence);
    if (!r.ok) {
        const QString text = QStringLiteral(" Not loaded: ") + name + QStringLiteral(": ") + r.error;
        ui->frontstb->showMessage(text);
        AlertBox(text.trimmed());
        return false;
    }
    // File name, start time and label change only after a successful load, so a failed one leaves
    // a later save pointing at the earlier file.
    SequenceFileName = path;
    SeqStartTime = QDateTime::currentDateTime();
    ui->selprgl->setText(name);
    showCurveRows();
    // Writes the loaded values over all cells and clears their marks, so entries typed before the
    // load cannot end up in the loaded sequence.
    RefreshSequence();
    // Values that could not be read do not make the load fail; they are listed in the status line
    // instead.
    QString status = QStringLiteral(" Loaded profile: ") + name;
    if (!r.malformed.isEmpty())
        status += QStringLiteral("  (not numbers, defaults kept: ") + r.malformed.join(QStringLiteral(", "))
                  + QLatin1Char(')');
    ui->frontstb->showMessage(status);
    return true;
}

bool TPsuFrontpF::saveSequenceTo(const QString &path, bool keepOthers)
{
    const QString name = fileNameOnly(path);
    // Timing entries are taken over before the curve is checked, so they stay in the records even
    // when a bad curve cell stops the save.
    TimingFromTable();
    QString error;
    if (!CurveFromTable(&error)) {
        ui->frontstb->showMessage(QStringLiteral(" Not saved: ") + error);
        AlertBox(error);
        return false;
    }
    // Creates the folder of the target file, which need not be the documents folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const SequenceFileResult r = SaveSequenceFile(path, m_sequence, keepOthers);
    if (!r.ok) {
        const QString text = QStringLiteral(" Not saved: ") + path + QStringLiteral(": ") + r.error;
        ui->frontstb->showMessage(text);
        AlertBox(text.trimmed());
        return false;
    }
    ui->frontstb->showMessage(QStringLiteral(" Saved profile: ") + name);
    return true;
}

void TPsuFrontpF::readtimingmnClick()
{
    QDir().mkpath(DocumentsDir());
    QFileDialog dialog(this, QStringLiteral("Load sequence"), DocumentsDir(),
                       QStringLiteral("timing (*.time);;all files (*.*)"));
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    loadSequenceFrom(dialog.selectedFiles().constFirst());
}

void TPsuFrontpF::savetimesmnClick()
{
    saveSequenceTo(SequenceFileName, true);
}

void TPsuFrontpF::saveasmnClick()
{
    // Set in advance, so a cancelled dialog leaves this text standing. A save that goes ahead
    // replaces it with its own result.
    ui->frontstb->showMessage(QStringLiteral(" Aborted "));
    QDir().mkpath(DocumentsDir());
    QFileDialog dialog(this, QStringLiteral("Save actual sequence as"), DocumentsDir(),
                       QStringLiteral("timing (*.time);;all files (*.*)"));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The question below is the one asked.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    saveSequenceAs(dialog.selectedFiles().constFirst());
}

bool TPsuFrontpF::saveSequenceAs(const QString &chosen)
{
    ui->frontstb->showMessage(QStringLiteral(" Aborted "));
    // The existence test, the question and the save all use the path made here, not the name as
    // chosen.
    const QString path = SequenceSaveAsPath(chosen);
    if (QFileInfo::exists(path)
        && QMessageBox::question(this, QStringLiteral("Warning - file exists!"),
                                 QStringLiteral("Do you want to overwrite existing file?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return false;
    // The current file changes only once the sequence is in the new one.
    if (!saveSequenceTo(path, false))
        return false;
    // Later saves go to the new file from here on, and the start time passed to the log begins
    // anew, as after a load.
    SequenceFileName = path;
    SeqStartTime = QDateTime::currentDateTime();
    ui->selprgl->setText(fileNameOnly(path));
    return true;
}
