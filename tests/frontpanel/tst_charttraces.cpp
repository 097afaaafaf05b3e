/*
 * Checks which readings become chart points, how long a trace grows, and how the axis range and
 * its ticks are chosen. The first three tests feed a new ChartTraces and read back its points,
 * data range and revision. The last three call the free functions DrawnRange, NiceTickStep,
 * TickAnchor and SteadyRange with rows from their _data slots and keep no state between rows.
 */
#include "frontpanel/charttraces.h"

#include <QTest>

Q_DECLARE_METATYPE(AxisRange)
Q_DECLARE_METATYPE(std::optional<AxisRange>)

namespace {

// Adds n readings whose voltage is the loop index, so a point's y tells which reading it came
// from. The power of 10 W is far above the 0.5 W that counts as low.
void fill(ChartTraces &c, int n)
{
    for (int i = 0; i < n; ++i)
        c.AddChartPoints({double(i), 1, 2, 3}, 10);
}

} // namespace

class TestChartTraces : public QObject
{
    Q_OBJECT
private slots:
    void pauseOnLowPower_data();
    void pauseOnLowPower();
    void trimsAbove300EvenWhenFrozen();
    void numbersPointsAfterTheLastOne();
    void drawnRange_data();
    void drawnRange();
    void ticks_data();
    void ticks();
    void steadyRange_data();
    void steadyRange();
};

void TestChartTraces::pauseOnLowPower_data()
{
    QTest::addColumn<bool>("pause");
    QTest::addColumn<QList<double>>("powers");
    QTest::addColumn<QList<int>>("added");  // 1 when the reading added a point
    // Three low readings in a row still add points and the fourth is dropped; 2.0 W resumes at
    // once.
    QTest::newRow("pause on") << true << QList<double>{1.0, 0.3, 0.3, 0.3, 0.3, 2.0} << QList<int>{1, 1, 1, 1, 0, 1};
    // A new chart that starts low adds nothing until 0.6 W arrives. The last reading, -0.51 W,
    // adds although three low ones precede it, so the magnitude counts and not the sign.
    QTest::newRow("0.5 W is low") << true << QList<double>{0.5, 0.6, 0.5, 0.5, 0.5, -0.51}
                                  << QList<int>{0, 1, 1, 1, 1, 1};
    QTest::newRow("pause off") << false << QList<double>{0, 0, 0, 0, 0} << QList<int>{1, 1, 1, 1, 1};
}

void TestChartTraces::pauseOnLowPower()
{
    QFETCH(bool, pause);
    QFETCH(QList<double>, powers);
    QFETCH(QList<int>, added);
    ChartTraces c;
    c.PauseOnLowPower = pause;
    for (int k = 0; k < powers.size(); ++k) {
        const auto before = c.points(TracePow).size();
        c.AddChartPoints({0, 0, powers[k], 0}, powers[k]);
        QCOMPARE(int(c.points(TracePow).size() - before), added[k]);
    }
}

void TestChartTraces::trimsAbove300EvenWhenFrozen()
{
    ChartTraces c;
    fill(c, 305);
    for (int t = 0; t < TraceCount; ++t)
        QCOMPARE(c.points(t).size(), 301);
    // Numbering starts at 1 while the readings start at 0. Of 305 points the first four are gone,
    // so x runs from 5 to 305 and y from 4 to 304.
    QCOMPARE(c.points(TraceVolt).first(), QPointF(5, 4));
    QCOMPARE(c.points(TraceVolt).last(), QPointF(305, 304));

    c.GraphFrozen = true;
    const quint64 revision = c.revision();
    // The first frozen add only trims, from 301 to 300, and that change moves the revision. Later
    // frozen adds find nothing to trim, so the revision has to stand still.
    fill(c, 3);
    QCOMPARE(c.points(TraceVolt).size(), 300);
    QCOMPARE(c.points(TraceRes).size(), 300);
    QVERIFY(c.revision() != revision);
    const quint64 still = c.revision();
    fill(c, 2);
    QCOMPARE(c.points(TraceVolt).size(), 300);
    QCOMPARE(c.revision(), still);
}

void TestChartTraces::numbersPointsAfterTheLastOne()
{
    ChartTraces c;
    // x is the trace's last x plus one, or 1 on an empty trace; the voltage trace stays empty
    // meanwhile.
    c.AppendPoint(TraceAmp, 0.5);
    c.AppendPoint(TraceAmp, 0.7);
    QCOMPARE(c.points(TraceAmp).last(), QPointF(2, 0.7));
    QCOMPARE(c.points(TraceVolt).size(), 0);
    c.ClearGraph();
    c.AddChartPoints({1, 2, 3, 4}, 3);
    // Clearing restarts the numbering at 1. The inner parentheses below keep the commas in the
    // braces from splitting the macro's arguments.
    for (int t = 0; t < TraceCount; ++t)
        QCOMPARE(c.points(t), (QList<QPointF>{QPointF(1, t + 1)}));
    QCOMPARE(c.DataRange(TraceRes), (AxisRange{4, 4}));
}

