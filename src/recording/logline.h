#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class LocalDateTimeText;

// Extremes and sums of the display updates since the previous log line.
struct LogAccumulator
{
    qint32 count = 0;
    double voltMax = -1e12;
    double voltMin = 1e12;
    double voltSum = 0;
    double ampMax = -1e12;
    double ampMin = 1e12;
    double ampSum = 0;

    void add(double volt, double amp);
    // 0 for an empty interval.
    double voltMean() const { return count != 0 ? voltSum / count : 0; }
    double ampMean() const { return count != 0 ? ampSum / count : 0; }
};

// What the header of a new log file names.
struct LogHeaderTexts
{
    QString sequenceFile;  // full name of the current sequence file
    QString title;         // the title option's value
    QString address;       // the communication window's address field
    QString idnText;
    QString pudText;
};

// The log file of a run-timer start: "yyyy-MM-dd_hh-mm-dd.txt", that is
// year, month, day, hour, minutes and the day again (not the seconds), the
// pattern existing log files follow.
QString LogFileName(const QDateTime &seqStartTime);

// The six header lines of a new log file, each ended by CR LF.
QByteArray LogHeader(const LogHeaderTexts &texts);

// One data line: date and time, TAB, maxima, means and minima of voltage
// and current ("%.2f") and the flags in lower-case hexadecimal, CR LF.
QByteArray LogDataLine(const QDateTime &now, const LogAccumulator &acc, quint32 logFlags,
                       const LocalDateTimeText &dateTime);
