// The floor under the session thread's cost per poll: the same poll query
// sent over a plain blocking TCP socket to the simulator and its answer read
// up to the line feed, at the session's pace (one exchange per period, a
// sleep between), nothing parsed or published. Prints this thread's
// processor time per exchange and the round trip.
//
//   bench_raw_poll <port> [seconds] [period ms]
#include "rawpoll.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using rawpoll::nsOf;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_raw_poll <port> [seconds] [period ms]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    const int periodMs = argc > 3 ? std::atoi(argv[3]) : 10;

    const int fd = rawpoll::connectLoopback(port);
    if (fd < 0)
        return 1;

    std::vector<double> roundTripUs;
    const long long cpu0 = nsOf(CLOCK_THREAD_CPUTIME_ID);
    const long long end = nsOf(CLOCK_MONOTONIC) + (long long)(seconds * 1e9);
    long long next = nsOf(CLOCK_MONOTONIC);
    while (nsOf(CLOCK_MONOTONIC) < end) {
        const long long t0 = nsOf(CLOCK_MONOTONIC);
        if (const char *why = rawpoll::exchange(fd)) {
            std::fprintf(stderr, "%s\n", why);
            return 1;
        }
        roundTripUs.push_back((nsOf(CLOCK_MONOTONIC) - t0) / 1000.0);
        next += periodMs * 1000000LL;
        rawpoll::sleepUntil(next);
    }
    const double cpuUs = (nsOf(CLOCK_THREAD_CPUTIME_ID) - cpu0) / 1000.0;
    ::close(fd);
    std::sort(roundTripUs.begin(), roundTripUs.end());
    const size_t n = roundTripUs.size();
    std::printf("raw-socket floor: %zu polls, %.1f us processor time per poll, round trip median %.1f us, "
                "p99 %.1f us\n",
                n, cpuUs / double(n), roundTripUs[n / 2], roundTripUs[std::min(n - 1, n * 99 / 100)]);
    return 0;
}
