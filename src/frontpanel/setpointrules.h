#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Rules of the set-point and output controls, apart from the widgets.

enum class SetpointKind { Voltage, Current };

// What becomes of a typed set-point: the value sent, taken to the mV or mA
// the command carries, or the reason it is refused (nothing is sent then).
struct SetpointVerdict
{
    std::optional<double> accepted;
    QString refusal;
};

// A typed value is taken when it lies within 0 and the supply's maximum;
// anything else is refused rather than bent into range, so a slip such as
// "125" for 12.5 never reaches the supply as another value. Before the supply
// has reported its maximum (0) only 0 is taken.
SetpointVerdict CheckSetpoint(double typed, double maximum, SetpointKind kind);

// The largest set-point magnitude taken from the keyboard: beyond any
// supply's rating, and small enough to keep the command text short.
inline constexpr double SetpointMagnitudeMax = 1e6;

// The field's text read with "." as the decimal separator; nullopt when it
// is not a finite number up to SetpointMagnitudeMax either way (so "nan",
// "inf" or a pasted "1,000" never reach the supply).
std::optional<double> ParseSetpoint(const QString &text);

// Adds up a mouse wheel's angle and turns it into set-point steps: one per
// full notch (120) in either direction. Fine-step wheels and touchpads report
// a notch in several small events; each would otherwise count as a step.
class WheelNotches
{
public:
    static constexpr int Notch = 120;

    // The angle of one wheel event; returns the whole notches it completes
    // (negative downwards).
    int add(int angleDelta);

private:
    int m_rest = 0;
};

// Scroll-bar position of a set-point: tenths, rounded halves to even.
int SetpointToScroll(double value);

// The set-point a scroll-bar position stands for.
double ScrollToSetpoint(int position);

// Field text of a set-point: "%.2f", or "%.3f" when the value has a
// thousandth, so the field shows what was sent.
QString SetpointText(double value);

// The WM_COMMLINK request that carries the output wish: the output check
// when switching on with the check enabled, else the short output command
// when the supply asks for it (register B bit 3), else the whole set.
int OutputRequestCode(bool wantOn, bool outputCheck, qint32 statRegB);
