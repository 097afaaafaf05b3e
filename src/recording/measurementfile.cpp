#include "recording/measurementfile.h"

#include "recording/localdatetimetext.h"
#include "recording/sample.h"

QString MeasurementFileName(const QDateTime &startTime)
{
    return startTime.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss_zzz")) + QLatin1String(".txt");
}

QByteArray MeasurementHeader(const QString &caption, const QString &idnText, const QString &pudText)
{
    return "# Title: \t" + caption.toUtf8() + "\r\n"
           "# PSU IDN: \t" + idnText.toUtf8() + "\r\n"
           "# PSU PUD: \t" + pudText.toUtf8() + "\r\n"
           "# date time\tVoltage V\tCurrent A\tFlag DEC\r\n";
}

QByteArray MeasurementLine(const Sample &s, const LocalDateTimeText &dateTime)
{
    // QString::asprintf formats numbers the C way whatever locale the
    // process runs in, so the decimal separator is always ".".
    return (dateTime(s.timeMs) + QString::asprintf("\t%.3f\t%.3f\t%u\r\n", s.volt, s.amp, unsigned(s.flags)))
        .toUtf8();
}
