// The local SCPI bridge against the simulated supply on loopback: a client's
// query round trip through the bridge (while the session polls) next to the
// same query sent straight to a simulator, in normal mode (poll period 82 ms,
// idle sleep 10 ms) and fast mode (10, 1); median and 99th percentile, and
// the polls per second while the bridged client sends as fast as it can.
// Usage: bench_bridge [--queries N]   (N round trips per measurement, default
// 1000; the bridged client goes on for 5 s at least, for the poll rate)
#include "session/bridgehub.h"
#include "session/bridgeserver.h"
#include "session/tclnttcpth.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include "supplysimulator.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Round trips of one query line on a blocking socket, as a script would
// make them, at least count of them and for at least minMs; empty when the
// connection failed.
std::vector<double> roundTrips(quint16 port, int count, double minMs = 0)
{
    std::vector<double> times;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return times;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    static const char query[] = "sour:volt?\n";
    char buf[256];
    const double start = nowMs();
    for (int i = 0; i < count || nowMs() - start < minMs; ++i) {
        const double t0 = nowMs();
        if (::send(fd, query, sizeof query - 1, 0) < 0)
            break;
        bool line = false;
        while (!line) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            line = memchr(buf, '\n', size_t(n)) != nullptr;
        }
        if (!line)
            break;
        times.push_back(nowMs() - t0);
    }
    ::close(fd);
    return times;
}

struct Row
{
    double directP50 = 0, directP99 = 0, bridgeP50 = 0, bridgeP99 = 0, pollsPerSec = 0, pollP50 = 0;
    size_t answered = 0;
};

Row runMode(int pollMs, int idleMs, int queries)
{
    psusim::SimOptions o;
    o.port = 0;
    psusim::SupplySimulator polled(o), direct(o);
    polled.start();
    direct.start();

    PsuState psu;
    psu.PollPeriodMs = pollMs;
    psu.IdleSleepMs = idleMs;
    psu.PsuPort = polled.port();
    psu.RecvTimeoutMs = 200;

    bool identified = false;
    int polls = 0;
    std::vector<double> intervals;
    MessageWindow front([&](int, qintptr w, qintptr l) {
        if (w == FP_IDENTIFIED)
            identified = true;
        else if (w == FP_MEASURED) {
            ++polls;
            intervals.push_back(double(l));
        }
    });
    MessageWindow comm([&](int, qintptr w, qintptr) {
        if (w == CL_LOG)
            psu.LogPending.clear();
    });
    psu.FrontPanelWnd = front.handle();
    psu.CommWnd = comm.handle();

    auto hub = std::make_shared<BridgeHub>();
    hub->SetWake([&psu] { psu.SessionWake.notify(); });
    BridgeServer server(hub);
    quint16 bridgePort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        bridgePort = probe.serverPort();
    }
    server.Start(bridgePort);

    TClntTcpTh thread(psu, QStringLiteral("127.0.0.1"));
    thread.SetBridge(hub);
    thread.start();
    for (int i = 0; i < 500 && !identified; ++i)
        PumpDelay(10);
    PumpDelay(300);

    Row row;
    const std::vector<double> straight = roundTrips(direct.port(), queries);
    row.directP50 = percentile(straight, 0.5);
    row.directP99 = percentile(straight, 0.99);

    // The bridged client runs on its own thread; the server needs the main
    // thread's events meanwhile.
    std::vector<double> bridged;
    std::atomic<bool> done{false};
    polls = 0;
    intervals.clear();
    const double t0 = nowMs();
    std::thread client([&] {
        bridged = roundTrips(bridgePort, queries, 5000);
        done = true;
    });
    while (!done)
        PumpDelay(1);
    client.join();
    const double seconds = (nowMs() - t0) / 1000;
    row.pollsPerSec = polls / seconds;
    row.pollP50 = percentile(intervals, 0.5);
    row.answered = bridged.size();
    row.bridgeP50 = percentile(bridged, 0.5);
    row.bridgeP99 = percentile(bridged, 0.99);

    thread.stop();
    while (!thread.wait(10))
        PumpDelay(10);
    return row;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int queries = 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--queries") == 0)
            queries = atoi(argv[i + 1]);

    printf("query \"sour:volt?\", at least %d round trips each (bridged: 5 s at least), ms\n", queries);
    printf("| mode | straight median | straight p99 | bridge median | bridge p99 | bridged round trips | polls/s meanwhile | poll interval median |\n");
    printf("|---|---|---|---|---|---|---|---|\n");
    for (const auto &[name, pollMs, idleMs] : {std::tuple{"normal", 82, 10}, std::tuple{"fast", 10, 1}}) {
        const Row r = runMode(pollMs, idleMs, queries);
        printf("| %s | %.3f | %.3f | %.3f | %.3f | %zu | %.1f | %.0f |\n", name, r.directP50, r.directP99, r.bridgeP50,
               r.bridgeP99, r.answered, r.pollsPerSec, r.pollP50);
        fflush(stdout);
    }
    return 0;
}
