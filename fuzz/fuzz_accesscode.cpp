// The discovery access code, read from "AccessCode" in "[Discovery]" of the
// configuration file. Input: the file's bytes.

#include "fuzzsupport.h"

#include "discovery/accesscode.h"
#include "discovery/discoveryprotocol.h"
#include "shell/inidocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const QString path = FuzzFile(QStringLiteral("QuilvoPSUdig.ini"), bytes);
    const AccessCodeSetting s = ReadAccessCodeFrom(path);

    // Either a usable code or a reason, never both; the reason never shows it.
    FUZZ_CHECK(s.code.isEmpty() != s.error.isEmpty());
    if (!s.code.isEmpty())
        FUZZ_CHECK(IsValidAccessCode(s.code));
    else
        FUZZ_CHECK(!s.error.contains(QLatin1String("AccessCode=")));

    // The same file read the way the configuration is read names the same
    // code: a key the configuration finds is never ignored here.
    IniDocument ini;
    if (ini.load(path) == IniDocument::LoadResult::Loaded) {
        const QString unset = QStringLiteral("\x01");
        const QString text = ini.text(QStringLiteral("Discovery"), QStringLiteral("AccessCode"), unset);
        const QByteArray configured = text.toUtf8();
        if (text == unset)  // missing or empty
            FUZZ_CHECK(s.code == DefaultAccessCode || s.code.isEmpty());
        else if (IsValidAccessCode(configured))
            FUZZ_CHECK(s.code == configured);
        else
            FUZZ_CHECK(s.code.isEmpty());
    } else {
        // A file there that cannot be read never gives the default code.
        FUZZ_CHECK(s.code.isEmpty() && s.error.contains(path));
    }

    // The datagram that carries it shows it as "**" in every dump.
    if (!s.code.isEmpty()) {
        const MacAddress mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        const QByteArray datagram = DhcpModeDatagram(mac, true, s.code);
        FUZZ_CHECK(datagram.size() == 1 + MacLength + 1 + AccessCodeLength);
        FUZZ_CHECK(ConfigHexDump(datagram).count(QLatin1String("** ")) == AccessCodeLength);
    }
    return 0;
}
