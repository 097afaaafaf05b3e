// Figures for reconnection after a lost link. The whole program runs in this
// process (offscreen, in a private HOME) and polls the simulated supply on
// loopback; the supply goes away and comes back.
//  - whole-process processor time not connected, and while polling
//  - time from the supply being reachable again (listening on its port) to
//    the first poll answer the front panel gets after the reconnect, over a
//    series of drops whose outages end in the first back-off steps; each
//    beside the back-off step in force (the wait before the try that got the
//    link back), the median and the worst. Once with "ResetOnConnect" as
//    configured (1 by default) and once the other way; a reconnect resets
//    nothing either way, so the two should agree.
//  - whole-process processor time (getrusage) while the supply stays away:
//    over the tries with their 1 to 16 s waits, then over the 30 s cadence.
//    The simulator is gone then, so all of it is the program's.
// Usage: bench_reconnect [--drops N] [--wait-seconds S]
//        (S: measured inside the 30 s cadence, default 60; 0 skips it)
// The run takes about 70 s plus 32 s plus S.
#include "app/startup.h"
#include "frontpanel/tpsufrontpf.h"
#include "session/reconnectschedule.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include "supplysimulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

// Processor time of the whole process so far (every thread, ended ones too).
qint64 processCpuUs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// Handles events until done() or timeoutMs; between looks it sleeps in the
// event loop, so the waiting costs next to nothing.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() >= timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void sleepInLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Percent of one core used by the whole process over ms of waiting.
double cpuPercent(int ms)
{
    QElapsedTimer t;
    const qint64 c0 = processCpuUs();
    t.start();
    sleepInLoop(ms);
    const qint64 c1 = processCpuUs();
    return double(c1 - c0) / double(t.nsecsElapsed() / 1000) * 100.0;
}

std::unique_ptr<psusim::SupplySimulator> startSupply(quint16 port)
{
    psusim::SimOptions o;
    o.port = port;
    auto sim = std::make_unique<psusim::SupplySimulator>(o);
    if (!sim->start())
        return nullptr;
    return sim;
}

// The try number of the last "Link restored after ... (try N)" line.
int restoringTry(const Tpsucomf &comm)
{
    static const QRegularExpression re(QStringLiteral("Link restored after .* \\(try (\\d+)\\)"));
    const QString log = comm.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText();
    int found = 0;
    for (auto it = re.globalMatch(log); it.hasNext();)
        found = it.next().captured(1).toInt();
    return found;
}

struct Options
{
    int drops = 10;
    int waitSeconds = 60;
};

// One series of drops; prints each and returns false when the program
// stopped following.
bool dropSeries(const Options &opt, std::unique_ptr<psusim::SupplySimulator> &sim, quint16 port, Tpsucomf &comm,
                qint64 &measuredTick, int &measuredCount)
{
    // Outages that end inside the first and the second wait (tries at 1 and 3 s).
    const std::vector<int> outages{200, 500, 800, 300, 1500, 2200, 2700, 600, 400, 1200};
    std::vector<qint64> latencies;
    int withinTarget = 0;
    for (int i = 0; i < opt.drops; ++i) {
        const int outage = outages[size_t(i) % outages.size()];
        const int before = measuredCount;
        if (!waitFor([&] { return measuredCount > before + 3 && !comm.reconnecting(); }, 10000)) {
            std::printf("not polling before drop %d\n", i + 1);
            return false;
        }
        sim.reset();
        if (!waitFor([&] { return comm.reconnecting(); }, 5000)) {
            std::printf("the lost link was not noticed at drop %d\n", i + 1);
            return false;
        }
        sleepInLoop(outage);
        sim = startSupply(port);
        if (!sim) {
            std::printf("cannot start the simulator on port %u again\n", unsigned(port));
            return false;
        }
        const qint64 reachable = TickMs();
        measuredTick = 0;
        if (!waitFor([&] { return measuredTick != 0; }, 40000)) {
            std::printf("no poll answer after drop %d\n", i + 1);
            return false;
        }
        const qint64 ms = measuredTick - reachable;
        const int tryNumber = restoringTry(comm);
        const int step = ReconnectDelayMs(tryNumber);
        const bool ok = ms < step + 200;
        withinTarget += ok;
        latencies.push_back(ms);
        std::printf("  drop %2d: away %4d ms, back on try %d, step %4d ms: %5lld ms%s\n", i + 1, outage, tryNumber,
                    step, static_cast<long long>(ms), ok ? "" : "  (not below step + 200 ms)");
    }
    std::sort(latencies.begin(), latencies.end());
    const size_t n = latencies.size();
    const double median = n % 2 ? double(latencies[n / 2]) : double(latencies[n / 2 - 1] + latencies[n / 2]) / 2;
    std::printf("  median %.0f ms, max %lld ms over %zu drops; %d of %zu below their step + 200 ms\n", median,
                static_cast<long long>(latencies.back()), n, withinTarget, n);
    return true;
}

