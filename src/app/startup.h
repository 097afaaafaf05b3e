#pragma once

#include <functional>

class TPsuFrontpF;
class Tpsucomf;
class PsuState;

// Points where a test can look at or steer a start-up run in-process.
struct StartupHooks
{
    std::function<void()> afterApplication;  // the application object exists
    std::function<void(PsuState &, TPsuFrontpF &, Tpsucomf &)> beforeLoop;  // just before the message loop
};
void SetStartupHooks(StartupHooks hooks);

// The program body: creates the windows in order, applies the command line,
// queues the start-up messages and runs the message loop. Returns the exit code.
int RunProgram(int argc, char *argv[]);
