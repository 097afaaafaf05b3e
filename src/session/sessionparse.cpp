/*
 * Builds the session's query and command texts and turns the supply's answers into values. Poll
 * and output-check answers are cut up by takeField, one call per field in the order of the query,
 * and numberOr and integerOr replace an unreadable field with a fallback. The functions keep no
 * state between calls: what must carry over, such as the previous pattern or resistance, is passed
 * in.
 */
#include "session/sessionparse.h"

#include "shell/psustate.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Takes the text before the first ";" and moves past it and its ";"; with
// no ";" left the field is empty and the text stays. Views, not copies: the
// poll's answer is split some ninety times a second.
QStringView takeField(QStringView &text)
{
    const qsizetype semi = text.indexOf(QLatin1Char(';'));
    if (semi < 0)
        return {};
    const QStringView field = text.first(semi);
    text = text.sliced(semi + 1);
    return field;
}

double numberOr(QStringView field, double fallback)
{
    bool ok = false;
    const double v = field.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

qint32 integerOr(QStringView field, qint32 fallback)
{
    bool ok = false;
    const qint32 v = field.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

} // namespace

QString PollQuery(bool pulsating, bool oddPhase)
{
    if (!pulsating)
        return QStringLiteral("syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;UINP:COND?");
    // The added outp command has no answer, so the fields keep the same six positions as in the
    // plain query.
    return oddPhase ? QStringLiteral("syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;outp 1;UINP:COND?")
                    : QStringLiteral("syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;outp 0;UINP:COND?");
}

bool IsOddPhase(qint64 tickMs)
{
    // Ticks 0 to 599 are even, 600 to 1199 odd, 1200 to 1799 even again.
    return (tickMs / 600) % 2 == 1;
}

int ShownPattern(int previous, bool oddPhase, bool counting, int userOutputs, int blinkMask)
{
    if (oddPhase)
        return userOutputs & 0xFF;
    // With outputs 0x0F and blink mask 0x03, the odd phase shows 0x0F and the even one 0x0C.
    if (counting)
        return userOutputs & ~blinkMask & 0xFF;
    return previous;
}

double NumberOr(const QString &field, double fallback)
{
    return numberOr(field, fallback);
}

qint32 IntegerOr(const QString &field, qint32 fallback)
{
    return integerOr(field, fallback);
}

PollFields ParsePollAnswer(const QString &answer)
{
    // The supply answers the joined query on one line, so the fields are
    // split here, not per command.
    const QString joined = answer + QLatin1Char(';');
    // The view points into joined, which must therefore live until the last field is taken. Its
    // added ";" ends the sixth field, which takeField would otherwise give as empty.
    QStringView text = joined;
    PollFields f;
    // The calls must stay in the query's order. A short answer such as "1;12.5" fills the first
    // two fields and leaves the fallbacks in the rest.
    f.WatchdogValue = integerOr(takeField(text), NO_WORD);
    f.MeasVolt = numberOr(takeField(text), NO_READING);
    f.MeasAmp = numberOr(takeField(text), NO_READING);
    f.StatRegA = integerOr(takeField(text), NO_WORD);
    f.StatRegB = integerOr(takeField(text), NO_WORD);
    f.UinpCond = integerOr(takeField(text), NO_WORD);
    return f;
}

std::optional<SetpointAnswer> ParseSetpointAnswer(const QString &answer)
{
    const QStringList fields = answer.split(QLatin1Char(';'));
    // Exactly two fields are required, so a longer answer to some other query is not read as
    // set-points.
    if (fields.size() != 2)
        return std::nullopt;
    const double volt = NumberOr(fields[0], NO_READING);
    const double amp = NumberOr(fields[1], NO_READING);
    // NO_READING doubles as the failure mark, so it must be a value that equals itself; one bad
    // field rejects both numbers.
    if (volt == NO_READING || amp == NO_READING)
        return std::nullopt;
    return SetpointAnswer{volt, amp};
}

bool IsPollAnswer(const QString &line)
{
    // Five separators make six fields, empty ones included; only the first field's content is
    // checked.
    if (line.count(QLatin1Char(';')) != 5)
        return false;
    QStringView text = line;
    bool ok = false;
    (void)takeField(text).trimmed().toInt(&ok);
    return ok;
}

int ErrorNumber(const QString &answer)
{
    const qsizetype comma = answer.indexOf(QLatin1Char(','));
    if (comma < 0)
        return 0;
    // "-5,some text" gives -5.
    return IntegerOr(answer.left(comma), 0);
}

QString CatalogFromAnswer(const QString &answerWithSemicolon)
{
    if (answerWithSemicolon.startsWith(QLatin1String(";;")))
        return {};
    QString catalog = answerWithSemicolon;
    // Twice, because one pass leaves ";" from an odd run of three.
    catalog.replace(QLatin1String(";;"), QLatin1String(";"));
    catalog.replace(QLatin1String(";;"), QLatin1String(";"));
    catalog.replace(QLatin1String(";"), QLatin1String("\r\n"));
    // A lone ";" has become CR LF, two characters, and counts as empty; the shortest catalogue is
    // one character plus CR LF. "A;B;;" ends as two lines, each with its CR LF.
    if (catalog.size() < 3)
        return {};
    return catalog;
}

SeqAnswer ParseSeqAnswer(const QString &answer)
{
    SeqAnswer a;
    a.stateText = answer;
    const qsizetype comma = answer.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        a.hasStep = true;
        // For "RUN,3" the step is 3, and removing from the comma on leaves "RUN" to compare. A
        // step that is not a number reads as 0 with hasStep still true.
        a.step = IntegerOr(answer.mid(comma + 1, 10), 0);
        a.stateText.remove(comma, 10);
    }
    if (a.stateText == QLatin1String("STOP"))
        a.state = SEQ_STOP;
    else if (a.stateText == QLatin1String("PAUSE"))
        a.state = SEQ_PAUSE;
    else if (a.stateText == QLatin1String("RUN"))
        a.state = SEQ_RUN;
    return a;
}