int runBench(const Options &opt, PsuState &psu, Tpsucomf &comm, qint64 &measuredTick, int &measuredCount)
{
    auto sim = startSupply(0);
    if (!sim) {
        std::printf("cannot start the simulator\n");
        return 1;
    }
    const quint16 port = sim->port();
    sleepInLoop(1000);
    std::printf("not connected (the simulator listening): whole process %.3f %% of a core (over 10 s)\n",
                cpuPercent(10000));

    comm.setHostText(QStringLiteral("127.0.0.1"));
    comm.setPortText(QString::number(port));
    PostMessage(psu.CommWnd, WM_COMMLINK, CL_CONNECT, 0);
    if (!waitFor([&] { return measuredCount > 5; }, 30000)) {
        std::printf("the program did not start polling\n");
        return 1;
    }
    sleepInLoop(1000);
    std::printf("connected and polling: whole process (program and simulator) %.2f %% of a core (over 5 s)\n",
                cpuPercent(5000));

    std::printf("\nreachable again -> first poll answer after the reconnect\n");
    const bool reset = psu.ResetOnConnect;
    std::printf("with \"ResetOnConnect\"=%d (as configured):\n", reset ? 1 : 0);
    if (!dropSeries(opt, sim, port, comm, measuredTick, measuredCount))
        return 1;
    psu.ResetOnConnect = !reset;
    std::printf("with \"ResetOnConnect\"=%d:\n", reset ? 0 : 1);
    if (!dropSeries(opt, sim, port, comm, measuredTick, measuredCount))
        return 1;
    psu.ResetOnConnect = reset;

    // The supply stays away: tries at 1, 3, 7, 15 and 31 s, then every 30 s.
    std::printf("\nsupply away, whole-process processor time while the program waits and tries:\n");
    const int before = measuredCount;
    if (!waitFor([&] { return measuredCount > before + 3; }, 10000))
        return 1;
    sim.reset();
    if (!waitFor([&] { return comm.reconnecting(); }, 5000))
        return 1;
    QElapsedTimer away;
    away.start();
    std::printf("  first 31.5 s (tries 1 to 5, waits of 1 to 16 s): %.3f %% of a core\n", cpuPercent(31500));
    if (opt.waitSeconds > 0) {
        const qint64 c0 = processCpuUs();
        const double percent = cpuPercent(opt.waitSeconds * 1000);
        const qint64 used = processCpuUs() - c0;
        std::printf("  next %d s (30 s cadence, tries 6 to %d): %.3f %% of a core, %.1f ms of processor time\n",
                    opt.waitSeconds, 5 + int((away.elapsed() - 31000) / 30000), percent, double(used) / 1000.0);
    }
    std::printf("  still trying: %s\n", comm.reconnecting() ? "yes" : "no");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--drops") == 0)
            opt.drops = qMax(1, atoi(argv[i + 1]));
        else if (qstrcmp(argv[i], "--wait-seconds") == 0)
            opt.waitSeconds = qMax(0, atoi(argv[i + 1]));
    }

    // Nothing of the user's is read or written.
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + QStringLiteral("/Documents")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/run")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    int result = 1;
    qint64 measuredTick = 0;
    int measuredCount = 0;
    std::unique_ptr<MessageWindow> tap;
    StartupHooks hooks;
    hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        // Every message for the front panel passes here on its way, so the
        // first poll answer is seen the moment the front panel gets it.
        const WindowHandle panel = psu.FrontPanelWnd;
        tap = std::make_unique<MessageWindow>([&measuredTick, &measuredCount, panel](int msg, qintptr w, qintptr l) {
            if (msg == WM_FRONTPANEL && w == FP_MEASURED) {
                ++measuredCount;
                if (measuredTick == 0)
                    measuredTick = TickMs();
            }
            SendMessage(panel, msg, w, l);
        });
        psu.FrontPanelWnd = tap->handle();
        QTimer::singleShot(0, &fp, [&] {
            result = runBench(opt, psu, comm, measuredTick, measuredCount);
            fp.closeWithoutQuestion();
        });
    };
    SetStartupHooks(std::move(hooks));
    std::vector<char *> args{argv[0], nullptr};
    const int code = RunProgram(1, args.data());
    SetStartupHooks({});
    tap.reset();
    return result != 0 ? result : code;
}
