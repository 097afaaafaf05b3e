#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Rules of the set-point and output controls, apart from the widgets.

// A typed value above 1.1 × the supply's limit becomes the limit; anything
// up to that passes, with no lower bound.
double LimitSetpoint(double typed, double limit);

// The field's text read with "." as the decimal separator; nullopt when it
// is not a number.
std::optional<double> ParseSetpoint(const QString &text);

// Scroll-bar position of a set-point: tenths, rounded halves to even.
int SetpointToScroll(double value);

// The set-point a scroll-bar position stands for.
double ScrollToSetpoint(int position);

// Field text of a set-point: "%.2f".
QString SetpointText(double value);

// The WM_COMMLINK request that carries the output wish: the output check
// when switching on with the check enabled, else the short output command
// when the supply asks for it (register B bit 3), else the whole set.
int OutputRequestCode(bool wantOn, bool outputCheck, qint32 statRegB);
