#pragma once

#include "frontpanel/curvetable.h"
#include "frontpanel/timingchannels.h"

// The local sequence the run timer drives: the timing channels and the U/I
// curve, and what one refresh at a run second works out from them.

struct SequenceRefresh
{
    qint32 blinkMask = 0;
    CurveProgress curve;
    // The curve has run to its end and is to start again.
    bool restartDue = false;
};

class LocalSequence
{
public:
    TimingChannels Channels{};
    CurveTable Curve;
    qint32 LastRunSeconds = 0;

    // Recomputes every channel and the curve at the run second. A restart
    // is due only while counting, with restart at end wanted, for a curve
    // longer than 0 s whose end the run time has reached.
    SequenceRefresh Refresh(qint32 runSeconds, bool counting, bool restartAtEnd);

    // Run time and every channel's elapsed time back to 0.
    void Restart();

    // Takes what a sequence file holds (channel settings, the curve) from
    // another sequence; the run state (elapsed times) stays.
    void TakeSettings(const LocalSequence &from);
};

// A curve value as a set-point: within [lowest, highest] (the set-point
// scroll bars' range), so a value beyond the supply's limits never reaches it.
double BoundSetpoint(double value, double lowest, double highest);

// The run-timer panel below the chart.
enum class RunPanelColour { Default, Running, Failed };
struct RunPanelLook
{
    QString text;
    RunPanelColour colour = RunPanelColour::Default;
    // Said beside the run time in the status bar (the panel is too narrow).
    QString note;
    bool operator==(const RunPanelLook &) const = default;
};

// "Running" while the run timer counts, "FAILED" when it counts without a
// session, "Stopped" otherwise. A curve past its end without a restart
// holds its last set-points: "Curve end", with the note saying so.
RunPanelLook RunPanelFor(bool linked, bool counting, bool curveFinished);
inline const QString CurveFinishedText = QStringLiteral("curve finished, last set-points held");
