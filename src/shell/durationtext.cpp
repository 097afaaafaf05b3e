/*
 * Turns typed durations into seconds and seconds back into text, and formats and filters typed
 * numbers. Parsing works in two passes: the text is first reduced to digits and marked unit
 * tokens, then the tokens are consumed from the left and summed. Both formatters share one split
 * into units. Nothing is kept between calls.
 */
#include "shell/durationtext.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Cannot collide with a result: a typed minus sign is dropped with the other ignored characters,
// so a valid total is never negative.
constexpr qint32 Malformed = -3;

qint64 unitFactor(QChar letter)
{
    switch (letter.unicode()) {
    case 'W': return 604800;
    case 'D': return 86400;
    case 'H': return 3600;
    case 'M': return 60;
    default: return 1;  // 'S'
    }
}

// A run of decimal digits within the 32-bit signed range; nothing otherwise.
std::optional<qint64> readNumber(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // The limit is tested after each digit, so a very long run of digits stops early and
        // cannot overflow the 64-bit value.
        value = value * 10 + (c.unicode() - '0');
        if (value > std::numeric_limits<qint32>::max())
            return std::nullopt;
    }
    return value;
}

} // namespace

char NumKeyFilter(char key)
{
    switch (key) {
    case 8:
    case '-':
    case 'E':
    case 'e':
        return key;
    case ',':
    case '.':
        return '.';
    default:
        return (key >= '0' && key <= '9') ? key : 0;
    }
}

qint32 DurationToSeconds(const QString &text)
{
    // Reduce to digits and unit tokens "!X*".
    QString work;
    work.reserve(text.size() * 3);
    for (QChar c : text) {
        // Characters outside Latin-1 become 0 here and are dropped like spaces.
        char ch = c.toLatin1();
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        if (ch >= '0' && ch <= '9')
            work += QLatin1Char(ch);
        else if (ch == 'W' || ch == 'D' || ch == 'H' || ch == 'M' || ch == 'S')
            {
            work += QLatin1Char('!');
            work += QLatin1Char(ch);
            work += QLatin1Char('*');
        }
    }

    // No unit letter was typed. Ignored characters leave no gap, so "5 30" is read as 530.
    if (auto bare = readNumber(work))
        return static_cast<qint32>(*bare);

    // The total is kept in 64 bits so a sum past the 32-bit range is caught
    // instead of wrapping.
    qint64 total = 0;
    // '2h25m' arrives as "2!H*25!M*": the first pass takes "2!H*" for 7200, the second "25!M*" for
    // 1500, which makes 8700. Empty text has no star and ends as Malformed in the first pass.
    QStringView rest(work);
    do {
        const qsizetype star = rest.indexOf(QLatin1Char('*'));
        const QStringView piece = star < 0 ? QStringView() : rest.left(star + 1);
        const qsizetype bang = piece.indexOf(QLatin1Char('!'));
        const auto count = bang < 0 ? std::nullopt : readNumber(piece.left(bang));
        if (!count)
            return Malformed;
        total += *count * unitFactor(piece.at(bang + 1));
        if (total > std::numeric_limits<qint32>::max())
            return Malformed;
        rest = rest.mid(piece.size());
    } while (rest.size() >= 3);

    // One or two digits left after the last unit count as seconds, so "5m30" gives 330.
    if (auto tail = readNumber(rest))
        total += *tail;
    if (total > std::numeric_limits<qint32>::max())
        return Malformed;
    return static_cast<qint32>(total);
}

namespace {

struct Parts
{
    qint32 w, d, h, m, s;
};

Parts split(qint32 v)
{
    // Each remainder drops the larger units before the division: 615600 gives 1 week, 0 days, 3
    // hours.
    return {v / 604800, (v % 604800) / 86400, (v % 86400) / 3600, (v % 3600) / 60, v % 60};
}

} // namespace

QString SecondsToDuration(qint32 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("0s");
    const Parts p = split(seconds);
    // Smaller units are cut off, not rounded, so reading the text back can give fewer seconds.
    if (p.w >= 1)
        return QStringLiteral("%1w %2d %3h").arg(p.w).arg(p.d).arg(p.h);
    if (p.d >= 1)
        return QStringLiteral("%1d %2h").arg(p.d).arg(p.h);
    if (p.h >= 1)
        return QStringLiteral("%1h %2m").arg(p.h).arg(p.m);
    return QStringLiteral("%1m %2s").arg(p.m).arg(p.s);
}

QString SecondsToDurationFixed(qint32 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("0s");
    const Parts p = split(seconds);
    // Two is a minimum width: from 100 weeks on, the text grows longer.
    return QString::asprintf("%2dw%2dd%2dh%2dm%2ds", p.w, p.d, p.h, p.m, p.s);
}

QString MilliText(double value)
{
    // Rounding first hides binary noise: 1.234 becomes 1234, remainder 4, three decimals; 1.5
    // becomes 1500, two.
    const double milli = std::round(value * 1000.0);
    const bool thousandth = std::isfinite(milli) && std::fmod(milli, 10.0) != 0.0;
    return QString::asprintf(thousandth ? "%.3f" : "%.2f", value);
}
