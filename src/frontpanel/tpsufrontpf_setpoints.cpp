#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/setpointrules.h"
#include "shell/durationtext.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QKeyEvent>
#include <QSignalBlocker>

// The set-point controls: the voltage and current fields (typed values, keys,
// the wheel, focus colours), their scroll bars, and the set-points a script
// gave the supply.

namespace {

// The focus goes elsewhere in the window, not away for a moment to a menu,
// a box or another window, after which the operator types on.
bool LeavesField(Qt::FocusReason reason)
{
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

} // namespace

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
