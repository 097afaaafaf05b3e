/*
 * Carries the settings between the INI file, the shared state m_psu and the communication window
 * m_comm, with a Configuration as the carrier in both directions. Loading reads the file once,
 * hands each value to its owner and then takes the sequence from the same document. Saving first
 * reads the edited tables, gathers the values from their owners and writes them into a freshly
 * loaded copy of the file. A setting therefore needs a line in both methods, or it will not
 * survive a save and a restart.
 */
#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/sequencefile.h"
#include "session/tpsucomf.h"
#include "shell/configuration.h"
#include "shell/helpers.h"
#include "shell/inidocument.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QDir>
#include <QFileInfo>

// The configuration file "QuilvoPSUdig.ini": the settings of both windows and
// the default sequence. The keys and their defaults live in
// shell/configuration, the sequence sections in sequencefile.

void TPsuFrontpF::LoadConfiguration()
{
    QDir().mkpath(SettingsDir());
    ui->selprgl->setText(QStringLiteral("Default sequence loaded..."));
    const QString path = ConfigurationPath();
    IniDocument ini;
    // The result is kept for the end of the method, where it decides about the sequence and the
    // message.
    const IniDocument::LoadResult loaded = ini.load(path);
    // A file that cannot be read counts as none: every setting keeps its default.
    const Configuration c = ReadConfiguration(ini);

    // Without a communication window its settings are passed over, here and below, while m_psu
    // still gets its own.
    if (m_comm) {
        m_comm->setHostText(c.Address);
        m_comm->setPortText(c.Port);
    }
    {
        // InitString is copied under PsuLock here and when saving; the plain settings around it
        // are set without the lock.
        QMutexLocker lock(&m_psu.PsuLock);
        m_psu.InitString = c.InitString;
    }
    m_psu.ResetOnConnect = c.ResetOnConnect;
    // The values go in by position, so they must stand in the order of the members of Switches.
    // Two swapped flags would still compile.
    if (m_comm)
        m_comm->setSwitches({c.RestartProgramAtEnd, c.FastMode, c.CurrentFilter, c.ConnectAutomatically,
                               c.ReconnectAutomatically});
    if (m_comm)
        m_comm->setBridge(c.BridgeEnabled, quint16(c.BridgePort));
    // The filter has two holders: the switch in m_comm, from which it is saved, and this one,
    // which UpdateDisplay hands to the model.
    m_psu.CurrentFilter = c.CurrentFilter;
    if (m_comm)
        m_comm->setMetricsSettings({c.MetricsEnabled, c.MetricsAddress, c.MetricsPort});
    if (m_comm)
        m_comm->setNotificationsEnabled(c.NotificationsEnabled);
    // Only "on" is posted; with fast mode off no message goes out.
    if (c.FastMode)
        PostMessage(m_psu.CommWnd, WM_COMMLINK, CL_FAST_ON, 0);
    // -1 turns recording off; UpdateDisplay records for any value above it, 0 included.
    m_psu.SaveMeasEvery = c.SaveMeasEvery;

    m_psu.OutputCheck = c.OutputCheck;
    m_psu.CheckRES = c.CheckRES;
    m_psu.CheckPOW = c.CheckPOW;
    m_psu.CheckVOLT = c.CheckVOLT;
    m_psu.CheckAMP = c.CheckAMP;
    m_psu.MeasDelay = c.MeasDelay;
    m_psu.ResMIN = c.ResMIN;
    m_psu.ResMAX = c.ResMAX;
    m_psu.PowMIN = c.PowMIN;
    m_psu.PowMAX = c.PowMAX;
    m_psu.VoltMIN = c.VoltMIN;
    m_psu.VoltMAX = c.VoltMAX;
    m_psu.AmpMIN = c.AmpMIN;
    m_psu.AmpMAX = c.AmpMAX;
    m_psu.SetVolt = c.SetVolt;
    m_psu.SetAMP = c.SetAMP;

    const QString name = ConfigurationFileName();
    // Only a file that was really read may replace the sequence; otherwise m_sequence stays as it
    // is. A missing file is no error and passes without a message, while any other failure is told
    // with its reason.
    if (loaded == IniDocument::LoadResult::Loaded) {
        ReadSequenceSections(ini, m_sequence);
        showCurveRows();
        QString status = QStringLiteral(" Loaded configuration: ") + name;
        if (!ini.malformedKeys().isEmpty())
            status += QStringLiteral("  (not numbers, defaults kept: ") + ini.malformedKeys().join(QStringLiteral(", "))
                      + QLatin1Char(')');
        ui->frontstb->showMessage(status);
    } else if (loaded != IniDocument::LoadResult::Missing) {
        ui->frontstb->showMessage(QStringLiteral(" Configuration not read, defaults used: ") + name
                                  + QStringLiteral(": ") + IniDocument::describe(loaded));
    }
    // Runs whatever became of the file, so the sequence display is refreshed with the defaults as
    // well.
    RefreshSequence();
}

