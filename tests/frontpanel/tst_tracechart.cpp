#include "frontpanel/charttraces.h"
#include "frontpanel/tracechart.h"
#include "frontpanel/traceplot.h"

#include <QChartView>
#include <QImage>
#include <QLineSeries>
#include <QRandomGenerator>
#include <QTest>

// The traces are drawn by a plot item of our own over Qt Charts' layout. It
// must draw exactly what a line series on the same scales draws: the same
// pixels, clipped at the same edges, stacked the same over the scales.
class TestTraceChart : public QObject
{
    Q_OBJECT
private slots:
    void plotDrawsWhatALineSeriesDraws_data();
    void plotDrawsWhatALineSeriesDraws();
};

void TestTraceChart::plotDrawsWhatALineSeriesDraws_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("fixedVolt");
    QTest::addColumn<int>("hidden");
    QTest::newRow("full, own ranges") << 301 << false << -1;
    QTest::newRow("a few points") << 3 << false << -1;
    QTest::newRow("fixed range cuts the trace") << 301 << true << -1;
    QTest::newRow("current hidden") << 120 << false << int(TraceAmp);
}

void TestTraceChart::plotDrawsWhatALineSeriesDraws()
{
    QFETCH(int, points);
    QFETCH(bool, fixedVolt);
    QFETCH(int, hidden);

    QChartView view;
    view.resize(560, 300);
    ChartTraces traces;
    TraceChart chart(&view, traces);
    QRandomGenerator rng(7);
    for (int i = 0; i < points; ++i) {
        const double v = 12.5 + rng.bounded(0.4) - 0.2;
        const double a = 1.25 + rng.bounded(0.1) - 0.05;
        traces.AddChartPoints({v, a, v * a, v / a}, v * a);
    }
    if (fixedVolt)
        chart.setFixedRange(TraceVolt, AxisRange{12.45, 12.55});
    if (hidden >= 0)
        chart.toggleTrace(hidden);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    chart.refresh();
    QCoreApplication::processEvents();
    const QImage ours = view.grab().toImage();

    // The same points handed to the series that carry the scales.
    chart.plot().setVisible(false);
    QCoreApplication::processEvents();
    QVERIFY2(view.grab().toImage() != ours, "no trace drawn");
    for (int t = 0; t < TraceCount; ++t)
        chart.series(t)->replace(traces.points(t));
    QCoreApplication::processEvents();
    const QImage theirs = view.grab().toImage();

    QCOMPARE(ours.size(), theirs.size());
    int differing = 0;
    for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x)
            differing += ours.pixel(x, y) != theirs.pixel(x, y);
    }
    if (differing) {
        ours.save(QDir::temp().filePath(QStringLiteral("tracechart-ours.png")));
        theirs.save(QDir::temp().filePath(QStringLiteral("tracechart-series.png")));
    }
    QCOMPARE(differing, 0);
}

QTEST_MAIN(TestTraceChart)
#include "tst_tracechart.moc"
