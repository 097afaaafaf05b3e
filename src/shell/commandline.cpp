/*
 * Turns the program's parameters into startup options. Each lookup scans the list from its end and
 * parses one parameter at a time, so no state is kept between lookups and unknown options are
 * simply passed over. Names are compared case-sensitively.
 */
#include "shell/commandline.h"

namespace {

struct ParsedParam
{
    bool isOption = false;
    bool longForm = false;
    QString name;
    QString value;  // long form only: text after the first "="
};

// Splits one parameter: "//title=Bench" gives the name "title" and the value "Bench". With a
// single slash the "=" is not split off, so "/title=Bench" has the name "title=Bench" and matches
// no option. A lone "/" is no option.
ParsedParam parse(const QString &param)
{
    ParsedParam p;
    if (param.size() < 2 || !param.startsWith(QLatin1Char('/')))
        return p;
    p.isOption = true;
    QString rest = param.mid(1);
    if (rest.startsWith(QLatin1Char('/'))) {
        p.longForm = true;
        rest = rest.mid(1);
        const qsizetype eq = rest.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            p.value = rest.mid(eq + 1);
            rest.truncate(eq);
        }
    }
    p.name = rest;
    return p;
}

// Scanning backwards lets the last of several win: "/t A /t B" gives B. The short form takes the
// next parameter unless that starts with "/", so "/t /c" finds t with an empty value. The long
// form takes only what follows its own "=".
std::optional<OptionMatch> search(const QStringList &params, const QString &name)
{
    for (qsizetype i = params.size() - 1; i >= 0; --i) {
        const ParsedParam p = parse(params.at(i));
        if (!p.isOption || p.name != name)
            continue;
        OptionMatch m;
        m.present = true;
        if (p.longForm)
            m.value = p.value;
        else if (i + 1 < params.size() && !params.at(i + 1).startsWith(QLatin1Char('/')))
            m.value = params.at(i + 1);
        return m;
    }
    return std::nullopt;
}

// No value means no position at all, which differs from an unreadable one: "/l" gives nothing, "/l
// 12x" gives 10.
std::optional<int> position(const OptionMatch &m)
{
    if (m.value.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int v = m.value.toInt(&ok, 10);
    return ok ? v : 10;
}

} // namespace

OptionMatch FindOption(const QStringList &params, QChar letter, const QString &longName)
{
    // The letter wins wherever it stands, even without a value: "/title B /t" finds t and returns
    // an empty value.
    if (auto m = search(params, QString(letter)))
        return *m;
    if (auto m = search(params, longName))
        return *m;
    return {};
}

bool IsHelpRequest(const QStringList &params)
{
    return !params.isEmpty() && params.first().contains(QLatin1Char('?'));
}

StartupOptions ParseStartupOptions(const QStringList &params)
{
    StartupOptions o;
    o.title = FindOption(params, QLatin1Char('t'), QStringLiteral("title")).value;
    o.address = FindOption(params, QLatin1Char('a'), QStringLiteral("address")).value;
    o.port = FindOption(params, QLatin1Char('p'), QStringLiteral("port")).value;
    o.left = position(FindOption(params, QLatin1Char('l'), QStringLiteral("left")));
    o.upper = position(FindOption(params, QLatin1Char('u'), QStringLiteral("upper")));
    o.connect = FindOption(params, QLatin1Char('c'), QStringLiteral("connect")).present;
    o.noconnect = FindOption(params, QLatin1Char('n'), QStringLiteral("noconnect")).present;
    o.fast = FindOption(params, QLatin1Char('f'), QStringLiteral("fast")).present;
    return o;
}
