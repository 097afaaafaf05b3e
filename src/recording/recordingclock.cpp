/*
 * Pairs TickMs with Qt's local time, read afresh each call.
 */
#include "recording/recordingclock.h"

#include "shell/helpers.h"

RecordingClock RecordingClock::System()
{
    return {TickMs, [] { return QDateTime::currentDateTime(); }};
}
