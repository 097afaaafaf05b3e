/*
 * Turns termination signals into an ordinary call on the event loop: the handler writes one byte
 * to a pipe, and a socket notifier on the read end runs the callback. Pipe, flag and exit function
 * are file-level because a handler receives only the signal number. The constructor prepares all
 * three before it installs the handlers, and the destructor removes the handlers before it closes
 * the pipe, so the handler does not meet a half-built state.
 */
#include "app/terminationsignals.h"

#include "recording/measurementrecorder.h"
#include "shell/helpers.h"

#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int terminationPipe[2] = {-1, -1};
std::atomic<bool> signalled{false};
TerminationSignals::ExitFunction exitFunction = nullptr;

constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

// Only async-signal-safe work: no formatting library, no allocation.
void reportUnwritten()
{
    int n = UnwrittenMeasurementSamples();
    if (n <= 0)
        return;
    char digits[16];
    int len = 0;
    for (; n > 0 && len < int(sizeof digits); n /= 10)
        digits[len++] = char('0' + n % 10);
    char text[96];
    int at = 0;
    for (const char c : "qvpsuctl: ")
        if (c)
            text[at++] = c;
    // The digits were collected lowest first, 120 as "021", so they are copied backwards.
    while (len > 0)
        text[at++] = digits[--len];
    for (const char c : " measurement samples not written\n")
        if (c)
            text[at++] = c;
    [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, text, size_t(at));
}

void onTerminationSignal(int sig)
{
    // exchange returns the old value, so only the first signal sees false.
    const bool again = signalled.exchange(true);
    if (again || ProgramEnding()) {
        // The end already runs and may be waiting (bounded) for the supply or
        // a file; this signal says not to wait.
        reportUnwritten();
        // 128 plus the signal number is the shell's convention: SIGTERM (15) gives 143.
        if (exitFunction)
            exitFunction(128 + sig);
        else
            ::_exit(128 + sig);
        return;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(terminationPipe[1], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *context, std::function<void()> onFirst, ExitFunction exitNow)
{
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalled = false;
    exitFunction = exitNow;
    m_notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, context);
    QObject::connect(m_notifier, &QSocketNotifier::activated, context, [onFirst = std::move(onFirst)] {
        char buffer[16];
        // Empties the pipe, or the notifier would fire again; the non-blocking read ends the loop
        // with -1.
        while (::read(terminationPipe[0], buffer, sizeof buffer) > 0) {
        }
        onFirst();
    });
    struct sigaction sa = {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : Signals)
        ::sigaction(sig, &sa, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Still -1 when pipe2 failed: no handler was installed then.
    if (terminationPipe[0] < 0)
        return;
    for (int sig : Signals)
        std::signal(sig, SIG_DFL);
    delete m_notifier;
    ::close(terminationPipe[0]);
    ::close(terminationPipe[1]);
    terminationPipe[0] = terminationPipe[1] = -1;
    exitFunction = nullptr;
}
