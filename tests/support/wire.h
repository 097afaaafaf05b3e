#pragma once

// What the simulated supply received, and the simulator itself, as the tests
// that judge the program by the wire use them.

#include "supplysimulator.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// A simulator on a free loopback port (whatever `o.port` says); the test
// ends here when it cannot listen.
std::unique_ptr<psusim::SupplySimulator> StartSimulator(psusim::SimOptions o = {});
// The options with the measurement noise off, for tests that compare readings.
psusim::SimOptions WithoutNoise(psusim::SimOptions o = {});
// A loopback port nobody listens on now, 0 if none could be had.
quint16 FreeLoopbackPort();

// Index of the first line at or after `from` that contains the text, -1 if none.
int IndexOfLine(const QList<psusim::ReceivedLine> &lines, const QString &text, int from = 0);
// How many lines contain the text.
int CountOfLines(const QList<psusim::ReceivedLine> &lines, const QString &text);
// The texts of the lines from `from` on.
QStringList LineTexts(const QList<psusim::ReceivedLine> &lines, qsizetype from = 0);
// Every part of the line asks (ends in '?'): nothing in it sets anything.
bool OnlyQueries(const QString &line);

// Waits, with the event loop running, until a line at or after `from`
// contains the text.
bool WaitForLine(const psusim::SupplySimulator &sim, const QString &text, int timeoutMs, int from = 0);
// True when no line at or after `from` contains the text for the whole wait.
bool NeverSent(const psusim::SupplySimulator &sim, const QString &text, int from, int waitMs);
