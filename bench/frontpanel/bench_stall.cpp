// Times when the machine itself stops: one thread per processor wakes at a
// fixed period at real-time priority and notes every wake that comes later
// than the threshold. On a virtual machine whose host takes its processors
// away, nothing in the guest runs meanwhile (not even a real-time thread), so
// such a late wake marks time that no program could use; the guest's clock
// and its processor-time counters go on all the same. A benchmark run beside
// this one can set its own slow moments against these.
//
// Prints one line per late wake on standard output, "<from> <to>" in
// CLOCK_MONOTONIC microseconds (from = when the wake was due), and a summary
// on standard error, after the given time or at SIGTERM or SIGINT.
//
//   bench_stall <seconds> [period us] [threshold us]   (default 5000 and 1500)
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t stopped = 0;

void stop(int)
{
    stopped = 1;
}

struct Late
{
    long long fromUs;
    long long toUs;
};

long long toNs(const timespec &ts)
{
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

timespec fromNs(long long ns)
{
    return timespec{time_t(ns / 1000000000LL), long(ns % 1000000000LL)};
}

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return toNs(ts);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_stall <seconds> [period us] [threshold us]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const long long periodNs = (argc > 2 ? std::atoll(argv[2]) : 5000) * 1000;
    const long long thresholdNs = (argc > 3 ? std::atoll(argv[3]) : 1500) * 1000;
    struct sigaction action{};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const long long startNs = nowNs();
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());

    std::mutex lock;
    std::vector<Late> late;
    bool realtime = true;
    const long long endNs = startNs + static_cast<long long>(seconds * 1e9);

    auto watch = [&](unsigned cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        // Real-time priority, so that no program of the guest can hold the
        // wake back; without it (no privilege) the figures include waits
        // behind other threads.
        sched_param param{};
        param.sched_priority = 50;
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
            std::lock_guard<std::mutex> guard(lock);
            realtime = false;
        }
        std::vector<Late> mine;
        long long due = nowNs() + periodNs;
        while (due < endNs && !stopped) {
            const timespec at = fromNs(due);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
            const long long woke = nowNs();
            if (stopped)
                break;
            if (woke - due > thresholdNs)
                mine.push_back({due / 1000, woke / 1000});
            due = std::max(due + periodNs, woke + periodNs / 2);
        }
        std::lock_guard<std::mutex> guard(lock);
        late.insert(late.end(), mine.begin(), mine.end());
    };

    std::vector<std::thread> threads;
    for (unsigned cpu = 0; cpu < cpus; ++cpu)
        threads.emplace_back(watch, cpu);
    for (std::thread &t : threads)
        t.join();

    std::sort(late.begin(), late.end(), [](const Late &a, const Late &b) { return a.fromUs < b.fromUs; });
    const double ran = (nowNs() - startNs) / 1e9;
    long long lostUs = 0;
    long long longestUs = 0;
    for (const Late &l : late) {
        std::printf("%lld %lld\n", l.fromUs, l.toUs);
        lostUs += l.toUs - l.fromUs;
        longestUs = std::max(longestUs, l.toUs - l.fromUs);
    }
    std::fprintf(stderr,
                 "%zu late wakes over %u processors in %.0f s (%.2f a second), %.1f ms late in all, longest %.2f ms%s\n",
                 late.size(), cpus, ran, late.size() / ran, lostUs / 1000.0, longestUs / 1000.0,
                 realtime ? "" : " (not real-time: waits behind other threads count too)");
    return 0;
}
