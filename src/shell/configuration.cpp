/*
 * Maps the Configuration struct to and from the sections of an ini document. Reading starts from
 * the struct's defaults and replaces values that are out of range, so the caller gets a usable
 * configuration whatever the document holds. Writing checks the milli-unit values first and then
 * sets the keys section by section. The section and key names must be the same in both directions,
 * or a saved setting would come back as its default.
 */
#include "shell/configuration.h"

#include "shell/helpers.h"
#include "shell/inidocument.h"

#include <algorithm>

namespace {

// Shared by the reader and the writer. Renaming a section here would make the values in existing
// files read as missing.
const QString Device = QStringLiteral("Device");
const QString Output = QStringLiteral("Output");
const QString Bridge = QStringLiteral("Bridge");
const QString Metrics = QStringLiteral("Metrics");
const QString Notifications = QStringLiteral("Notifications");

// Builds "InitString0" to "InitString5" for the loops below, which count from 0.
QString initKey(int i)
{
    return QStringLiteral("InitString") + QString::number(i);
}

// The fallback of 0 is not reached from WriteConfiguration, which refuses a value that does not
// convert before it gets here.
qint32 milliOf(double x)
{
    return ToMilli(x).value_or(0);
}

} // namespace

QString ConfigurationFileName()
{
    return QStringLiteral("QuilvoPSUdig.ini");
}

// The two parts are joined without a separator, so SettingsDir() has to end with one.
QString ConfigurationPath()
{
    return SettingsDir() + ConfigurationFileName();
}

Configuration ReadConfiguration(IniDocument &ini)
{
    Configuration c;
    // An untouched instance that supplies the fallbacks, so most defaults are stated once, in the
    // struct.
    const Configuration d;
    c.Address = ini.text(Device, QStringLiteral("Address"), d.Address);
    c.Port = ini.text(Device, QStringLiteral("Port"), d.Port);
    for (int i = 0; i < 6; ++i)
        c.InitString[i] = ini.text(Device, initKey(i), QString());
    c.ResetOnConnect = ini.boolean(Device, QStringLiteral("ResetOnConnect"), d.ResetOnConnect);
    c.RestartProgramAtEnd = ini.boolean(Device, QStringLiteral("RestartProgramAtEnd"), d.RestartProgramAtEnd);
    c.FastMode = ini.boolean(Device, QStringLiteral("FastMode"), d.FastMode);
    c.CurrentFilter = ini.boolean(Device, QStringLiteral("CurrentFilter"), d.CurrentFilter);
    c.ConnectAutomatically = ini.boolean(Device, QStringLiteral("ConnectAutomatically"), d.ConnectAutomatically);
    c.ReconnectAutomatically =
        ini.boolean(Device, QStringLiteral("ReconnectAutomatically"), d.ReconnectAutomatically);
    // Taken as it stands, without the range check that the delay and the two server ports get
    // below.
    c.SaveMeasEvery = ini.integer(Device, QStringLiteral("SaveMeasEvery"), d.SaveMeasEvery);

    c.OutputCheck = ini.boolean(Output, QStringLiteral("OutputCheck"), d.OutputCheck);
    c.CheckRES = ini.boolean(Output, QStringLiteral("CheckRES"), d.CheckRES);
    c.CheckPOW = ini.boolean(Output, QStringLiteral("CheckPOW"), d.CheckPOW);
    c.CheckVOLT = ini.boolean(Output, QStringLiteral("CheckVOLT"), d.CheckVOLT);
    c.CheckAMP = ini.boolean(Output, QStringLiteral("CheckAMP"), d.CheckAMP);
    // Out-of-range delays move to the nearest limit: 5 becomes 10 and 9000 becomes 5000. Only a
    // missing or malformed key gives the default of 200.
    c.MeasDelay = std::clamp(ini.integer(Output, QStringLiteral("MeasDelay"), d.MeasDelay), MinMeasDelay, MaxMeasDelay);
    // These ten fallbacks are written out in thousandths instead of coming from the defaults
    // instance: 400 is ResMIN's 0.4, 2000 is SetAMP's 2.0. Changing such a default in the struct
    // needs the same change here, or a missing key would still read as the old value.
    c.ResMIN = ini.milli(Output, QStringLiteral("ResMIN"), 400);
    c.ResMAX = ini.milli(Output, QStringLiteral("ResMAX"), 1200);
    c.PowMIN = ini.milli(Output, QStringLiteral("PowMIN"), 1300);
    c.PowMAX = ini.milli(Output, QStringLiteral("PowMAX"), 1400);
    c.VoltMIN = ini.milli(Output, QStringLiteral("VoltMIN"), 1500);
    c.VoltMAX = ini.milli(Output, QStringLiteral("VoltMAX"), 1600);
    c.AmpMIN = ini.milli(Output, QStringLiteral("AmpMIN"), 1700);
    c.AmpMAX = ini.milli(Output, QStringLiteral("AmpMAX"), 1800);
    c.SetVolt = ini.milli(Output, QStringLiteral("SetVolt"), 1900);
    c.SetAMP = ini.milli(Output, QStringLiteral("SetAMP"), 2000);

    c.BridgeEnabled = ini.boolean(Bridge, QStringLiteral("Enabled"), d.BridgeEnabled);
    c.BridgePort = ini.integer(Bridge, QStringLiteral("Port"), d.BridgePort);
    // Unlike the delay, a bad port is not moved to the nearest limit, which would be a port nobody
    // chose: 70000 gives the default, not 65535.
    if (c.BridgePort < 1 || c.BridgePort > 65535)
        c.BridgePort = d.BridgePort;
    c.MetricsEnabled = ini.boolean(Metrics, QStringLiteral("Enabled"), d.MetricsEnabled);
    // Trimmed before the test, so an address of blanks only also falls back to the default.
    c.MetricsAddress = ini.text(Metrics, QStringLiteral("Address"), d.MetricsAddress).trimmed();
    if (c.MetricsAddress.isEmpty())
        c.MetricsAddress = d.MetricsAddress;
    c.MetricsPort = ini.integer(Metrics, QStringLiteral("Port"), d.MetricsPort);
    // Port 0 is accepted here, whereas the bridge refuses it.
    if (c.MetricsPort < 0 || c.MetricsPort > 65535)
        c.MetricsPort = d.MetricsPort;
    c.NotificationsEnabled = ini.boolean(Notifications, QStringLiteral("Enabled"), d.NotificationsEnabled);
    return c;
}

