#pragma once

#include "frontpanel/measurementstats.h"
#include "frontpanel/readouts.h"
#include "frontpanel/statusdecode.h"

#include <QString>

#include <optional>

struct LiveBlock;

struct DisplayLimits
{
    double maxVolt = 0;
    double maxAmp = 0;
    double maxPow = 0;
};

// Everything one display update shows, worked out from one copy of the live
// block. The window only puts it on its controls.
struct DisplayFrame
{
    double volt = 0;        // V
    double amp = 0;         // I, after the filter
    double power = 0;       // P
    double resistance = 0;  // R of this update (0 when none)
    bool resistanceValid = false;

    bool readouts = false;  // the texts below are filled
    QString voltText, ampText, powText, resText, resHint;

    BarGeometry voltBar, ampBar, powBar;

    StatusLook look;
    // The resistance readout's font colour and, when an alarm or a supply
    // error replaces its value, the text that stands there instead.
    quint32 resColour = ReadoutColour;
    std::optional<QString> resOverride;
    QString statusLine;
    OutputIndication indication = OutputIndication::Unchanged;
};

// The state the display update carries from one update to the next, and the
// update's arithmetic: current filter, power, resistance, statistics sample,
// bars, status decoding and output indication.
class DisplayModel
{
public:
    double FilteredAmp = 0;
    qint32 LastRegA = 0;
    bool OutputShownOn = false;
    qint32 PsuError = 0;  // last number reported with FP_PSU_ERROR
    MeasurementStatistics Stats;

    // nullopt when the live block holds an unreadable voltage or current:
    // nothing at all changes then.
    std::optional<DisplayFrame> Update(const LiveBlock &live, const DisplayLimits &limits, bool filterOn,
                                       double filterWeight, bool showReadouts);

    // While no session polls, the indication shows neither on nor off; the
    // first update of the next session shows the supply's state, whatever
    // the indication showed before.
    void ForgetOutputIndication();
};

// A readout while no session polls the supply: no number that could be
// taken for a reading.
QString NotLiveReadoutText(const QString &unit);
