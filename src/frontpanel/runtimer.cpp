/*
 * Brings the timing channels and the curve to a given run second and words the run panel's state.
 * Refresh only reports that a restart is due; it does not reset anything itself, which is left to
 * Restart.
 */
#include "frontpanel/runtimer.h"

#include <algorithm>

SequenceRefresh LocalSequence::Refresh(qint32 runSeconds, bool counting, bool restartAtEnd)
{
    SequenceRefresh r;
    // Compared before the new second is stored; a repeated refresh within one second reaches the
    // channels as not advanced.
    const bool advanced = runSeconds != LastRunSeconds;
    LastRunSeconds = runSeconds;
    for (TimingChannel &ch : Channels)
        RefreshChannel(ch, runSeconds, advanced);
    r.blinkMask = BlinkMaskOf(Channels);
    r.curve = CurveProgressAt(Curve, runSeconds);
    r.restartDue = counting && restartAtEnd && r.curve.pastEnd;
    return r;
}

void LocalSequence::Restart()
{
    LastRunSeconds = 0;
    for (TimingChannel &ch : Channels)
        ch.Elapsed = 0;
}

void LocalSequence::TakeSettings(const LocalSequence &from)
{
    // Copied field by field, since assigning whole channels would overwrite Elapsed.
    for (int i = 0; i < ChannelCount; ++i) {
        TimingChannel &ch = Channels[i];
        const TimingChannel &f = from.Channels[i];
        ch.OnTime = f.OnTime;
        ch.OffTime = f.OffTime;
        ch.Blink = f.Blink;
        ch.Total = f.Total;
        ch.Active = f.Active;
    }
    Curve = from.Curve;
}

double BoundSetpoint(double value, double lowest, double highest)
{
    // Written as value < lowest, the test would let NaN through to std::min, which would return
    // it.
    if (!(value >= lowest))  // also not a number
        return lowest;
    return std::min(value, highest);
}

RunPanelLook RunPanelFor(bool linked, bool counting, bool curveFinished)
{
    // Stopped outranks a missing link, and a missing link outranks a finished curve.
    if (!counting)
        return {QStringLiteral("Stopped"), RunPanelColour::Default, {}};
    if (!linked)
        return {QStringLiteral("FAILED"), RunPanelColour::Failed, {}};
    if (curveFinished)
        return {QStringLiteral("Curve end"), RunPanelColour::Running, CurveFinishedText};
    return {QStringLiteral("Running"), RunPanelColour::Running, {}};
}
