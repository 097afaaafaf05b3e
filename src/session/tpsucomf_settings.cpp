/*
 * Passes settings between the window's widgets and its callers. The widgets are the store: getters
 * read their present state and setters write it back, so there is no second copy here to keep in
 * step. Fast mode also changes two timings in the PSU state.
 */
#include "session/tpsucomf.h"

#include "shell/psustate.h"
#include "ui_tpsucomf.h"

// The settings the configuration file keeps, and fast mode.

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
    // Filled by position, so the order must match the fields of Switches; as each value is a bool,
    // swapping two would still compile.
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

bool Tpsucomf::notificationsEnabled() const
{
    return m_notifyAction->isChecked();
}

void Tpsucomf::setNotificationsEnabled(bool on)
{
    m_notifyAction->setChecked(on);
}

void Tpsucomf::setFastMode(bool on)
{
    ui->fastmodecb->setChecked(on);
    // Both timings change together: a 10 ms idle sleep would be as long as the whole fast poll
    // period.
    m_psu.PollPeriodMs = on ? 10 : 82;
    m_psu.IdleSleepMs = on ? 1 : 10;
}
