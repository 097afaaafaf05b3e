// Figures for reconnection after a lost link: the program (qvpsuctl,
// offscreen, in a private HOME) polls the simulated supply on loopback, and
// the supply goes away and comes back.
//  - time from the supply being reachable again to the first poll after the
//    reconnect, over a series of drops whose outages end in the first
//    back-off steps (1 and 2 s); median, the worst, and each against the
//    back-off step in force plus 200 ms
//  - whole-process processor time of the program while the supply stays
//    away: over the tries with their 1 to 16 s waits, and inside a 30 s wait
// Usage: bench_reconnect [--drops N] [--wait-seconds S]  (S: measured inside the 30 s wait, default 20; 0 skips it)
#include "session/reconnectschedule.h"

#include "supplysimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Processor time of every thread of the process, in nanoseconds.
qint64 processCpuNs(qint64 pid)
{
    qint64 sum = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + t + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            sum += f.readAll().split(' ').value(0).toLongLong();
    }
    return sum;
}

// The back-off step of the try that is pending `outageMs` after the loss.
int stepInForce(qint64 outageMs)
{
    qint64 at = 0;
    for (int n = 1;; ++n) {
        at += ReconnectDelayMs(n);
        if (at >= outageMs)
            return ReconnectDelayMs(n);
    }
}

std::unique_ptr<psusim::SupplySimulator> startSupply(quint16 port)
{
    psusim::SimOptions o;
    o.port = port;
    auto sim = std::make_unique<psusim::SupplySimulator>(o);
    if (!sim->start()) {
        std::printf("cannot start the simulator on port %u\n", unsigned(port));
        std::exit(1);
    }
    return sim;
}

double cpuPercent(qint64 pid, int ms)
{
    QElapsedTimer t;
    const qint64 c0 = processCpuNs(pid);
    t.start();
    QThread::msleep(ulong(ms));
    const qint64 c1 = processCpuNs(pid);
    return double(c1 - c0) / (double(t.nsecsElapsed())) * 100.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int drops = 10;
    int waitSeconds = 20;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--drops"))
            drops = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--wait-seconds"))
            waitSeconds = qMax(0, args[i + 1].toInt());
    }

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.path() + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                    | QFileDevice::ExeOwner);
    auto sim = startSupply(0);
    const quint16 port = sim->port();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(QVPSUCTL_PATH), {QStringLiteral("/a"), QStringLiteral("127.0.0.1"), QStringLiteral("/p"),
                                                  QString::number(port), QStringLiteral("/c")});
    if (!program.waitForStarted() || !sim->waitForReceived(QStringLiteral("meas:volt?"), 30000)) {
        std::printf("the program did not start polling\n");
        return 1;
    }
    QThread::msleep(2000);
    std::printf("connected and polling: whole process %.2f %% of a core (over 5 s)\n",
                cpuPercent(program.processId(), 5000));

    // Outages that end inside the first and the second wait.
    const std::vector<int> outages{200, 500, 800, 300, 600, 900, 1500, 2200, 2700, 400};
    std::vector<double> latencies;
    int withinTarget = 0;
    std::printf("\nreachable again -> first poll after the reconnect:\n");
    for (int i = 0; i < drops; ++i) {
        const int outage = outages[size_t(i) % outages.size()];
        sim->clearReceived();
        if (!sim->waitForReceived(QStringLiteral("meas:volt?"), 10000)) {
            std::printf("not polling before drop %d\n", i + 1);
            return 1;
        }
        QElapsedTimer down;
        down.start();
        sim.reset();
        QThread::msleep(ulong(outage));
        sim = startSupply(port);
        QElapsedTimer back;
        back.start();
        if (!sim->waitForReceived(QStringLiteral("meas:volt?"), 40000)) {
            std::printf("no poll after drop %d\n", i + 1);
            return 1;
        }
        const double ms = double(back.nsecsElapsed()) / 1e6;
        const int step = stepInForce(outage);
        const bool ok = ms < step + 200;
        withinTarget += ok;
        latencies.push_back(ms);
        std::printf("  drop %2d: away %4d ms, step %5d ms: %7.1f ms %s\n", i + 1, outage, step, ms,
                    ok ? "" : "(over step + 200 ms)");
        QThread::msleep(300);
    }
    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    std::printf("median %.1f ms, worst %.1f ms, %d of %d below their step + 200 ms\n", sorted[(sorted.size() - 1) / 2],
                sorted.back(), withinTarget, drops);

    // The supply stays away: tries at 1, 3, 7, 15 and 31 s, then every 30 s.
    std::printf("\nsupply away, whole-process processor time while the program waits:\n");
    sim.reset();
    const qint64 pid = program.processId();
    std::printf("  first 31 s (tries 1 to 5, waits of 1 to 16 s): %.3f %% of a core\n", cpuPercent(pid, 31000));
    if (waitSeconds > 0) {
        QThread::msleep(1500); // past try 5 at 31 s
        std::printf("  %d s inside the 30 s wait: %.3f %% of a core\n", waitSeconds,
                    cpuPercent(pid, waitSeconds * 1000));
    }

    program.terminate();
    if (!program.waitForFinished(10000))
        program.kill();
    return 0;
}
