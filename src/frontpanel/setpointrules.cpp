/*
 * Converts set-points between text, value and scroll-bar position, and decides which values and
 * which output request may go to the supply. ParseSetpoint bounds only the magnitude, so its
 * result still needs CheckSetpoint, which knows the supply's maximum.
 */
#include "frontpanel/setpointrules.h"

#include "frontpanel/readouts.h"
#include "frontpanel/statusdecode.h"
#include "shell/messages.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// A number as the operator would write it: no trailing zeros.
QString PlainNumber(double v)
{
    QString t = QString::number(v, 'f', 3);
    // Three decimals put a point in the text, which stops the loop before the whole digits:
    // "10.000" becomes "10." and then "10".
    while (t.endsWith(QLatin1Char('0')))
        t.chop(1);
    if (t.endsWith(QLatin1Char('.')))
        t.chop(1);
    // A tiny negative such as -0.0001 prints as "-0.000" and is stripped to "-0".
    return t == QStringLiteral("-0") ? QStringLiteral("0") : t;
}

} // namespace

SetpointVerdict CheckSetpoint(double typed, double maximum, SetpointKind kind)
{
    // The command carries three decimals; the value kept is the one sent.
    double sent = std::round(typed * 1000) / 1000;
    if (sent == 0)
        sent = 0;  // no "-0.00"
    const bool volt = kind == SetpointKind::Voltage;
    const QString unit = volt ? QStringLiteral("V") : QStringLiteral("A");
    // The rounded value is tested: with a maximum of 30, 30.0004 is taken as 30, while 30.0006
    // becomes 30.001 and is refused. NaN fails both comparisons and is refused as well.
    if (sent >= 0 && sent <= std::max(maximum, 0.0))
        return {sent, {}};
    const QString what =
        QStringLiteral("%1 %2 %3 refused: ").arg(volt ? QStringLiteral("Voltage") : QStringLiteral("Current"),
                                                 PlainNumber(typed), unit);
    if (maximum <= 0)
        return {std::nullopt, what + QStringLiteral("the supply's maximum is known once it is connected")};
    return {std::nullopt, what + QStringLiteral("the supply takes 0 to %1 %2").arg(PlainNumber(maximum), unit)};
}

std::optional<double> ParseSetpoint(const QString &text)
{
    // A pasted "1,000" would otherwise read as a thousand.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > SetpointMagnitudeMax)
        return std::nullopt;
    return v;
}

int WheelNotches::add(int angleDelta)
{
    // Three events of 50 return 0, 0 and 1 and leave 30 over. The rest keeps its sign, so turning
    // back uses it up first.
    m_rest += angleDelta;
    const int notches = m_rest / Notch;  // towards zero: a part-notch waits
    m_rest -= notches * Notch;
    return notches;
}

int SetpointToScroll(double value)
{
    // Only tenths survive: 12.34 goes to position 123, which ScrollToSetpoint turns into 12.3.
    return RoundHalfEven(value * 10);
}

double ScrollToSetpoint(int position)
{
    return position * 0.1;
}

QString SetpointText(double value)
{
    // Rounded to a whole number first, so binary fractions do not disturb the remainder: 1.25
    // gives 1250 and two decimals, 1.255 gives 1255 and three.
    const double thousandths = std::round(value * 1000);
    return QString::asprintf(std::fmod(thousandths, 10) != 0 ? "%.3f" : "%.2f", value);
}

int OutputRequestCode(bool wantOn, bool outputCheck, qint32 statRegB)
{
    if (outputCheck && wantOn)
        return CL_OUTPUT_CHECK;
    if (statRegB & RegBShortOutputBit)
        return CL_OUTPUT;
    return CL_APPLY_OUTPUT;
}
