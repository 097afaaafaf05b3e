#pragma once

#include <QString>
#include <QtGlobal>

// Arithmetic and texts of the live readouts: current filter, power,
// resistance, readout texts and load-bar geometry. No widgets.

// Nearest integer, halves to the even neighbour (12.5 -> 12, 13.5 -> 14),
// saturated to the int range.
int RoundHalfEven(double x);

// One step of the optional current filter: an exponential mean with weight w
// for the new reading, or the reading itself when the filter is off.
double FilterCurrent(double filtered, double measured, bool filterOn, double weight);

// Power computed from the readings.
double ComputePower(double volt, double amp);

// Resistance |V / I| while more than 0.8 W flow, else 0. With the output off
// a current above -0.5 A gives 0 as well.
double ComputeResistance(double volt, double amp, double power, bool outputOn);

// A resistance is valid (counted and held) above 0.1 mΩ while more than 0.8 W flow.
bool ResistanceValid(double resistance, double power);

QString VoltReadoutText(double volt);                    // FormatAdaptive + "V"
QString AmpReadoutText(double amp);                      // FormatAdaptive + "A"
QString PowerReadoutText(double power);                  // "%6.2f" + "kW" above 3999 W
QString ResistanceReadoutText(double shown, double now); // kΩ when this update's R exceeds 3999
QString ResistanceHintText(double shown);                // "%.6f Ω"

// A load bar inside its readout panel: full width 208 starting at left 6.
struct BarGeometry
{
    int left = 6;
    int width = 0;
    bool operator==(const BarGeometry &) const = default;
};

inline constexpr int BarLeft = 6;
inline constexpr int BarFullWidth = 208;

// Voltage bar: grows from the left; width 0 for a zero reading.
BarGeometry VoltageBar(double volt, double maxVolt);

// Current and power bars: positive values grow from the left, negative ones
// from the right edge; a zero reading empties the bar, as the voltage bar's does.
BarGeometry SignedLoadBar(double value, double maxValue);
