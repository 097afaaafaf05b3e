/*
 * Reduces the display updates of an interval to one line of text, and supplies the name and header
 * of the file it goes into. LogAccumulator keeps a count, sums and extremes, not the single
 * updates. LogDataLine only reads them; starting the next interval with a new accumulator is left
 * to the caller.
 */
#include "recording/logline.h"

#include "recording/localdatetimetext.h"
#include "shell/plainline.h"

void LogAccumulator::add(double volt, double amp)
{
    ++count;
    // The extremes start at -1e12 and 1e12, so the first update sets both; the two tests must
    // therefore stay independent, without an else. 5 V, then 7 V gives maximum 7, minimum 5 and
    // sum 12, hence mean 6.
    if (volt > voltMax)
        voltMax = volt;
    if (volt < voltMin)
        voltMin = volt;
    voltSum += volt;
    if (amp > ampMax)
        ampMax = amp;
    if (amp < ampMin)
        ampMin = amp;
    ampSum += amp;
}

QString LogFileName(const QDateTime &seqStartTime)
{
    // Case matters in Qt's patterns: MM is the month, mm the minutes.
    return seqStartTime.toString(QStringLiteral("yyyy-MM-dd_hh-mm-dd")) + QLatin1String(".txt");
}

QByteArray LogHeader(const LogHeaderTexts &texts)
{
    // Every field comes from outside: a file name, the command line, a typed
    // address, the supply's answers.
    return "# File: \t" + PlainLine(texts.sequenceFile).toUtf8() + "\r\n"
           "# Title: \t" + PlainLine(texts.title).toUtf8() + "\r\n"
           "# IP Address: \t" + PlainLine(texts.address).toUtf8() + "\r\n"
           "# PSU IDN: \t" + PlainLine(texts.idnText).toUtf8() + "\r\n"
           "# PSU PUD: \t" + PlainLine(texts.pudText).toUtf8() + "\r\n"
           "# date time\tmax V\tmean V\tmin V\tmax A\tmean A\tmin A\tflag\r\n";
}

// Flags of 0x30000 end the line as 30000, without a prefix.
QByteArray LogDataLine(const QDateTime &now, const LogAccumulator &acc, quint32 logFlags,
                       const LocalDateTimeText &dateTime)
{
    // QString::asprintf keeps "." as the decimal separator in every locale.
    return (dateTime(now)
            + QString::asprintf("\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%x\r\n", acc.voltMax, acc.voltMean(),
                                acc.voltMin, acc.ampMax, acc.ampMean(), acc.ampMin, unsigned(logFlags)))
        .toUtf8();
}
