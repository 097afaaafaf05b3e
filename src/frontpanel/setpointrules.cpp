#include "frontpanel/setpointrules.h"

#include "frontpanel/readouts.h"
#include "frontpanel/statusdecode.h"
#include "shell/messages.h"

#include <QLocale>

#include <cmath>

double LimitSetpoint(double typed, double limit)
{
    return typed > 1.1 * limit ? limit : typed;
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
    m_rest += angleDelta;
    const int notches = m_rest / Notch;  // towards zero: a part-notch waits
    m_rest -= notches * Notch;
    return notches;
}

int SetpointToScroll(double value)
{
    return RoundHalfEven(value * 10);
}

double ScrollToSetpoint(int position)
{
    return position * 0.1;
}

QString SetpointText(double value)
{
    return QString::asprintf("%.2f", value);
}

int OutputRequestCode(bool wantOn, bool outputCheck, qint32 statRegB)
{
    if (outputCheck && wantOn)
        return CL_OUTPUT_CHECK;
    if (statRegB & RegBShortOutputBit)
        return CL_OUTPUT;
    return CL_APPLY_OUTPUT;
}
