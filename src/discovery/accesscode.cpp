#include "discovery/accesscode.h"

#include "discovery/discoveryprotocol.h"
#include "shell/helpers.h"
#include "shell/inidocument.h"

#include <QDir>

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
    const IniDocument::LoadResult loaded = ini.load(iniPath);
    if (loaded == IniDocument::LoadResult::Loaded) {
        value = ini.value(QStringLiteral("Discovery"), QStringLiteral("AccessCode"));
    } else if (loaded != IniDocument::LoadResult::Missing) {
        // The file may hold a code of its own: the default would be a guess.
        s.error = QStringLiteral("The access code cannot be read: %1 (%2)")
                      .arg(QDir::toNativeSeparators(iniPath), IniDocument::describe(loaded));
        return s;
    }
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
