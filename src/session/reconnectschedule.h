#pragma once

#include <QString>

// When and how the communication window tries to get a lost link back.
// Widget-free, so the schedule and its texts are tested alone.

// Wait before try number `tryNumber` (counted from 1): 1, 2, 4, 8 and 16 s,
// then every 30 s for as long as the tries go on.
int ReconnectDelayMs(int tryNumber);

// "Link lost: <error>"; the error as the session reported it, tabs as blanks.
QString LinkLostText(const QString &error);
// "Reconnect try 3 in 4 s"
QString NextTryText(int tryNumber, int delayMs);
// "Reconnect try 3: 127.0.0.1:8462"
QString TryText(int tryNumber, const QString &host, int port);
// "Link restored after 12.3 s (try 4)": how long the link was down.
QString LinkRestoredText(qint64 downMs, int tryNumber);

// A duration for the log: whole milliseconds below 10 s, seconds with one
// decimal above ("850 ms", "12.3 s").
QString ShortDurationText(qint64 ms);