bool WriteConfiguration(IniDocument &ini, const Configuration &c, QString *error)
{
    // One table serves both the check and the writing, so no milli-unit value can be written
    // unchecked. A new setting of this kind belongs in it, and its name must match the key used in
    // ReadConfiguration.
    const std::pair<const char *, double> milli[] = {
        {"ResMIN", c.ResMIN},   {"ResMAX", c.ResMAX},   {"PowMIN", c.PowMIN}, {"PowMAX", c.PowMAX},
        {"VoltMIN", c.VoltMIN}, {"VoltMAX", c.VoltMAX}, {"AmpMIN", c.AmpMIN}, {"AmpMAX", c.AmpMAX},
        {"SetVolt", c.SetVolt}, {"SetAMP", c.SetAMP}};
    // Checked before anything is written, so a value that does not fit
    // leaves the document as it was.
    for (const auto &[key, value] : milli) {
        // Stops at the first value that does not convert, in table order; later ones are not
        // reported. The caller may pass no error string.
        if (!ToMilli(value)) {
            if (error)
                *error = QStringLiteral("%1 is out of range").arg(QLatin1String(key));
            return false;
        }
    }
    ini.setText(Device, QStringLiteral("Address"), c.Address);
    ini.setText(Device, QStringLiteral("Port"), c.Port);
    ini.setBoolean(Device, QStringLiteral("ResetOnConnect"), c.ResetOnConnect);
    ini.setBoolean(Device, QStringLiteral("RestartProgramAtEnd"), c.RestartProgramAtEnd);
    ini.setBoolean(Device, QStringLiteral("FastMode"), c.FastMode);
    ini.setBoolean(Device, QStringLiteral("CurrentFilter"), c.CurrentFilter);
    ini.setBoolean(Device, QStringLiteral("ConnectAutomatically"), c.ConnectAutomatically);
    ini.setBoolean(Device, QStringLiteral("ReconnectAutomatically"), c.ReconnectAutomatically);
    ini.setInteger(Device, QStringLiteral("SaveMeasEvery"), c.SaveMeasEvery);

    ini.setBoolean(Output, QStringLiteral("OutputCheck"), c.OutputCheck);
    ini.setBoolean(Output, QStringLiteral("CheckRES"), c.CheckRES);
    ini.setBoolean(Output, QStringLiteral("CheckPOW"), c.CheckPOW);
    ini.setBoolean(Output, QStringLiteral("CheckVOLT"), c.CheckVOLT);
    ini.setBoolean(Output, QStringLiteral("CheckAMP"), c.CheckAMP);
    ini.setInteger(Output, QStringLiteral("MeasDelay"), c.MeasDelay);
    // Stored as whole thousandths, so 0.4 is written as 400, the form the reader's fallbacks use.
    for (const auto &[key, value] : milli)
        ini.setInteger(Output, QLatin1String(key), milliOf(value));

    // These keys belong to [Device] but are set after the [Output] keys, so they stand apart from
    // the block above. The bound must stay equal to the size of InitString and to the reader's
    // loop.
    for (int i = 0; i < 6; ++i)
        ini.setText(Device, initKey(i), c.InitString[i]);

    ini.setBoolean(Bridge, QStringLiteral("Enabled"), c.BridgeEnabled);
    ini.setInteger(Bridge, QStringLiteral("Port"), c.BridgePort);
    ini.setBoolean(Metrics, QStringLiteral("Enabled"), c.MetricsEnabled);
    ini.setText(Metrics, QStringLiteral("Address"), c.MetricsAddress);
    ini.setInteger(Metrics, QStringLiteral("Port"), c.MetricsPort);
    ini.setBoolean(Notifications, QStringLiteral("Enabled"), c.NotificationsEnabled);
    // True means that each value was handed to the document; no call here saves it to disk.
    return true;
}
