/*
 * Works out everything one display update shows from a single live block. The filtered current
 * comes first, because power, resistance, statistics, texts and bars all build on it. FilteredAmp,
 * Stats and the output indication carry over between calls, so Update should run once per reading;
 * a repeat would filter and sample the same values again.
 */
#include "frontpanel/displaymodel.h"

#include "shell/psustate.h"

#include <limits>

std::optional<DisplayFrame> DisplayModel::Update(const LiveBlock &live, const DisplayLimits &limits, bool filterOn,
                                                 double filterWeight, bool showReadouts)
{
    // Leaves before the filter or the statistics are touched.
    if (live.MeasVolt == NO_READING || live.MeasAmp == NO_READING)
        return std::nullopt;

    DisplayFrame f;
    f.look = DecodeStatus(live.StatRegA, live.StatRegB);
    f.volt = live.MeasVolt;
    FilteredAmp = FilterCurrent(FilteredAmp, live.MeasAmp, filterOn, filterWeight);
    f.amp = FilteredAmp;
    f.power = ComputePower(f.volt, f.amp);
    f.resistance = ComputeResistance(f.volt, f.amp, f.power, f.look.outputOn);
    // With the output off the readout shows the mean resistance measured so far.
    if (!f.look.outputOn && Stats.SampleCount >= 1)
        Stats.ResistanceShown = Stats.ResistanceMean();

    // The sample is taken after the mean above, which therefore rests on earlier samples.
    f.resistanceValid = Stats.AccumulateSample(f.volt, f.amp, f.power, f.resistance);
    f.resColour = f.resistanceValid ? ReadoutColour : InvalidResistanceColour;

    // Only the texts depend on this; filter, statistics and bars keep up while the readouts are
    // not refreshed.
    if (showReadouts) {
        f.readouts = true;
        f.voltText = VoltReadoutText(f.volt);
        f.ampText = AmpReadoutText(f.amp);
        f.powText = PowerReadoutText(f.power);
        f.resText = ResistanceReadoutText(Stats.ResistanceShown, f.resistance);
        f.resHint = ResistanceHintText(Stats.ResistanceShown);
    }

    f.voltBar = VoltageBar(f.volt, limits.maxVolt);
    f.ampBar = SignedLoadBar(f.amp, limits.maxAmp);
    f.powBar = SignedLoadBar(f.power, limits.maxPow);

    if (!f.look.alarmText.isEmpty()) {
        f.resColour = AlarmColour;
        f.resOverride = f.look.alarmText;
    }
    // Comes last so that a supply error replaces an alarm's text and colour.
    if (PsuError != 0) {
        f.resColour = PsuErrorColour;
        f.resOverride = PsuErrorText(PsuError);
    }
    f.statusLine = StatusLineText(live.StatRegA, live.StatRegB, live.WatchdogValue);
    f.indication = NextOutputIndication(live.StatRegA, LastRegA, OutputShownOn);
    return f;
}

// The current filter and the statistics are kept.
void DisplayModel::ForgetOutputIndication()
{
    // No status word has this value (they use 28 bits), so the next word differs.
    LastRegA = std::numeric_limits<qint32>::min();
    OutputShownOn = false;
}

QString NotLiveReadoutText(const QString &unit)
{
    return QStringLiteral("---") + unit;
}
