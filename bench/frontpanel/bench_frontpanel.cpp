// Main-thread figures of the front panel of an identified session, every
// trace holding its 301 points of noisy readings (12.5 V into 10 Ω):
//  - FP_MEASURED: the display update with its chart point, without drawing
//  - FP_MEASURED with the repaint it causes
//  - the chart's redraw, split into the series' geometry and the painting
//  - FP_CYCLE: the update with readout texts, the chart redraw and the repaint
//  - the resulting load at the normal and the fast poll rate
// Run it under the display it is meant for (Xvfb, or QT_QPA_PLATFORM=offscreen).
// --thin-traces and --no-antialias show what the chart's look costs;
// --adaptive runs it all with the adaptive fixed scales on.
#include "frontpanel/tpsufrontpf.h"
#include "frontpanel/tracechart.h"
#include "frontpanel/traceplot.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double report(const char *what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) { return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))]; };
    double mean = 0;
    for (double x : v)
        mean += x / v.size();
    std::printf("%-48s n=%-5zu median %8.1f us   p99 %8.1f us   mean %8.1f us\n", what, v.size(), pct(0.5),
                pct(0.99), mean);
    return mean;
}

double nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

void publish(PsuState &psu, QRandomGenerator &rng)
{
    const double noise = 1 + (rng.generateDouble() - 0.5) * 0.004;
    QMutexLocker lock(&psu.PsuLock);
    psu.Live.MeasVolt = 12.5 * noise;
    psu.Live.MeasAmp = 1.25 * noise;
    psu.Live.StatRegA = 0x2001;
    psu.Live.StatRegB = 0;
    psu.Live.WatchdogValue = 4900;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    PsuState psu;
    psu.MaxVolt = 70;
    psu.MaxAmp = 24;
    psu.MaxPow = 800;
    TPsuFrontpF fp(psu, QStringLiteral("Bench"));
    fp.show();
    if (!QTest::qWaitForWindowExposed(&fp))
        return 1;
    if (args.contains(QStringLiteral("--no-antialias")))
        fp.findChild<QChartView *>(QStringLiteral("Chart1"))->setRenderHint(QPainter::Antialiasing, false);
    if (args.contains(QStringLiteral("--thin-traces"))) {
        for (int t = 0; t < TraceCount; ++t) {
            QPen pen = fp.traceChart().plot().pen(t);
            pen.setWidth(1);
            fp.traceChart().plot().setPen(t, pen);
        }
    }

    if (args.contains(QStringLiteral("--adaptive"))) {
        for (const char *item : {"fixedscalemn", "adaptfixmn", "MenuItem6"})
            fp.findChild<QAction *>(QLatin1String(item))->trigger();
    }

    // An identified session, so the updates show their readouts.
    psu.Connected = true;
    fp.WndProc(WM_FRONTPANEL, FP_CONNECT, 0);
    fp.WndProc(WM_FRONTPANEL, FP_IDENTIFIED, 0);

    QRandomGenerator rng(1);
    for (int i = 0; i < 400; ++i) {
        publish(psu, rng);
        fp.WndProc(WM_FRONTPANEL, FP_MEASURED, 82);
    }
    fp.WndProc(WM_FRONTPANEL, FP_CYCLE, 190);
    QCoreApplication::processEvents();
    std::printf("points per trace: %lld\n", static_cast<long long>(fp.chartTraces().points(TraceVolt).size()));

    std::vector<double> measured, measuredPainted, cycle, cycleNoPoints;
    for (int i = 0; i < 3000; ++i) {
        publish(psu, rng);
        const double t0 = nowNs();
        fp.WndProc(WM_FRONTPANEL, FP_MEASURED, 82);
        measured.push_back((nowNs() - t0) / 1e3);
    }
    // Two measurements per cycle, as in normal mode (82 ms polls, 190 ms cycles).
    for (int i = 0; i < 300; ++i) {
        for (int k = 0; k < 2; ++k) {
            publish(psu, rng);
            const double t0 = nowNs();
            fp.WndProc(WM_FRONTPANEL, FP_MEASURED, 82);
            QCoreApplication::processEvents();
            measuredPainted.push_back((nowNs() - t0) / 1e3);
        }
        publish(psu, rng);
        const double t0 = nowNs();
        fp.WndProc(WM_FRONTPANEL, FP_CYCLE, 190);
        // A cycle that draws its points (every other one at the real rate).
        fp.traceChart().refresh();
        QCoreApplication::processEvents();
        cycle.push_back((nowNs() - t0) / 1e3);
        // The same without new points: the readouts alone.
        publish(psu, rng);
        const double t1 = nowNs();
        fp.WndProc(WM_FRONTPANEL, FP_CYCLE, 191);
        QCoreApplication::processEvents();
        cycleNoPoints.push_back((nowNs() - t1) / 1e3);
    }

    {
        std::vector<double> geo, paint;
        for (int i = 0; i < 300; ++i) {
            publish(psu, rng);
            fp.WndProc(WM_FRONTPANEL, FP_MEASURED, 82);
            QCoreApplication::processEvents();
            const double t0 = nowNs();
            fp.traceChart().refresh();
            const double t1 = nowNs();
            QCoreApplication::processEvents();
            geo.push_back((t1 - t0) / 1e3);
            paint.push_back((nowNs() - t1) / 1e3);
        }
        report("chart geometry", geo);
        report("chart paint", paint);
    }
    report("FP_MEASURED update, no drawing", measured);
    const double m = report("FP_MEASURED update + repaint", measuredPainted);
    const double c = report("FP_CYCLE update + chart redraw + repaint", cycle);
    const double n = report("FP_CYCLE update + repaint, no new points", cycleNoPoints);
    // The session posts about 11 (normal) or 85 (fast) FP_MEASURED and at most
    // 5.3 FP_CYCLE a second; every other cycle draws the chart.
    const double draws = 1000.0 / (2 * 190);
    std::printf("display work, normal mode: %.2f %% of a core\n", (11 * m + draws * c + (5.3 - draws) * n) / 1e4);
    std::printf("display work, fast mode:   %.2f %% of a core\n", (85 * m + draws * c + (5.3 - draws) * n) / 1e4);
    return 0;
}
