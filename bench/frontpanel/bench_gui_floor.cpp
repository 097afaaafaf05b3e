// The floor under the whole program's processor time: the least a Qt window
// can do for a poll. A thread sends the poll query to the simulator over a
// plain socket at the session's pace (as bench_raw_poll) and posts each
// answer to the main thread, which shows it in one readout-sized label; a
// clock in the menu bar goes once a second. No chart, statistics, file or
// parsing. Prints the process's, the main thread's and the poll thread's
// processor time. Run it on the display the program is measured on.
// --no-repaint leaves the label as it is: the wake-up alone.
//
//   bench_gui_floor <port> [seconds] [period ms] [--no-repaint]
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QThread>
#include <QTime>
#include <QTimer>

#include "rawpoll.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using rawpoll::nsOf;

class PollThread : public QThread
{
public:
    PollThread(int fd, int periodMs, QLabel *shown, bool repaint)
        : m_fd(fd), m_periodMs(periodMs), m_shown(shown), m_repaint(repaint)
    {
    }
    std::atomic<long long> cpuNs{0};
    std::atomic<int> polls{0};
    std::atomic<bool> failed{false};

protected:
    void run() override
    {
        long long next = nsOf(CLOCK_MONOTONIC);
        while (!isInterruptionRequested()) {
            std::string reply;
            if (const char *why = rawpoll::exchange(m_fd, &reply))
                return fail(why);
            const QByteArray answer = QByteArray::fromStdString(reply);
            const int count = ++polls;
            // Each poll changes the label's text, so each one repaints it.
            QMetaObject::invokeMethod(
                m_shown,
                [label = m_shown, answer, count, repaint = m_repaint] {
                    if (repaint)
                        label->setText(QString::number(count % 1000) + QLatin1Char(' ')
                                       + QString::fromLatin1(answer.left(4)));
                },
                Qt::QueuedConnection);
            next += m_periodMs * 1000000LL;
            rawpoll::sleepUntil(next);
            cpuNs = nsOf(CLOCK_THREAD_CPUTIME_ID);
        }
    }

private:
    void fail(const char *why)
    {
        std::fprintf(stderr, "%s\n", why);
        failed = true;
    }
    int m_fd;
    int m_periodMs;
    QLabel *m_shown;
    bool m_repaint;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_gui_floor <port> [seconds] [period ms] [--no-repaint]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const int port = std::atoi(argv[1]);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 20;
    const int periodMs = argc > 3 ? std::atoi(argv[3]) : 90;

    const int fd = rawpoll::connectLoopback(port);
    if (fd < 0)
        return 1;

    // About the front panel's size, with one readout of its size and font.
    QMainWindow window;
    window.resize(640, 560);
    auto *panel = new QWidget(&window);
    window.setCentralWidget(panel);
    auto *shown = new QLabel(panel);
    shown->setGeometry(20, 20, 208, 44);
    QFont big = shown->font();
    big.setPixelSize(40);
    shown->setFont(big);
    QAction *clock = window.menuBar()->addAction(QString());
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, &window,
                     [clock] { clock->setText(QTime::currentTime().toString(QStringLiteral("hh:mm:ss"))); });
    ticks.start(1000);
    window.show();

    const bool repaint = !app.arguments().contains(QStringLiteral("--no-repaint"));
    PollThread poller(fd, periodMs, shown, repaint);
    // A few seconds to settle before the measured stretch.
    long long cpu0 = 0, main0 = 0, poll0 = 0, wall0 = 0;
    int polls0 = 0;
    QTimer::singleShot(3000, &window, [&] {
        cpu0 = nsOf(CLOCK_PROCESS_CPUTIME_ID);
        main0 = nsOf(CLOCK_THREAD_CPUTIME_ID);
        poll0 = poller.cpuNs;
        polls0 = poller.polls;
        wall0 = nsOf(CLOCK_MONOTONIC);
    });
    QTimer::singleShot(3000 + int(seconds * 1000), &window, [&] {
        const double wall = double(nsOf(CLOCK_MONOTONIC) - wall0);
        const double cpu = double(nsOf(CLOCK_PROCESS_CPUTIME_ID) - cpu0);
        const double mainCpu = double(nsOf(CLOCK_THREAD_CPUTIME_ID) - main0);
        const double pollCpu = double(poller.cpuNs - poll0);
        const int n = poller.polls - polls0;
        std::printf("gui floor%s: %.2f %% of a core (main %.2f %%, poll thread %.2f %%), %.1f polls/s, per poll: "
                    "main %.0f us, poll thread %.0f us\n",
                    repaint ? "" : " (no repaint)", 100 * cpu / wall, 100 * mainCpu / wall, 100 * pollCpu / wall,
                    n / (wall / 1e9), n ? mainCpu / n / 1000 : 0.0, n ? pollCpu / n / 1000 : 0.0);
        app.quit();
    });
    poller.start();
    const int rc = app.exec();
    poller.requestInterruption();
    poller.wait();
    ::close(fd);
    return poller.failed ? 1 : rc;
}
