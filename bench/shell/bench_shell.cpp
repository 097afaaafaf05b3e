// Figures for the message layer and start-up:
//  - worker-to-main blocking hand-over round trip (a fetch once a window wrote a
//    request), and a fetch with nothing written, which needs no hand-over
//  - post-to-handled latency on the main thread
//  - process start to first window shown (the program body, in a child process)
#include "app/startup.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

// v must not be empty, or size() - 1 wraps round and back() has nothing to return. With the 10
// start-ups, p99 is index 9, the slowest one.
void report(const char *what, std::vector<double> v, const char *unit)
{
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) { return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))]; };
    std::printf("%-44s n=%-6zu median %8.2f %s   p99 %8.2f %s\n", what, v.size(), pct(0.5), unit, pct(0.99), unit);
}

// A double holds whole nanoseconds exactly up to 2^53, about 104 days of uptime, so differences
// keep their precision.
double nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// Milliseconds since this process was started, from /proc.
double msSinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string field;
    // Leaves the 22nd field in field: the start time in clock ticks since boot. Counting by blanks
    // holds as long as the program name, the second field, contains none.
    for (int i = 0; i < 22 && stat >> field; ++i) {
    }
    const double startTicks = std::stod(field);
    timespec boot;
    // The start time counts from boot with suspended time included, so the clock has to be
    // CLOCK_BOOTTIME, not CLOCK_MONOTONIC.
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double bootMs = boot.tv_sec * 1e3 + boot.tv_nsec / 1e6;
    // At 100 ticks per second, 12345 ticks are 123450 ms, and the result is no finer than 10 ms.
    return bootMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

int childStartup(int argc, char *argv[])
{
    // The hooks have to be set before RunProgram. The zero timer waits for the event loop, prints
    // the one number the parent reads, and ends the program.
    SetStartupHooks({{}, [](PsuState &, TPsuFrontpF &, Tpsucomf &) {
                         QTimer::singleShot(0, [] {
                             // First pass of the message loop: the windows are shown.
                             std::printf("%.3f\n", msSinceProcessStart());
                             // stdout is a pipe to the parent here and thus fully buffered, so the
                             // number is pushed out at once.
                             std::fflush(stdout);
                             QCoreApplication::exit(0);
                         });
                     }});
    return RunProgram(argc, argv);
}

class Worker : public QThread
{
public:
    explicit Worker(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void run() override { m_fn(); }
    std::function<void()> m_fn;
};

} // namespace

int main(int argc, char *argv[])
{
    // Decided before this process makes an application object. The child passes on an argument
    // count of 1, so the flag stays out of the program's arguments.
    if (argc > 1 && QByteArray(argv[1]) == "--child-startup")
        return childStartup(1, argv);

    const int rounds = 5000;
    {
        QCoreApplication app(argc, argv);
        PsuState psu;

        std::vector<double> handOver, idleFetch;
        Worker w([&] {
            for (int i = 0; i < rounds; ++i) {
                const double t0 = nowNs();
                // Returns only after the main thread has run the lambda, so the time covers both
                // directions; it needs app.exec() running there.
                RunOnMainThread([&psu] { psu.ReqCode.reset(REQ_POLL); });
                handOver.push_back((nowNs() - t0) / 1000.0);
            }
            for (int i = 0; i < rounds; ++i) {
                const double t0 = nowNs();
                psu.FetchRequest();
                idleFetch.push_back((nowNs() - t0) / 1000.0);
            }
            // Queued, so it runs inside the main thread's loop; an exit() before exec() would have
            // no effect.
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        });
        w.start();
        app.exec();
        // Both series are written by the worker, so they are read only after it has ended.
        w.wait();
        report("worker->main hand-over (a request's fetch)", handOver, "us");
        report("fetch with no request written", idleFetch, "us");

        std::vector<double> latency;
        double postedAt = 0;
        int left = rounds;
        // Set once the receiver exists and before the first post, so that the handler can post to
        // its own window.
        MessageWindow *target = nullptr;
        // Each message posts the next, so only one is under way and postedAt belongs to the one
        // being handled. The last of the 5000 posts nothing and ends the loop.
        MessageWindow receiver([&](int, qintptr, qintptr) {
            latency.push_back((nowNs() - postedAt) / 1000.0);
            if (--left == 0) {
                QCoreApplication::exit(0);
                return;
            }
            postedAt = nowNs();
            PostMessage(target->handle(), WM_FRONTPANEL, FP_MEASURED, 0);
        });
        target = &receiver;
        postedAt = nowNs();
        PostMessage(receiver.handle(), WM_FRONTPANEL, FP_MEASURED, 0);
        app.exec();
        report("post -> handled on the main thread", latency, "us");
    }

    std::vector<double> startup;
    for (int i = 0; i < 10; ++i) {
        QProcess child;
        child.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--child-startup")});
        // Works without an event loop. A child that fails or takes over 30 s leaves no number, and
        // its round is dropped by the ok test.
        child.waitForFinished(30000);
        bool ok = false;
        const double ms = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (ok)
            startup.push_back(ms);
    }
    if (!startup.empty())
        report("process start -> windows shown", startup, "ms");
    return 0;
}
