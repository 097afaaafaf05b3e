#include "frontpanel/readouts.h"

#include "shell/helpers.h"

#include <algorithm>
#include <climits>
#include <cmath>

int RoundHalfEven(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= double(INT_MAX))
        return INT_MAX;
    if (x <= double(INT_MIN))
        return INT_MIN;
    const double lower = std::floor(x);
    const double fraction = x - lower;
    double r = lower;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0))
        r = lower + 1.0;
    return int(r);
}

double FilterCurrent(double filtered, double measured, bool filterOn, double weight)
{
    if (!filterOn)
        return measured;
    return (1.0 - weight) * filtered + weight * measured;
}

double ComputePower(double volt, double amp)
{
    return amp * volt;
}

double ComputeResistance(double volt, double amp, double power, bool outputOn)
{
    double r = std::fabs(power) > 0.8 ? std::fabs(volt / amp) : 0.0;
    // A supply that sinks current (negative) keeps its resistance with the
    // output off; anything else reads as no load.
    if (!outputOn && amp > -0.5)
        r = 0.0;
    return r;
}

bool ResistanceValid(double resistance, double power)
{
    return resistance > 0.0001 && std::fabs(power) > 0.8;
}

QString VoltReadoutText(double volt)
{
    return FormatAdaptive(volt) + QLatin1Char('V');
}

QString AmpReadoutText(double amp)
{
    return FormatAdaptive(amp) + QLatin1Char('A');
}

QString PowerReadoutText(double power)
{
    if (std::fabs(power) > 3999)
        return QString::asprintf("%6.2f", power * 0.001) + QStringLiteral("kW");
    return FormatAdaptive(power) + QLatin1Char('W');
}

QString ResistanceReadoutText(double shown, double now)
{
    if (now > 3999)
        return QString::asprintf("%6.2f", shown * 0.001) + QStringLiteral("kΩ");
    return FormatAdaptive(shown) + QStringLiteral("Ω");
}

QString ResistanceHintText(double shown)
{
    return QString::asprintf("%.6f", shown) + QStringLiteral(" Ω");
}

namespace {

// Width of a bar for a positive share of the limit. A reading beyond the
// limit (or before the limit is known) fills the bar instead of running out
// of its panel.
int barWidth(double value, double maxValue)
{
    const double ratio = value / maxValue;
    if (!std::isfinite(ratio))
        return BarFullWidth;
    // The share is capped first: RoundHalfEven saturates at INT_MAX, and one
    // more would overflow.
    const int w = RoundHalfEven(std::min(ratio, 1.0) * 207) + 1;
    return qBound(0, w, BarFullWidth);
}

} // namespace

BarGeometry VoltageBar(double volt, double maxVolt)
{
    if (volt == 0)
        return {BarLeft, 0};
    return {BarLeft, barWidth(volt, maxVolt)};
}

BarGeometry SignedLoadBar(double value, double maxValue)
{
    if (value > 0)
        return {BarLeft, barWidth(value, maxValue)};
    if (value < 0) {
        const int w = barWidth(-value, maxValue);
        return {BarLeft + BarFullWidth + 1 - w, w};
    }
    // A bar left standing at zero current would read as current still flowing.
    return {BarLeft, 0};
}
