#pragma once

#include <QByteArray>
#include <QString>

// The access code the DHCP-mode datagram carries: key "AccessCode" of the
// "Discovery" section of QuilvoPSUdig.ini in SettingsDir, "8065908" when
// the key or the file is absent; a file that exists but cannot be read
// (not text, over 1 MiB) gives no code. Read only; the program never writes it anywhere.
struct AccessCodeSetting
{
    QByteArray code;  // empty when the setting is unusable
    QString error;    // why, without the code itself
};

AccessCodeSetting ReadAccessCode();
AccessCodeSetting ReadAccessCodeFrom(const QString &iniPath);
