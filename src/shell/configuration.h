#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

class IniDocument;

// The settings the configuration file "QuilvoPSUdig.ini" keeps between runs,
// with their values when the file or a key is missing. The default sequence
// ([Timing] and [Curve]) is read and written by the sequence file code.
struct Configuration
{
    // [Device]
    QString Address = QStringLiteral("192.168.1.180");
    QString Port = QStringLiteral("8462");
    std::array<QString, 6> InitString;
    bool ResetOnConnect = true;
    bool RestartProgramAtEnd = false;
    bool FastMode = false;
    bool CurrentFilter = false;
    bool ConnectAutomatically = false;
    bool ReconnectAutomatically = true;
    qint32 SaveMeasEvery = 10;

    // [Output]: the output check.
    bool OutputCheck = false;
    bool CheckRES = false;
    bool CheckPOW = false;
    bool CheckVOLT = false;
    bool CheckAMP = false;
    qint32 MeasDelay = 200;
    double ResMIN = 0.4, ResMAX = 1.2;
    double PowMIN = 1.3, PowMAX = 1.4;
    double VoltMIN = 1.5, VoltMAX = 1.6;
    double AmpMIN = 1.7, AmpMAX = 1.8;
    double SetVolt = 1.9;
    double SetAMP = 2.0;

    // [Bridge]: the local server that shares the supply with scripts.
    bool BridgeEnabled = false;
    qint32 BridgePort = 5025;
    // [Metrics]: the monitoring endpoint. Another address than loopback is
    // only ever the operator's choice in the file.
    bool MetricsEnabled = false;
    QString MetricsAddress = QStringLiteral("127.0.0.1");
    qint32 MetricsPort = 9462;
    // [Notifications]: desktop notices of alarms, a failed output check and
    // the lost link.
    bool NotificationsEnabled = true;
};

constexpr qint32 MinMeasDelay = 10;
constexpr qint32 MaxMeasDelay = 5000;

// The file's name and its full path in the settings folder.
QString ConfigurationFileName();
QString ConfigurationPath();

// Reads [Device], [Output], [Bridge], [Metrics] and [Notifications] in the loader's order; a
// missing or malformed value keeps its default (the document notes malformed
// keys). The check delay is clamped to 10..5000 ms; a bridge port outside
// 1..65535 reads as 5025, a metrics port outside 0..65535 as 9462.
Configuration ReadConfiguration(IniDocument &ini);

// Writes [Device], [Output], [Bridge], [Metrics] and [Notifications] in the
// saver's order: the device keys, the output keys, the init strings, the
// bridge's keys, the metrics keys, then the notifications' key. Other keys stay. False, naming the key in `error`, when a
// value cannot be written as milli-units.
bool WriteConfiguration(IniDocument &ini, const Configuration &c, QString *error = nullptr);
