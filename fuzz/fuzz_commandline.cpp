// The command line ("/a 127.0.0.1 /p 8462 //title=Bench /c").
// Input: the parameters, separated by NUL bytes as in argv.

#include "fuzzsupport.h"

#include "session/requestbuilders.h"
#include "shell/commandline.h"

namespace {

// An option's value is a whole parameter or the text after a long option's "=".
bool takenFrom(const QString &value, const QStringList &params)
{
    if (value.isEmpty())
        return true;
    for (const QString &p : params)
        if (p == value || (p.startsWith(QLatin1String("//")) && p.endsWith(QLatin1Char('=') + value)))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList params;
    for (const QByteArray &arg : FuzzBytes(data, size).split('\0'))
        params << QString::fromLocal8Bit(arg);

    FUZZ_CHECK(IsHelpRequest(params) == params.first().contains(QLatin1Char('?')));
    const StartupOptions o = ParseStartupOptions(params);
    FUZZ_CHECK(takenFrom(o.title, params));
    FUZZ_CHECK(takenFrom(o.address, params));
    FUZZ_CHECK(takenFrom(o.port, params));
    bool ok = false;
    const int port = PortFromText(o.port, ok);
    FUZZ_CHECK(port >= 1 && port <= 65535);
    // Nothing without a "/" parameter.
    bool anyOption = false;
    for (const QString &p : params)
        anyOption = anyOption || (p.size() >= 2 && p.startsWith(QLatin1Char('/')));
    if (!anyOption)
        FUZZ_CHECK(o.title.isEmpty() && o.address.isEmpty() && !o.left && !o.upper && !o.connect && !o.fast);
    return 0;
}
