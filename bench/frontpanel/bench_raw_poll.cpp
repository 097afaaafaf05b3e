// The floor under the session thread's cost per poll: the same poll query
// sent over a plain blocking TCP socket to the simulator and its answer read
// up to the line feed, at the session's pace (one exchange per period, a
// sleep between), nothing parsed or published. Prints this thread's
// processor time per exchange and the round trip.
//
//   bench_raw_poll <port> [seconds] [period ms]
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

long long nsOf(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_raw_poll <port> [seconds] [period ms]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    const int periodMs = argc > 3 ? std::atoi(argv[3]) : 10;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return 1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    static const char query[] = "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;UINP:COND?\n";
    std::vector<double> roundTripUs;
    char buf[4096];
    const long long cpu0 = nsOf(CLOCK_THREAD_CPUTIME_ID);
    const long long end = nsOf(CLOCK_MONOTONIC) + (long long)(seconds * 1e9);
    long long next = nsOf(CLOCK_MONOTONIC);
    while (nsOf(CLOCK_MONOTONIC) < end) {
        const long long t0 = nsOf(CLOCK_MONOTONIC);
        if (::send(fd, query, sizeof query - 1, MSG_NOSIGNAL) < 0) {
            std::perror("send");
            return 1;
        }
        for (bool done = false; !done;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                std::fprintf(stderr, "no answer\n");
                return 1;
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                std::fprintf(stderr, "connection closed\n");
                return 1;
            }
            done = std::memchr(buf, '\n', size_t(n)) != nullptr;
        }
        roundTripUs.push_back((nsOf(CLOCK_MONOTONIC) - t0) / 1000.0);
        next += periodMs * 1000000LL;
        const long long wait = next - nsOf(CLOCK_MONOTONIC);
        if (wait > 0) {
            const timespec ts{time_t(wait / 1000000000LL), long(wait % 1000000000LL)};
            nanosleep(&ts, nullptr);
        }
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
