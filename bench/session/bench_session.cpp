// Figures for the session thread against the simulated supply on loopback:
//  - polls per second (the blocks each FP_MEASURED hands over), messages per
//    second, and the interval between polls
//  - processor time of the session thread per poll and per second
//  - the floor: a bare socket sending the same joined query as fast as it can
// in normal mode (poll period 82 ms, idle sleep 10 ms) and fast mode (10, 1).
// Usage: bench_session [--seconds N]   (N seconds per measurement, default 10)
#include "session/sessionparse.h"
#include "session/tclnttcpth.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include "supplysimulator.h"

#include <QCoreApplication>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Takes the vector by value, so the sort leaves the caller's series in arrival order. The rank is
// rounded to the nearest index: with 10 values, p 0.99 gives 8.91 + 0.5, cut to index 9, the
// largest. An empty series gives 0 before size() - 1 could wrap round.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Monotonic, so setting the system clock does not disturb a measurement; only differences between
// two calls mean anything.
double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct ModeResult
{
    double pollsPerSec = 0;
    double messagesPerSec = 0;
    double p50 = 0, p99 = 0;
    double cpuUsPerPoll = 0;
    double cpuPercent = 0;
};

// Runs one session thread from start to stop and measures a window in the middle. The handlers
// hold references to the locals here, so the thread has to be finished before this returns.
ModeResult runSession(quint16 port, int pollMs, int idleMs, int seconds)
{
    PsuState psu;
    psu.PollPeriodMs = pollMs;
    psu.IdleSleepMs = idleMs;
    psu.PsuPort = port;
    psu.RecvTimeoutMs = 200;

    bool identified = false;
    std::vector<double> intervals;
    // Opens and closes the counting window; the handlers run before and after it too, but add
    // nothing to the figures then.
    bool measuring = false;
    qint64 polls = 0;
    qint64 messages = 0;
    QList<LiveBlock> blocks;
    MessageWindow front([&](int, qintptr w, qintptr l) {
        if (w == FP_IDENTIFIED) {
            identified = true;
        } else if (w == FP_MEASURED) {
            // One message stands for every poll since the last; its interval is theirs together.
            psu.TakeMeasured(blocks);
            // The blocks were taken above even outside the window, so polls taken during the
            // warm-up do not count later. The empty test also keeps the division below from
            // dividing by zero.
            if (measuring && !blocks.isEmpty()) {
                polls += blocks.size();
                ++messages;
                // An interval of 246 ms for 3 blocks is entered as 82 ms. It is one entry per
                // message, not per poll, so the percentiles weigh messages.
                intervals.push_back(double(l) / double(blocks.size()));
            }
        }
    });
    MessageWindow comm([&](int, qintptr w, qintptr) {
        if (w == CL_LOG)
            psu.LogPending.clear();
    });
    psu.FrontPanelWnd = front.handle();
    psu.CommWnd = comm.handle();

    TClntTcpTh thread(psu, QStringLiteral("127.0.0.1"));
    thread.start();
    // Waits at most about 5 s (500 times 10 ms); when no identification comes, the run still goes
    // on to measure.
    for (int i = 0; i < 500 && !identified; ++i)
        PumpDelay(10);
    PumpDelay(300); // past the first polls

    measuring = true;
    // The wall clock is read outside the two processor time readings, so the span covers all the
    // processor time counted. Both readings come before the thread is asked to stop.
    const double t0 = nowMs();
    const qint64 cpu0 = thread.CpuTimeNs();
    PumpDelay(quint32(seconds * 1000));
    const qint64 cpu1 = thread.CpuTimeNs();
    const double t1 = nowMs();
    measuring = false;

    thread.requestInterruption();
    // Short waits with events handled in between: a blocking hand-over from the session thread
    // needs this thread, and one long wait() would leave both waiting for each other.
    while (!thread.wait(10))
        PumpDelay(1);

    ModeResult r;
    const double spanMs = t1 - t0;
    r.pollsPerSec = double(polls) * 1000.0 / spanMs;
    r.messagesPerSec = double(messages) * 1000.0 / spanMs;
    r.p50 = percentile(intervals, 0.5);
    r.p99 = percentile(intervals, 0.99);
    const double cpuNs = double(cpu1 - cpu0);
    r.cpuUsPerPoll = polls == 0 ? 0 : cpuNs / 1e3 / double(polls);
    // Nanoseconds over nanoseconds: 100 ms of processor time in a span of 10 s is 1 % of one core.
    r.cpuPercent = cpuNs / (spanMs * 1e6) * 100.0;
    return r;
}