void TestChartTraces::drawnRange_data()
{
    QTest::addColumn<std::optional<AxisRange>>("fixed");
    QTest::addColumn<std::optional<AxisRange>>("data");
    QTest::addColumn<AxisRange>("drawn");
    QTest::newRow("data") << std::optional<AxisRange>() << std::optional<AxisRange>(AxisRange{12.49, 12.51})
                          << AxisRange{12.49, 12.51};
    QTest::newRow("fixed wins") << std::optional<AxisRange>(AxisRange{0, 60})
                                << std::optional<AxisRange>(AxisRange{12, 13}) << AxisRange{0, 60};
    QTest::newRow("flat data in the middle") << std::optional<AxisRange>() << std::optional<AxisRange>(AxisRange{5, 5})
                                             << AxisRange{4, 6};
    QTest::newRow("no data") << std::optional<AxisRange>() << std::optional<AxisRange>() << AxisRange{-1, 1};
    // A fixed range of 0 to 0 still wins over the data and is then widened by 1 on both sides,
    // like flat data.
    QTest::newRow("fixed before identification") << std::optional<AxisRange>(AxisRange{0, 0})
                                                 << std::optional<AxisRange>(AxisRange{1, 2}) << AxisRange{-1, 1};
}

void TestChartTraces::drawnRange()
{
    QFETCH(std::optional<AxisRange>, fixed);
    QFETCH(std::optional<AxisRange>, data);
    QFETCH(AxisRange, drawn);
    QCOMPARE(DrawnRange(fixed, data), drawn);
}

void TestChartTraces::ticks_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("intervals");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("anchor");
    QTest::newRow("0..60 in 10") << 0.0 << 60.0 << 10 << 10.0 << 0.0;
    QTest::newRow("-1..1 in 4") << -1.0 << 1.0 << 4 << 0.5 << -1.0;
    QTest::newRow("12.49..12.51 in 10") << 12.49 << 12.51 << 10 << 0.002 << 12.49;
    // 1.2 over 4 is 0.3, which goes up to the round step 0.5. The anchor is the first multiple of
    // the step not below min: 0, since -0.5 lies under -0.3.
    QTest::newRow("just below zero") << -0.30000000000000004 << 0.9 << 4 << 0.5 << 0.0;
    QTest::newRow("0..800 in 4") << 0.0 << 800.0 << 4 << 200.0 << 0.0;
}

void TestChartTraces::ticks()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, intervals);
    QFETCH(double, step);
    QFETCH(double, anchor);
    const double s = NiceTickStep(max - min, intervals);
    QVERIFY2(qAbs(s - step) < step * 1e-9, qPrintable(QString::number(s)));
    QVERIFY2(qAbs(TickAnchor(min, s) - anchor) < step * 1e-6, qPrintable(QString::number(TickAnchor(min, s))));
    QVERIFY(TickAnchor(min, s) >= min - s * 1e-6);
}

void TestChartTraces::steadyRange_data()
{
    QTest::addColumn<AxisRange>("shown");
    QTest::addColumn<AxisRange>("data");
    QTest::addColumn<int>("intervals");
    QTest::addColumn<AxisRange>("drawn");
    QTest::newRow("first look: round values around the data")
        << AxisRange{0, 0} << AxisRange{12.4751, 12.5212} << 10 << AxisRange{12.475, 12.522};
    QTest::newRow("noise inside: kept") << AxisRange{12.475, 12.522} << AxisRange{12.48, 12.52} << 10
                                        << AxisRange{12.475, 12.522};
    // 12.53 passes the old end at 12.522. The lower end moves as well, from 12.475 to 12.48,
    // because both ends are fitted anew.
    QTest::newRow("a new extreme: refitted") << AxisRange{12.475, 12.522} << AxisRange{12.48, 12.53} << 10
                                             << AxisRange{12.48, 12.53};
    QTest::newRow("data shrunk below 60 %: refitted")
        << AxisRange{0, 13} << AxisRange{12.4, 12.6} << 10 << AxisRange{12.4, 12.6};
    QTest::newRow("negative values") << AxisRange{0, 0} << AxisRange{-1.23, 0.77} << 4 << AxisRange{-1.3, 0.8};
}

void TestChartTraces::steadyRange()
{
    QFETCH(AxisRange, shown);
    QFETCH(AxisRange, data);
    QFETCH(int, intervals);
    QFETCH(AxisRange, drawn);
    const AxisRange r = SteadyRange(shown, data, intervals);
    QVERIFY2(qAbs(r.min - drawn.min) < 1e-9 && qAbs(r.max - drawn.max) < 1e-9,
             qPrintable(QStringLiteral("%1 .. %2").arg(r.min, 0, 'g', 12).arg(r.max, 0, 'g', 12)));
    // The trace always spans most of the height.
    QVERIFY((data.max - data.min) >= 0.6 * (r.max - r.min));
}

QTEST_GUILESS_MAIN(TestChartTraces)
#include "tst_charttraces.moc"
