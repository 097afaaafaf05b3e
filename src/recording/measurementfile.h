#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class LocalDateTimeText;
struct Sample;

// The file of one program run: the start time as "yyyy-MM-dd_hh-mm-ss_zzz.txt".
QString MeasurementFileName(const QDateTime &startTime);

// The four header lines of a new measurement file, each ended by CR LF.
QByteArray MeasurementHeader(const QString &caption, const QString &idnText, const QString &pudText);

// One data line: date and time, TAB, then "%.3f\t%.3f\t%u" of volt, amp and
// flags, CR LF.
QByteArray MeasurementLine(const Sample &s, const LocalDateTimeText &dateTime);
