/*
 * Checks the arithmetic behind the panel's displays without opening a window: rounding, readout
 * texts, load bar geometry and the smoothing of the current. The first three are table driven: Qt
 * Test runs the slot with the _data suffix first, then calls the slot it belongs to once per row,
 * which fetches its columns by name. The rows share no state, so their order does not matter.
 */
#include "frontpanel/readouts.h"
#include "shell/helpers.h"

#include <QTest>

class TestReadouts : public QObject
{
    Q_OBJECT
private slots:
    void roundsHalvesToEven_data();
    void roundsHalvesToEven();
    void readoutTexts_data();
    void readoutTexts();
    void loadBars_data();
    void loadBars();
    void currentFilter();
};

void TestReadouts::roundsHalvesToEven_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("rounded");
    QTest::newRow("0.5") << 0.5 << 0;
    QTest::newRow("1.5") << 1.5 << 2;
    QTest::newRow("2.5") << 2.5 << 2;
    QTest::newRow("-0.5") << -0.5 << 0;
    QTest::newRow("-1.5") << -1.5 << -2;
    QTest::newRow("-2.5") << -2.5 << -2;
    QTest::newRow("2.4999") << 2.4999 << 2;
    QTest::newRow("2.5001") << 2.5001 << 3;
    // 1e30 does not fit an int and a plain cast would be undefined, so the result must be clamped.
    QTest::newRow("huge saturates") << 1e30 << std::numeric_limits<int>::max();
    QTest::newRow("nan") << std::nan("") << 0;
}

void TestReadouts::roundsHalvesToEven()
{
    QFETCH(double, x);
    QFETCH(int, rounded);
    QCOMPARE(RoundHalfEven(x), rounded);
}

void TestReadouts::readoutTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("volt 0") << VoltReadoutText(0) << QStringLiteral("0.0000V");
    QTest::newRow("amp -1") << AmpReadoutText(-1) << QStringLiteral("-1.0000A");
    QTest::newRow("4000 W in kW, padded") << PowerReadoutText(4000) << QStringLiteral("  4.00kW");
    QTest::newRow("-4000 W") << PowerReadoutText(-4000) << QStringLiteral(" -4.00kW");
    // The change to kW comes at 4000, so 3999 stays in W. This row pins the unit; the digits are
    // whatever FormatAdaptive gives.
    QTest::newRow("3999 W") << PowerReadoutText(3999) << FormatAdaptive(3999) + QStringLiteral("W");
    QTest::newRow("R above 3999 now: kΩ") << ResistanceReadoutText(5000, 5000) << QStringLiteral("  5.00kΩ");
    // The second argument picks the unit and the first supplies the number, so the same 5000
    // appears in Ω here and in kΩ above.
    QTest::newRow("R 0 now: held value in Ω") << ResistanceReadoutText(5000, 0) << QStringLiteral("5000.0Ω");
    QTest::newRow("hint") << ResistanceHintText(12.5) << QStringLiteral("12.500000 Ω");
}

void TestReadouts::readoutTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

void TestReadouts::loadBars_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");
    QTest::newRow("volt 0 shrinks") << "volt" << 0.0 << 60.0 << 6 << 0;
    QTest::newRow("volt full") << "volt" << 60.0 << 60.0 << 6 << 208;
    // 207/2 = 103.5 rounds to the even 104.
    QTest::newRow("volt half, halves to even") << "volt" << 30.0 << 60.0 << 6 << 105;
    QTest::newRow("volt beyond the limit stays in the panel") << "volt" << 66.0 << 60.0 << 6 << 208;
    // With a maximum of 0 there is no ratio to scale by; the bar must come out full.
    QTest::newRow("volt before identification") << "volt" << 5.0 << 0.0 << 6 << 208;
    QTest::newRow("volt far beyond any limit stays full") << "volt" << 1e12 << 1.0 << 6 << 208;
    QTest::newRow("power of two missing readings") << "pow" << 1.024e9 << 1.0 << 6 << 208;
    QTest::newRow("amp positive") << "amp" << 10.0 << 20.0 << 6 << 105;
    // Negative loads grow leftwards from a fixed right edge at 7 + 208 = 215. In the next row 0.1
    // / 20 * 207 = 1.035 rounds to 1, plus 1 gives width 2, and 213 + 2 is 215 again.
    QTest::newRow("amp -MaxAmp from the right") << "amp" << -20.0 << 20.0 << 7 << 208;
    QTest::newRow("amp small negative") << "amp" << -0.1 << 20.0 << 213 << 2;
    QTest::newRow("amp 0 empties the bar") << "amp" << 0.0 << 20.0 << 6 << 0;
}

void TestReadouts::loadBars()
{
    QFETCH(QString, kind);
    QFETCH(double, value);
    QFETCH(double, max);
    QFETCH(int, left);
    QFETCH(int, width);
    // Every kind but "volt" takes the signed bar, so "pow" and "amp" rows exercise the same
    // function.
    const BarGeometry bar = kind == QLatin1String("volt") ? VoltageBar(value, max) : SignedLoadBar(value, max);
    QCOMPARE(bar, (BarGeometry{left, width}));
}

void TestReadouts::currentFilter()
{
    QCOMPARE(FilterCurrent(1.0, 2.0, false, 0.03), 2.0);
    QCOMPARE(FilterCurrent(1.0, 2.0, true, 0.03), 0.97 * 1.0 + 0.03 * 2.0);
    double f = 0;
    for (int i = 0; i < 200; ++i)
        f = FilterCurrent(f, 1.0, true, 0.03);
    // Each pass leaves 0.97 of the remaining distance, so after 200 passes f is 1 - 0.97^200,
    // about 0.998: close to the input but still below it.
    QVERIFY(f > 0.99 && f < 1.0);
}

QTEST_GUILESS_MAIN(TestReadouts)
#include "tst_readouts.moc"