void TPsuFrontpF::savecfginimnClick()
{
    const QString name = ConfigurationFileName();
    // The tables come first, so that a curve that cannot be taken over ends the save before the
    // file is touched.
    TimingFromTable();
    QString error;
    if (!CurveFromTable(&error)) {
        ui->frontstb->showMessage(QStringLiteral(" Configuration not saved: ") + error);
        AlertBox(error);
        return;
    }
    // Starts from the defaults of Configuration; the fields of the communication window keep them
    // when m_comm is null.
    Configuration c;
    if (m_comm) {
        c.Address = m_comm->hostText();
        c.Port = m_comm->portText();
        const Tpsucomf::Switches s = m_comm->switches();
        c.RestartProgramAtEnd = s.restartAtEnd;
        c.FastMode = s.fastMode;
        c.CurrentFilter = s.currentFilter;
        c.ConnectAutomatically = s.autoConnect;
        c.ReconnectAutomatically = s.reconnect;
        c.BridgeEnabled = m_comm->bridgeEnabled();
        c.BridgePort = m_comm->bridgePort();
        const Tpsucomf::MetricsSettings m = m_comm->metricsSettings();
        c.MetricsEnabled = m.enabled;
        c.MetricsAddress = m.address;
        c.MetricsPort = m.port;
        c.NotificationsEnabled = m_comm->notificationsEnabled();
    }
    c.ResetOnConnect = m_psu.ResetOnConnect;
    c.SaveMeasEvery = m_psu.SaveMeasEvery;
    {
        QMutexLocker lock(&m_psu.PsuLock);
        c.InitString = m_psu.InitString;
    }
    c.OutputCheck = m_psu.OutputCheck;
    c.CheckRES = m_psu.CheckRES;
    c.CheckPOW = m_psu.CheckPOW;
    c.CheckVOLT = m_psu.CheckVOLT;
    c.CheckAMP = m_psu.CheckAMP;
    c.MeasDelay = m_psu.MeasDelay;
    c.ResMIN = m_psu.ResMIN;
    c.ResMAX = m_psu.ResMAX;
    c.PowMIN = m_psu.PowMIN;
    c.PowMAX = m_psu.PowMAX;
    c.VoltMIN = m_psu.VoltMIN;
    c.VoltMAX = m_psu.VoltMAX;
    c.AmpMIN = m_psu.AmpMIN;
    c.AmpMAX = m_psu.AmpMAX;
    c.SetVolt = m_psu.SetVolt;
    c.SetAMP = m_psu.SetAMP;

    QDir().mkpath(SettingsDir());
    const QString path = ConfigurationPath();
    IniDocument ini;
    // The existing file is loaded first and the new values are laid over it. A missing file is
    // fine too: the document then starts empty.
    const IniDocument::LoadResult loaded = ini.load(path);
    // Keys of other parts of the program (and of later versions) stay; a
    // file that cannot be read is not written over.
    bool ok = loaded == IniDocument::LoadResult::Loaded || loaded == IniDocument::LoadResult::Missing;
    // When loading failed no later step runs to fill the error text, so it is set here.
    if (!ok)
        error = IniDocument::describe(loaded);
    // The chain stops at the first failure, which leaves its reason in error. Saving comes last,
    // so a value that cannot be written leaves the file on disk as it was.
    ok = ok && WriteConfiguration(ini, c, &error) && WriteSequenceSections(ini, m_sequence, &error)
         && ini.save(path, &error);
    if (!ok) {
        // The leading space is only an indent for the status bar; the box gets the text without
        // it.
        const QString text = QStringLiteral(" Configuration not saved: ") + path + QStringLiteral(": ") + error;
        ui->frontstb->showMessage(text);
        AlertBox(text.trimmed());
        return;
    }
    ui->frontstb->showMessage(QStringLiteral(" Saved configuration: ") + name);
    // Draws the message at once instead of waiting for the next paint event.
    ui->frontstb->repaint();
    PumpDelay(10);
}
