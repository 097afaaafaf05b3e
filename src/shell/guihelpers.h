#pragma once

#include <QString>

// True while a Shift key is held. Main thread only.
bool ShiftDown();

// Makes "." the decimal separator for every number the program formats or
// parses, whatever the user's locale.
void UseDotDecimalSeparator();

// Shows AlertBox texts in a top-most warning box on the main thread.
void InstallAlertBox();

// Rings the desktop's bell for Beep.
void InstallBell();

// The box for a help request on the command line; also printed to standard
// output for terminal users. Returns when the box is closed.
void ShowStartupHelp();
