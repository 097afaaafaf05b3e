#include "frontpanel/psuinfotext.h"
#include "frontpanel/setpointrules.h"
#include "shell/messages.h"

#include <QTest>

class TestSetpointRules : public QObject
{
    Q_OBJECT
private slots:
    void typedValues_data();
    void typedValues();
    void wheelNotches_data();
    void wheelNotches();
    void outputRequest_data();
    void outputRequest();
    void informationText();
    void titles();
};

void TestSetpointRules::typedValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("limit");
    QTest::addColumn<bool>("number");
    QTest::addColumn<double>("setpoint");
    QTest::addColumn<int>("scroll");
    QTest::newRow("65 passes (<= 66)") << "65" << 60.0 << true << 65.0 << 650;
    QTest::newRow("70 becomes the limit") << "70" << 60.0 << true << 60.0 << 600;
    QTest::newRow("66 passes exactly") << "66" << 60.0 << true << 66.0 << 660;
    QTest::newRow("no lower bound") << "-5" << 60.0 << true << -5.0 << -50;
    QTest::newRow("before identification") << "12.5" << 0.0 << true << 0.0 << 0;
    QTest::newRow("exponent") << "1.25e1" << 60.0 << true << 12.5 << 125;
    QTest::newRow("tenths round halves to even") << "0.25" << 60.0 << true << 0.25 << 2;
    QTest::newRow("not a number") << "1.0012.5" << 60.0 << false << 0.0 << 0;
    QTest::newRow("comma is no separator here") << "12,5" << 60.0 << false << 0.0 << 0;
    // Pasted text bypasses the key filter.
    QTest::newRow("thousands separator") << "1,000" << 60.0 << false << 0.0 << 0;
    QTest::newRow("nan") << "nan" << 60.0 << false << 0.0 << 0;
    QTest::newRow("NaN") << "NaN" << 60.0 << false << 0.0 << 0;
    QTest::newRow("inf") << "inf" << 60.0 << false << 0.0 << 0;
    QTest::newRow("-inf") << "-inf" << 60.0 << false << 0.0 << 0;
    QTest::newRow("overflow") << "1e400" << 60.0 << false << 0.0 << 0;
    QTest::newRow("far below any rating") << "-2e6" << 60.0 << false << 0.0 << 0;
    QTest::newRow("largest magnitude") << "-1e6" << 60.0 << true << -1e6 << -10000000;
}

void TestSetpointRules::typedValues()
{
    QFETCH(QString, text);
    QFETCH(double, limit);
    QFETCH(bool, number);
    QFETCH(double, setpoint);
    QFETCH(int, scroll);
    const std::optional<double> typed = ParseSetpoint(text);
    QCOMPARE(typed.has_value(), number);
    if (!number)
        return;
    const double v = LimitSetpoint(*typed, limit);
    QCOMPARE(v, setpoint);
    QCOMPARE(SetpointToScroll(v), scroll);
}

void TestSetpointRules::wheelNotches_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("steps");
    QTest::newRow("notched wheel") << QList<int>{120, 120, -120} << QList<int>{1, 1, -1};
    QTest::newRow("two notches at once") << QList<int>{240} << QList<int>{2};
    QTest::newRow("fine wheel: eight events a notch")
        << QList<int>{15, 15, 15, 15, 15, 15, 15, 15, 15} << QList<int>{0, 0, 0, 0, 0, 0, 0, 1, 0};
    QTest::newRow("touchpad down") << QList<int>{-50, -50, -50, -90} << QList<int>{0, 0, -1, -1};
    QTest::newRow("turning back cancels") << QList<int>{60, -60, 60, 60} << QList<int>{0, 0, 0, 1};
}

void TestSetpointRules::wheelNotches()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, steps);
    WheelNotches wheel;
    QList<int> taken;
    for (int d : deltas)
        taken << wheel.add(d);
    QCOMPARE(taken, steps);
}

void TestSetpointRules::outputRequest_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("check");
    QTest::addColumn<int>("regB");
    QTest::addColumn<int>("code");
    QTest::newRow("on with check") << true << true << 8 << CL_OUTPUT_CHECK;
    QTest::newRow("off with check, short command") << false << true << 8 << CL_OUTPUT;
    QTest::newRow("off with check, whole set") << false << true << 0 << CL_APPLY_OUTPUT;
    QTest::newRow("on, short command") << true << false << 0x18 << CL_OUTPUT;
    QTest::newRow("on, whole set") << true << false << 0x10 << CL_APPLY_OUTPUT;
}

void TestSetpointRules::outputRequest()
{
    QFETCH(bool, on);
    QFETCH(bool, check);
    QFETCH(int, regB);
    QFETCH(int, code);
    QCOMPARE(OutputRequestCode(on, check, regB), code);
}

void TestSetpointRules::informationText()
{
    const PsuInfo info{QStringLiteral("DELTA,SM60"), QString(), 60, 50, 3000, QStringLiteral("127.0.0.1")};
    const QString text = PsuInfoText(info);
    QCOMPARE(text, QStringLiteral("PSU\n\nDELTA,SM60\n\n\n\nMax. Voltage:     60.00 V\nMax. Current:     50.00 A\n"
                                  "Max. Power:     3000.00 W\n\nIP Address: 127.0.0.1"));
    // The empty protected user data leaves two blank lines; the copy has none.
    QCOMPARE(InfoClipboardText(text),
             QStringLiteral("PSU\r\nDELTA,SM60\r\nMax. Voltage:     60.00 V\r\nMax. Current:     50.00 A\r\n"
                            "Max. Power:     3000.00 W\r\nIP Address: 127.0.0.1"));
}

void TestSetpointRules::titles()
{
    QCOMPARE(MeasuredTitle(12.46, -0.04), QStringLiteral("Orvane 12.5V -0.0A"));
    QCOMPARE(PlainTitle(QString()), QStringLiteral("Quilvo Orvane power supply controller"));
    QCOMPARE(PlainTitle(QStringLiteral("Bench")), QStringLiteral("Orvane - Bench"));
}

QTEST_GUILESS_MAIN(TestSetpointRules)
#include "tst_setpointrules.moc"
