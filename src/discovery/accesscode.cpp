#include "discovery/accesscode.h"

#include "discovery/discoveryprotocol.h"
#include "shell/helpers.h"
#include "shell/inidocument.h"

AccessCodeSetting ReadAccessCode()
{
    return ReadAccessCodeFrom(SettingsDir() + QStringLiteral("QuilvoPSUdig.ini"));
}

AccessCodeSetting ReadAccessCodeFrom(const QString &iniPath)
{
    AccessCodeSetting s;
    // Read exactly as the rest of the configuration file is read, so both
    // agree on what the file says.
    IniDocument ini;
    std::optional<QString> value;
    if (ini.load(iniPath) == IniDocument::LoadResult::Loaded)
        value = ini.value(QStringLiteral("Discovery"), QStringLiteral("AccessCode"));
    if (!value) {
        s.code = QByteArray(DefaultAccessCode);
        return s;
    }
    const QByteArray code = value->toUtf8();
    if (IsValidAccessCode(code))
        s.code = code;
    else
        s.error = QStringLiteral("The access code setting (AccessCode in [Discovery] of QuilvoPSUdig.ini) "
                                 "is not 7 printable characters");
    return s;
}
