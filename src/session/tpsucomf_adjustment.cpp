#include "session/tpsucomf.h"

#include "shell/configuration.h"
#include "shell/durationtext.h"
#include "shell/guihelpers.h"
#include "shell/psustate.h"
#include "ui_tpsucomf.h"

#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <cmath>

// The Adjustment page: the saving interval and the output check's
// settings and limits, shown as taken.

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
