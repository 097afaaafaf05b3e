#include "discovery/accesscode.h"

#include "discovery/discoveryprotocol.h"
#include "shell/helpers.h"

#include <QFile>

// The file is read as bytes; the code must be plain ASCII anyway.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

AccessCodeSetting ReadAccessCode()
{
    return ReadAccessCodeFrom(SettingsDir() + QStringLiteral("QuilvoPSUdig.ini"));
}

AccessCodeSetting ReadAccessCodeFrom(const QString &iniPath)
{
    AccessCodeSetting s;
    const char *value = nullptr;
    // Sections and keys as the configuration file reads them elsewhere:
    // case-insensitive, one value per key (the last one wins).
    CSimpleIniA ini{false, false, false};
    if (QFile::exists(iniPath) && ini.LoadFile(QFile::encodeName(iniPath).constData()) >= 0)
        value = ini.GetValue("Discovery", "AccessCode", nullptr);
    if (!value) {
        s.code = QByteArray(DefaultAccessCode);
        return s;
    }
    const QByteArray code(value);
    if (IsValidAccessCode(code))
        s.code = code;
    else
        s.error = QStringLiteral("The access code setting (AccessCode in [Discovery] of QuilvoPSUdig.ini) "
                                 "is not 7 printable characters");
    return s;
}
