// Figures for the front panel's main-thread work, with every trace holding
// its full 301 points:
//  - one FP_MEASURED update (display update, statistics, chart point), without drawing
//  - one FP_CYCLE update (the same plus the readout texts), without drawing
//  - one chart redraw (series hand-over, axis ranging and painting the view)
//  - FP_MEASURED plus the window's drawing of everything it changed
// Run it under the display it is meant for (Xvfb, or QT_QPA_PLATFORM=offscreen).
#include "frontpanel/tpsufrontpf.h"
#include "frontpanel/tracechart.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <QApplication>
#include <QChartView>
#include <QLineSeries>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

void report(const char *what, std::vector<double> v, const char *unit)
{
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) { return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))]; };
    std::printf("%-52s n=%-6zu median %8.1f %s   p99 %8.1f %s\n", what, v.size(), pct(0.5), unit, pct(0.99), unit);
}

double nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

// A supply at about 12.5 V into 10 Ω, with the simulator's noise.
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
    PsuState psu;
    psu.MaxVolt = 70;
    psu.MaxAmp = 24;
    psu.MaxPow = 800;
    TPsuFrontpF fp(psu, QStringLiteral("Bench"));
    fp.show();
    if (!QTest::qWaitForWindowExposed(&fp))
        return 1;
    QRandomGenerator rng(1);
    if (qEnvironmentVariableIsSet("NOAA"))
        fp.findChild<QChartView *>(QStringLiteral("Chart1"))->setRenderHint(QPainter::Antialiasing, false);
    if (qEnvironmentVariableIsSet("FIXED"))
        for (int t = 0; t < TraceCount; ++t) fp.traceChart().setFixedRange(t, AxisRange{0, 30});
    if (qEnvironmentVariableIsSet("THIN"))
        for (int t = 0; t < TraceCount; ++t) { QPen pen = fp.traceChart().series(t)->pen(); pen.setWidth(1); fp.traceChart().series(t)->setPen(pen); }

    // Fill every trace to its limit.
    for (int i = 0; i < 400; ++i) {
        publish(psu, rng);
        fp.WndProc(WM_FRONTPANEL, FP_MEASURED, 82);
    }
    fp.traceChart().refresh();
    QCoreApplication::processEvents();
    std::printf("points per trace: %lld\n", static_cast<long long>(fp.chartTraces().points(TraceVolt).size()));

    constexpr int N = 3000;
    std::vector<double> measured, cycle, redraw, withPaint;
    for (int i = 0; i < N; ++i) {
        publish(psu, rng);
        const double t0 = nowNs();
        fp.WndProc(WM_FRONTPANEL, FP_MEASURED, 82);
        measured.push_back((nowNs() - t0) / 1e3);
    }
    for (int i = 0; i < N; ++i) {
        publish(psu, rng);
        const double t0 = nowNs();
        fp.WndProc(WM_FRONTPANEL, FP_CYCLE, 190);
        cycle.push_back((nowNs() - t0) / 1e3);
    }
    QCoreApplication::processEvents();
    for (int i = 0; i < 300; ++i) {
        publish(psu, rng);
        fp.WndProc(WM_FRONTPANEL, FP_MEASURED, 82);
        QCoreApplication::processEvents();
        const double t0 = nowNs();
        fp.traceChart().refresh();
        const double t1 = nowNs();
        QCoreApplication::processEvents();
        const double t2 = nowNs();
        fp.findChild<QChartView *>(QStringLiteral("Chart1"))->viewport()->repaint();
        redraw.push_back((nowNs() - t0) / 1e3);
        if (i % 50 == 0) std::printf("refresh %.0f  events %.0f  repaint %.0f\n", (t1-t0)/1e3, (t2-t1)/1e3, (nowNs()-t2)/1e3);
    }
    for (int i = 0; i < 300; ++i) {
        publish(psu, rng);
        const double t0 = nowNs();
        fp.WndProc(WM_FRONTPANEL, FP_MEASURED, 82);
        // The widgets' own repaint (bars, colours, statistics page), not the chart's.
        QCoreApplication::processEvents();
        withPaint.push_back((nowNs() - t0) / 1e3);
        fp.traceChart().refresh();
        QCoreApplication::processEvents();
    }

    report("FP_MEASURED update (no drawing)", measured, "us");
    report("FP_CYCLE update (no drawing)", cycle, "us");
    report("chart redraw, 4 x 301 points", redraw, "us");
    report("FP_MEASURED update + widget repaint", withPaint, "us");
    return 0;
}
