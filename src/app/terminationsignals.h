#pragma once

#include <functional>

class QObject;
class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP. The first asks for the program's end through
// the event loop: onFirst runs on the main thread. Once the end has begun
// (a signal came, or ProgramEnding() holds), a further one ends the process
// at once, standard error saying how many measurement samples were not
// written. One object at a time.
class TerminationSignals
{
public:
    using ExitFunction = void (*)(int code);

    // exitNow ends the process (tests put in one that only notes the code).
    TerminationSignals(QObject *context, std::function<void()> onFirst, ExitFunction exitNow = nullptr);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

private:
    QSocketNotifier *m_notifier = nullptr;
};
