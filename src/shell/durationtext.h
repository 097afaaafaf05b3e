#pragma once

#include <QString>

// Typed key for a numeric field: digits, '-', 'E'/'e' and backspace pass;
// ',' and '.' become '.'; anything else becomes 0 (the key is swallowed).
char NumKeyFilter(char key);

// '2h25m' -> 8700, '5m 30s' -> 330, '300' -> 300. Units W D H M S in any
// order and case; other characters are ignored. Malformed text, or a total
// beyond the 32-bit range, gives -3.
qint32 DurationToSeconds(const QString &text);

// Two or three largest units: '1w 0d 3h', '1d 2h', '2h 25m', '5m 30s';
// "0s" for 0 or less.
QString SecondsToDuration(qint32 seconds);

// Every unit, two characters each: ' 0w 0d 2h25m 0s'; "0s" for 0 or less.
QString SecondsToDurationFixed(qint32 seconds);

// A value the configuration keeps in milli-units, for an edit or a table
// cell: two decimals ("1.50"), three when the value has a thousandth of its
// own ("1.234"), so what is shown and read back is what was loaded.
QString MilliText(double value);
