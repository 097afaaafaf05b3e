// What one wake-up of an idle Qt event loop costs this machine: a timer with
// nothing to do fires at a given rate, and the thread's processor time per
// firing is printed. Everything a window does at each poll comes on top of
// this, so it is the yardstick for the front panel's figures per poll.
//
//   bench_wakeup [seconds] [rate per second ...]   (default 10 s at 10 and 100)
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    QList<int> rates;
    for (int i = 2; i < argc; ++i)
        rates.append(std::atoi(argv[i]));
    if (rates.isEmpty())
        rates = {10, 100};

    for (const int rate : rates) {
        long long firings = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1000 / rate);
        QObject::connect(&tick, &QTimer::timeout, [&firings] { ++firings; });
        QTimer end;
        end.setSingleShot(true);
        QObject::connect(&end, &QTimer::timeout, &app, &QCoreApplication::quit);
        const long long cpu0 = threadCpuNs();
        tick.start();
        end.start(seconds * 1000);
        app.exec();
        const long long cpu = threadCpuNs() - cpu0;
        std::printf("%4d wake-ups a second: %lld in %d s, %.1f us processor time each, %.2f %% of a core\n", rate,
                    firings, seconds, firings ? double(cpu) / 1e3 / double(firings) : 0.0,
                    double(cpu) / 1e7 / double(seconds));
    }
    return 0;
}
