#pragma once

#include <QString>
#include <QtGlobal>

class PsuState;

// Requests the communication window queues for the session thread. Each runs
// on the main thread, writes ReqText and ReqCode and returns the line to put
// in the log, or an empty text when nothing is logged.

// Watchdog, both set-points and the output state; nothing while not connected.
QString ApplyOutput(PsuState &psu);
// The output state alone ("output 1" or "output 0").
QString OutputCommand(PsuState &psu);
// The sequencer's immediate trigger.
QString TriggerCommand(PsuState &psu);
// The user outputs; the session's working copy takes them at once.
QString SendUserOutputs(PsuState &psu);
// Selects the program named in ProgSelName; only when lParam is 1.
QString SelectProgram(PsuState &psu, qintptr lParam);
// Sequencer action SEQ_STOP..SEQ_CONTINUE; logs nothing.
QString SetSequencer(PsuState &psu, int action);

// The supply's port from the window's text: a whole number from 1 to 65535.
// Anything else gives DefaultPsuPort and ok = false.
constexpr int DefaultPsuPort = 8462;
int PortFromText(const QString &text, bool &ok);