double CorrectedMaxPow(double product)
{
    // Compared exactly, so only these very products are replaced; a product even slightly off
    // passes through unchanged.
    if (product == 3200 || product == 3120)
        return 1500;
    if (product == 1680 || product == 1600)
        return 800;
    return product;
}

QString OutputCheckCommand(double setVolt, double setAmp)
{
    return QString::asprintf("sour:volt %.3f;sour:curr %.3f;output 1", setVolt, setAmp);
}

double CheckSetpoint(double value, double maximum)
{
    if (!(value > 0))  // also not a number
        return 0;
    // With a maximum of 32, a value of 40 becomes 32; a negative maximum counts as 0, so the
    // result is never below 0.
    return std::min(value, std::max(maximum, 0.0));
}

OutputCheckResult EvaluateOutputCheck(const QString &answer, double previousResistance, const OutputCheckLimits &limits)
{
    OutputCheckResult r;
    const QString joined = answer + QLatin1Char(';');
    QStringView text = joined;
    r.volt = numberOr(takeField(text), NO_READING);
    r.amp = numberOr(takeField(text), NO_READING);
    r.power = r.volt * r.amp;
    // A power other than 0 means the current is not 0 either, so the division below has a valid
    // divisor. "20;2" gives 40 W and 10 ohms.
    const bool resistanceFound = r.power != 0;
    r.resistance = resistanceFound ? r.volt / r.amp : previousResistance;
    r.line = QString::asprintf("Output_check>  Volt: %.2f    Curr: %.2f    Pow: %.2f    Res: %.2f    ", r.volt, r.amp,
                               r.power, r.resistance);
    QStringList failed;
    const auto test = [&r, &failed](const CheckWindow &w, double value, const char *mark, const char *name,
                                    const char *unit, bool found = true) {
        // Written as a negated pass, so a value that is not a number fails as well. A disabled
        // window adds neither a failure nor a mark.
        if (w.enabled && !(found && value > w.min && value < w.max)) {
            ++r.failures;
            r.line += QLatin1String(mark);
            const QString u = QString::fromUtf8(unit);
            const QString measured = found ? QString::asprintf("%.2f ", value) + u
                                           : QStringLiteral("not measured (no current)");
            failed << QString::fromUtf8(name) + QLatin1Char(' ') + measured
                          + QString::asprintf(", limits %.2f to %.2f ", w.min, w.max) + u;
        }
    };
    // Only the resistance can be missing, so it alone passes found. The order of these calls sets
    // the order of the marks and of the named failures.
    test(limits.res, r.resistance, " RES-limit! ", "Resistance", "Ω", resistanceFound);
    test(limits.pow, r.power, " POW-limit! ", "Power", "W");
    test(limits.volt, r.volt, " Volt-limit! ", "Voltage", "V");
    test(limits.amp, r.amp, " Amp-limit! ", "Current", "A");
    r.failed = failed.join(QLatin1String("; "));
    return r;
}

QString SetClockCommand(int year, int month, int day, int hour, int minute, int second)
{
    // Only the year is padded, to four digits: 7 March 2024, 09:05:00 gives "syst:date
    // 2024,3,7;syst:time 9,5,0".
    return QString::asprintf("syst:date %04d,%d,%d;syst:time %d,%d,%d", year, month, day, hour, minute, second);
}
