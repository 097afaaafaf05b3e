#include "frontpanel/measurementstats.h"
#include "shell/helpers.h"

#include <QTest>

class TestMeasurementStats : public QObject
{
    Q_OBJECT
private slots:
    void countsAndHoldsResistance();
    void clearingKeepsHeldResistance();
    void texts();
    void pendingTextsAreTheLastWritten_data();
    void pendingTextsAreTheLastWritten();
    void adaptiveRange_data();
    void adaptiveRange();
};

void TestMeasurementStats::countsAndHoldsResistance()
{
    MeasurementStatistics s;
    // Power and resistance start from 0 until the first clearing; the first
    // sample replaces the resistance minimum 0 with the clearing mark.
    QVERIFY(!s.AccumulateSample(1, 0.1, 0.1, 0));
    QCOMPARE(s.Res.min, 1e25);
    QCOMPARE(s.Pow.min, 0.0);
    QVERIFY(s.AccumulateSample(10, 1, 10, 10));
    QCOMPARE(s.ResistanceShown, 10.0);
    // Not valid: too little power, or R at 0.1 mΩ; the held value counts again.
    QVERIFY(!s.AccumulateSample(1, 0.5, 0.5, 2));
    QVERIFY(!s.AccumulateSample(1, 10000, 10, 0.0001));
    QCOMPARE(s.SampleCount, 4);
    QCOMPARE(s.Res.sum, 0 + 10 + 10 + 10.0);
    QCOMPARE(s.Res.min, 10.0);
    QCOMPARE(s.Res.max, 10.0);
    QCOMPARE(s.Volt.max, 10.0);
    QCOMPARE(s.Amp.sum, 0.1 + 1 + 0.5 + 10000);
}

void TestMeasurementStats::clearingKeepsHeldResistance()
{
    MeasurementStatistics s;
    s.AccumulateSample(10, 1, 10, 10);
    s.ClearStatistics();
    QCOMPARE(s.SampleCount, 0);
    QCOMPARE(s.ResistanceShown, 10.0);
    QCOMPARE(s.Res.min, 1e25);
    QCOMPARE(s.Pow.max, -1e12);
    QCOMPARE(s.Volt.min, 1e12);
    QCOMPARE(s.Pow.sum, 0.0);

    MeasurementStatistics start;
    start.AccumulateSample(3, 3, 9, 1);
    start.ClearVoltAmp();
    QCOMPARE(start.Volt.max, -1e12);
    QCOMPARE(start.Pow.max, 9.0);
    QCOMPARE(start.SampleCount, 0);
}

void TestMeasurementStats::texts()
{
    MeasurementStatistics s;
    StatisticsTexts t = FormatStatistics(s);
    QVERIFY(!t.meanVolt && !t.maxVolt && !t.minRes);
    QCOMPARE(t.minPow, FormatAdaptive(0) + "W");
    QCOMPARE(t.points, QStringLiteral("0"));

    s.ClearStatistics();
    s.AccumulateSample(12, 0, 4000, 0);
    s.AccumulateSample(13, 0, 1, 0);
    t = FormatStatistics(s);
    QCOMPARE(t.maxPow, QStringLiteral("4.0000kW"));
    QCOMPARE(t.minPow, FormatAdaptive(1) + "W");
    QCOMPARE(t.meanPow.value_or(QString()), FormatAdaptive(2000.5) + "W");
    QCOMPARE(t.meanVolt.value_or(QString()), FormatAdaptive(12.5) + "V");
    QCOMPARE(t.minVolt.value_or(QString()), FormatAdaptive(12) + "V");
    // A sum of exactly 0 leaves the mean as it was.
    QVERIFY(!t.meanAmp);
    QCOMPARE(t.maxAmp.value_or(QString()), FormatAdaptive(0) + "A");
    // No valid resistance since the clearing: the extremes show empty, neither
    // the clearing's marks nor the values from before the clearing.
    QCOMPARE(t.minRes, std::optional<QString>(QString()));
    QCOMPARE(t.maxRes, std::optional<QString>(QString()));
    QVERIFY(!t.meanRes);
    QCOMPARE(t.points, QStringLiteral("2"));

    s.AccumulateSample(12, 2, 24, 6);
    t = FormatStatistics(s);
    QCOMPARE(t.minRes.value_or(QString()), FormatAdaptive(6) + "Ω");
    QCOMPARE(t.maxRes.value_or(QString()), FormatAdaptive(6) + "Ω");
    QCOMPARE(t.meanRes.value_or(QString()), FormatAdaptive(2.0) + "Ω");
}

