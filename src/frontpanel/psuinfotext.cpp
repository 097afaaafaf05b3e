#include "frontpanel/psuinfotext.h"

#include "shell/helptexts.h"

QString PsuInfoText(const PsuInfo &info)
{
    return QStringLiteral("PSU\n\n") + info.idn + QStringLiteral("\n\n") + info.pud + QStringLiteral("\n\n")
           + QString::asprintf("Max. Voltage:  %8.2f V\nMax. Current:  %8.2f A", info.maxVolt, info.maxAmp)
           + QLatin1Char('\n') + QString::asprintf("Max. Power:   %9.2f W", info.maxPow)
           + QStringLiteral("\n\nIP Address: ") + info.host;
}

QString InfoClipboardText(const QString &infoText)
{
    QString text = infoText;
    // One pass would leave a blank line where an empty field stood between
    // two blank lines, so runs of line feeds are collapsed until none is left.
    while (text.contains(QStringLiteral("\n\n")))
        text.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

QString MeasuredTitle(double volt, double amp)
{
    return QString::asprintf("Orvane %0.1fV %0.1fA", volt, amp);
}

QString PlainTitle(const QString &userTitle)
{
    if (!userTitle.isEmpty())
        return QStringLiteral("Orvane - ") + userTitle;
    return QString::fromLatin1(ApplicationTitle);
}
