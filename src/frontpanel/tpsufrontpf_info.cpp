#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/psuinfotext.h"
#include "frontpanel/setpointrules.h"
#include "session/linkquality.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/helptexts.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>

// What the panel tells about the supply and itself: the Info page (the
// supply identified, the link's quality, the copy to the clipboard), the
// help box and the maker's page.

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
