#include "recording/measurementfile.h"

#include "recording/localdatetimetext.h"
#include "recording/sample.h"
#include "shell/plainline.h"

QString MeasurementFileName(const QDateTime &startTime)
{
    return startTime.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss_zzz")) + QLatin1String(".txt");
}

QByteArray MeasurementHeader(const QString &caption, const QString &idnText, const QString &pudText)
{
    // The caption holds the command line's title, the others the supply's text.
    return "# Title: \t" + PlainLine(caption).toUtf8() + "\r\n"
           "# PSU IDN: \t" + PlainLine(idnText).toUtf8() + "\r\n"
           "# PSU PUD: \t" + PlainLine(pudText).toUtf8() + "\r\n"
           "# date time\tVoltage V\tCurrent A\tFlag DEC\r\n";
}

QByteArray MeasurementLine(const Sample &s, const LocalDateTimeText &dateTime)
{
    // QString::asprintf formats numbers the C way whatever locale the
    // process runs in, so the decimal separator is always ".".
    return (dateTime(s.timeMs) + QString::asprintf("\t%.3f\t%.3f\t%u\r\n", s.volt, s.amp, unsigned(s.flags)))
        .toUtf8();
}
