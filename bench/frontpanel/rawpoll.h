// The poll exchange over a plain TCP socket that the floor benchmarks share:
// the session's poll query to the simulator on 127.0.0.1, its answer read up
// to the line feed, and a sleep to the next period.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace rawpoll {

inline constexpr char Query[] = "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;UINP:COND?\n";

inline long long nsOf(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// A connected socket without Nagle's delay, or -1 (reported on stderr).
inline int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends the query and reads its answer (into `answer` when given); nullptr,
// or what went wrong.
inline const char *exchange(int fd, std::string *answer = nullptr)
{
    if (::send(fd, Query, sizeof Query - 1, MSG_NOSIGNAL) < 0)
        return "send failed";
    char buf[4096];
    for (bool done = false; !done;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return "no answer";
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return "connection closed";
        if (answer)
            answer->append(buf, size_t(n));
        done = std::memchr(buf, '\n', size_t(n)) != nullptr;
    }
    return nullptr;
}

// Sleeps to `next` (CLOCK_MONOTONIC ns), if it is still ahead.
inline void sleepUntil(long long next)
{
    const long long wait = next - nsOf(CLOCK_MONOTONIC);
    if (wait > 0) {
        const timespec ts{time_t(wait / 1000000000LL), long(wait % 1000000000LL)};
        nanosleep(&ts, nullptr);
    }
}

} // namespace rawpoll
