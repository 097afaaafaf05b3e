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

class QWidget;

// A tooltip that shows `text` as it is: markup in it is escaped, never
// rendered (nor its images loaded).
QString PlainToolTip(const QString &text);

// Every label under `root` shows its text as plain text: the windows put a
// supply's answers, file contents and command-line texts into labels.
void ShowLabelsAsPlainText(QWidget *root);

// Shows `window` beside `panel`, inside the available area of the panel's
// screen (see PlaceBeside), the first time it is shown; later it comes back
// where the operator left it. While the panel is not on the screen yet, the
// window is placed again once the window manager has placed the panel.
void ShowBeside(QWidget *window, QWidget *panel);
