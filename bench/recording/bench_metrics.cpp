// Figures for the monitoring endpoint, with the program's own collector and
// server on loopback (no window; the shared state is filled as a polling
// session leaves it, the link counters hold 100000 polls):
//  - building one exposition text: the copy under the locks (Collect) and
//    the formatting after it, medians over 1000
//  - the scrape as a client sees it: GET /metrics on one kept connection,
//    median and 99th percentile over 1000, and the endpoint thread's
//    processor time per scrape (/proc/self/task/<tid>/schedstat, ns)
//  - the processor time the endpoint thread takes at one scrape per second,
//    over --seconds S (default 20), and what the main thread's hand-over of
//    the set-points (4 times a second) costs
// Usage: bench_metrics [--seconds S]
#include "recording/metricscollector.h"
#include "recording/metricsendpoint.h"
#include "recording/metricsexposition.h"
#include "session/linkquality.h"
#include "shell/helpers.h"
#include "shell/psustate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentileOf(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

// Nanoseconds on a processor of the thread named `name` in this process.
qint64 threadCpuNs(const QByteArray &name)
{
    for (const QString &tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
        if (stat.open(QIODevice::ReadOnly))
            return stat.readAll().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One GET on a kept connection; the answer's size, 0 on failure.
qsizetype scrape(QTcpSocket &s)
{
    s.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray got;
    while (s.waitForReadyRead(5000)) {
        got += s.readAll();
        const int head = got.indexOf("\r\n\r\n");
        const int at = got.indexOf("Content-Length:");
        if (head < 0 || at < 0)
            continue;
        const qsizetype length = got.mid(at + 15, got.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        if (got.size() >= head + 4 + length)
            return length;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 20;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--seconds")); i >= 0 && i + 1 < args.size())
        seconds = std::max(1, args[i + 1].toInt());

    PsuState psu;
    {
        QMutexLocker lock(&psu.PsuLock);
        psu.Live = {12.503, 1.251, 0x2000, 0, 0, 0, 0, 3600};
        psu.IdnText = QStringLiteral("DELTA ELEKTRONIKA BV,SM70-AR-24,000012345678,P0150,0");
        psu.Control.Counting = true;
    }
    psu.Connected = true;
    auto quality = std::make_shared<LinkQuality>();
    for (qint64 i = 0; i < 100000; ++i) {
        quality->PollSent();
        quality->PollAnswered(i * 95 + (i % 7));
    }
    MetricsCollector collector(psu);
    collector.setPanel(12.5, 2.0, QStringLiteral("Rack 2"));
    collector.setLinkQuality(quality);

    std::vector<double> collectUs, formatUs;
    qsizetype textSize = 0;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer t;
        t.start();
        const MetricsSnapshot s = collector.Collect();
        collectUs.push_back(double(t.nsecsElapsed()) / 1000.0);
        t.restart();
        textSize = MetricsExposition(s).size();
        formatUs.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    std::printf("exposition text: %lld bytes\n", (long long)textSize);
    std::printf("copy under the locks (Collect): median %.1f us\n", medianOf(collectUs));
    std::printf("formatting outside them:        median %.1f us\n", medianOf(formatUs));

    std::vector<double> panelUs;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer t;
        t.start();
        collector.setPanel(12.5, 2.0, QStringLiteral("Rack 2"));
        collector.setLinkQuality(quality);
        panelUs.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    std::printf("main thread hand-over (4/s):    median %.2f us, %.5f %% of one core\n", medianOf(panelUs),
                medianOf(panelUs) * 4 / 1e6 * 100);

    MetricsEndpoint endpoint([&collector] { return MetricsExposition(collector.Collect()); });
    const MetricsEndpoint::Outcome o = endpoint.start(QHostAddress(QHostAddress::LocalHost), 0);
    if (!o.listening) {
        std::fprintf(stderr, "%s\n", qPrintable(o.message));
        return 1;
    }
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, o.port);
    if (!s.waitForConnected(5000) || scrape(s) == 0) {
        std::fprintf(stderr, "no scrape\n");
        return 1;
    }
    std::vector<double> scrapeUs;
    const qint64 cpu0 = threadCpuNs("metrics");
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer t;
        t.start();
        if (scrape(s) == 0) {
            std::fprintf(stderr, "scrape %d failed\n", i);
            return 1;
        }
        scrapeUs.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    const qint64 cpu1 = threadCpuNs("metrics");
    std::printf("scrape round trip over 1000:    median %.1f us, 99th percentile %.1f us\n", medianOf(scrapeUs),
                percentileOf(scrapeUs, 99));
    std::printf("endpoint thread per scrape:     %.1f us of processor time\n", double(cpu1 - cpu0) / 1000.0 / 1000.0);

    const qint64 cpu2 = threadCpuNs("metrics");
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < seconds; ++i) {
        scrape(s);
        QThread::msleep(quint32(std::max<qint64>(0, qint64(i + 1) * 1000 - wall.elapsed())));
    }
    const qint64 cpu3 = threadCpuNs("metrics");
    const double percent = double(cpu3 - cpu2) / double(wall.nsecsElapsed()) * 100.0;
    std::printf("at one scrape per second (%d s): endpoint thread %.4f %% of one core (%.1f us per second)\n", seconds,
                percent, double(cpu3 - cpu2) / 1000.0 / double(seconds));
    return 0;
}
