#pragma once

#include <QDateTime>
#include <functional>

// The two clocks recording reads. The program uses the system's; tests put
// in their own so that hold-offs and intervals need no waiting.
struct RecordingClock
{
    std::function<qint64()> tickMs;  // monotonic milliseconds, as TickMs
    std::function<QDateTime()> now;  // local date and time

    static RecordingClock System();
};
