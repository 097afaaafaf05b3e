/*
 * Guards the two operations that make the supply's output switch by itself. The menu items are
 * enabled and disabled together by the session code; a start is confirmed in a box, logged, and
 * then left as a request code in the shared PSU state. Nothing here talks to the supply directly.
 * ReqCode holds one code, so a newer request replaces the one before it.
 */
#include "session/tpsucomf.h"

#include "shell/psustate.h"
#include "ui_tpsucomf.h"

#include <QMessageBox>

// "Generate pulses" and "½ Pulsating".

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
    // No is preselected, so a stray Enter does not start the switching; only an explicit Yes makes
    // this return true.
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
        // The session test comes first, so without a session no question appears. Either refusal
        // takes back the menu mark and returns before a start is logged.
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
