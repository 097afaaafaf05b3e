#pragma once

// The communication window as the tests drive it against the simulator.

#include <QString>

class Tpsucomf;
class PsuState;

// Points the window at the simulator on this loopback port.
void AimAtSimulator(Tpsucomf &comm, quint16 port);
// Points the window at the simulator and posts Connect, as the program's
// own start does.
void PostConnect(PsuState &psu, Tpsucomf &comm, quint16 port);
// The window's log as it shows it.
QString CommLog(const Tpsucomf &comm);