namespace {

using Page = std::array<QString, 13>;

// What the page shows after texts are written onto it: a missing one keeps its field.
void write(Page &page, const StatisticsTexts &t)
{
    const std::array<std::optional<QString>, 13> fields{t.minVolt, t.meanVolt, t.maxVolt, t.minAmp, t.meanAmp,
                                                        t.maxAmp,  t.minRes,   t.meanRes, t.maxRes, t.minPow,
                                                        t.meanPow, t.maxPow,   t.points};
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i])
            page[i] = *fields[i];
    }
}

} // namespace

// Steps: a sample "v i p r", "clear" (all statistics) or "clearva" (volt and
// amp only), "show" (the page is shown: pending texts written).
void TestMeasurementStats::pendingTextsAreTheLastWritten_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("samples") << QStringList{"12 1.2 14.4 10", "12.5 1.25 15.6 10", "show", "12.4 1.24 15.3 10"};
    QTest::newRow("clearing, then nothing counted")
        << QStringList{"12 1.2 14.4 10", "show", "13 1.3 16.9 10", "clear", "clearva"};
    QTest::newRow("zero sums keep older means")
        << QStringList{"12 1.2 14.4 10", "show", "clear", "0 0 0 0", "0 0 0 0", "5 0 0 0"};
    QTest::newRow("resistance never valid after clearing")
        << QStringList{"12 1.2 14.4 10", "clear", "1 0.1 0.1 0", "1 0.1 0.1 0", "show", "10 1 10 10"};
    QTest::newRow("hidden through a clearing")
        << QStringList{"12 1.2 14.4 10", "0 2 0 0", "clear", "0 0 0 0", "3 3 9 1", "clearva"};
}

void TestMeasurementStats::pendingTextsAreTheLastWritten()
{
    QFETCH(QStringList, steps);
    MeasurementStatistics s;
    PendingStatistics pending;
    // Written at every update, as before pending texts, and written when shown.
    Page everyUpdate;
    Page whenShown;
    steps << QStringLiteral("show");
    for (const QString &step : std::as_const(steps)) {
        if (step == QLatin1String("show")) {
            if (const std::optional<StatisticsTexts> t = pending.Take())
                write(whenShown, *t);
            QCOMPARE(whenShown, everyUpdate);
            QVERIFY(!pending.Take());
            continue;
        }
        if (step == QLatin1String("clear")) {
            s.ClearStatistics();
        } else if (step == QLatin1String("clearva")) {
            s.ClearVoltAmp();
        } else {
            const QStringList x = step.split(QLatin1Char(' '));
            s.AccumulateSample(x[0].toDouble(), x[1].toDouble(), x[2].toDouble(), x[3].toDouble());
        }
        write(everyUpdate, FormatStatistics(s));
        pending.Update(s);
    }
}

void TestMeasurementStats::adaptiveRange_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("12.2 to 12.9") << 12.2 << 12.9 << 11.0 << 13.0;
    QTest::newRow("negative minimum cuts towards zero") << -0.4 << 3.5 << -1.0 << 4.0;
    QTest::newRow("both negative") << -5.5 << -2.2 << -6.0 << -1.0;
}

void TestMeasurementStats::adaptiveRange()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, low);
    QFETCH(double, high);
    QCOMPARE(AdaptiveRange({min, max, 0}), (AxisRange{low, high}));
}

QTEST_GUILESS_MAIN(TestMeasurementStats)
#include "tst_measurementstats.moc"
