#include "frontpanel/setpointrules.h"

#include "frontpanel/readouts.h"
#include "frontpanel/statusdecode.h"
#include "shell/messages.h"

#include <QLocale>

double LimitSetpoint(double typed, double limit)
{
    return typed > 1.1 * limit ? limit : typed;
}

std::optional<double> ParseSetpoint(const QString &text)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return v;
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