// The same exchange with nothing around it: send the joined query, read up
// to the line feed, again.
void runFloor(quint16 port, int seconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    // Without this the kernel may hold back small sends to join them, and that delay would show in
    // the floor.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // errno is read before close(), which may change it.
        std::printf("floor: cannot connect: %s\n", std::strerror(errno));
        ::close(fd);
        return;
    }
    const QByteArray query = PollQuery(false, false).toLatin1() + '\n';
    std::vector<double> times;
    char buf[4096];
    const double end = nowMs() + seconds * 1000.0;
    while (nowMs() < end) {
        const double start = nowMs();
        // A partial send ends the run just as an error does. MSG_NOSIGNAL turns a closed
        // connection into an error here instead of a SIGPIPE that ends the process.
        if (::send(fd, query.constData(), size_t(query.size()), MSG_NOSIGNAL) != query.size())
            break;
        bool done = false;
        while (!done) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            // Looking at the last byte is enough because only one query is under way, so nothing
            // follows its answer. The content is not kept, so an answer longer than buf just takes
            // more rounds.
            done = buf[n - 1] == '\n';
        }
        // The break above leaves only the inner loop; an exchange cut short is not recorded and
        // ends the measurement.
        if (!done)
            break;
        times.push_back(nowMs() - start);
    }
    ::close(fd);
    std::printf("%-28s %10.0f polls/s   exchange p50 %6.3f ms   p99 %6.3f ms\n", "raw socket floor",
                double(times.size()) / seconds, percentile(times, 0.5), percentile(times, 0.99));
}

// The limits are inclusive, and a maxCpu of 0 switches the processor limit off, as for fast mode.
// The verdict is only printed; the exit code does not depend on it.
void print(const char *name, const ModeResult &r, double minRate, double maxP99, double maxCpu)
{
    const bool ok = r.pollsPerSec >= minRate && r.p99 <= maxP99 && (maxCpu <= 0 || r.cpuPercent <= maxCpu);
    std::printf("%-28s %10.2f polls/s in %5.1f messages/s   interval p50 %5.0f ms   p99 %5.0f ms   cpu %6.1f us/poll  %5.2f %% of a core   %s\n",
                name, r.pollsPerSec, r.messagesPerSec, r.p50, r.p99, r.cpuUsPerPoll, r.cpuPercent, ok ? "meets target" : "MISSES TARGET");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 10;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size())
        seconds = qMax(1, args[at + 1].toInt());

    psusim::SimOptions opt;
    // Port 0 lets the system pick a free port; sim.port() then tells which one, and all three
    // measurements use it in turn.
    opt.port = 0;
    psusim::SupplySimulator sim(opt);
    if (!sim.start()) {
        std::printf("cannot start the simulated supply\n");
        return 1;
    }
    std::printf("session thread against the simulated supply, %d s each\n", seconds);
    std::printf("targets: normal >= 10.5 polls/s, p99 <= 100 ms, cpu <= 1 %%; fast >= 80 polls/s, p99 <= 20 ms\n");
    print("normal (82 ms / 10 ms)", runSession(sim.port(), 82, 10, seconds), 10.5, 100, 1.0);
    print("fast (10 ms / 1 ms)", runSession(sim.port(), 10, 1, seconds), 80, 20, 0);
    runFloor(sim.port(), seconds);
    return 0;
}
