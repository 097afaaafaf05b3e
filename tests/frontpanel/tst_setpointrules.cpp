/*
 * Checks the rules behind the setpoint fields, the mouse wheel, the output button and the panel's
 * texts as plain function calls, with no window or supply. Typed text goes through ParseSetpoint
 * to CheckSetpoint, and only an accepted value goes on to its field text and scroll position.
 * Wheel movements are fed one by one into a counter that keeps the remainder, and output requests
 * are mapped to a command code. These three groups are driven by tables of rows; the information
 * text and titles are compared directly.
 */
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
    // refusal empty: taken as `setpoint`, shown as `field`.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<bool>("volt");
    // When this is false the later columns are not read. When a refusal is given, setpoint, field
    // and scroll are only fillers.
    QTest::addColumn<bool>("number");
    QTest::addColumn<double>("setpoint");
    QTest::addColumn<QString>("field");
    // The scroll position counts tenths, so 65.0 is 650.
    QTest::addColumn<int>("scroll");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("within") << "65" << 70.0 << true << true << 65.0 << "65.00" << 650 << "";
    // Both ends of the range are allowed, the maximum here and zero in the next row.
    QTest::newRow("the maximum itself") << "70" << 70.0 << true << true << 70.0 << "70.00" << 700 << "";
    QTest::newRow("zero") << "0" << 70.0 << true << true << 0.0 << "0.00" << 0 << "";
    QTest::newRow("125 meant as 12.5") << "125" << 70.0 << true << true << 0.0 << "" << 0
                                       << "Voltage 125 V refused: the supply takes 0 to 70 V";
    QTest::newRow("above, not bent to the maximum") << "75" << 70.0 << true << true << 0.0 << "" << 0
                                                    << "Voltage 75 V refused: the supply takes 0 to 70 V";
    QTest::newRow("negative") << "-5" << 70.0 << true << true << 0.0 << "" << 0
                              << "Voltage -5 V refused: the supply takes 0 to 70 V";
    QTest::newRow("current above") << "12.25" << 10.0 << false << true << 0.0 << "" << 0
                                   << "Current 12.25 A refused: the supply takes 0 to 10 A";
    QTest::newRow("fractional maximum") << "60.6" << 60.5 << true << true << 0.0 << "" << 0
                                        << "Voltage 60.6 V refused: the supply takes 0 to 60.5 V";
    // Rounding to thousandths gives 12.346. The field shows a third decimal only when it is
    // needed, and the scroll position is the nearest tenth, 123.
    QTest::newRow("rounded to the mV sent") << "12.3456" << 70.0 << true << true << 12.346 << "12.346" << 123
                                            << "";
    // Rounding comes before the range check: 70.0004 becomes 70.000 and passes. In the same way
    // -0.0004 in the next row becomes zero instead of being refused as negative.
    QTest::newRow("rounds down onto the maximum") << "70.0004" << 70.0 << true << true << 70.0 << "70.00" << 700
                                                  << "";
    QTest::newRow("tiny negative is zero") << "-0.0004" << 70.0 << true << true << 0.0 << "0.00" << 0 << "";
    // A maximum of 0 means that it is not known yet, which has its own refusal text. Zero is still
    // accepted then, as the next row shows.
    QTest::newRow("before identification") << "12.5" << 0.0 << true << true << 0.0 << "" << 0
                                           << "Voltage 12.5 V refused: the supply's maximum is known once it is "
                                              "connected";
    QTest::newRow("zero before identification") << "0" << 0.0 << false << true << 0.0 << "0.00" << 0 << "";
    QTest::newRow("exponent") << "1.25e1" << 60.0 << true << true << 12.5 << "12.50" << 125 << "";
    // 0.25 is 2.5 tenths, an exact tie, which goes to the even 2 and not to 3.
    QTest::newRow("tenths round halves to even") << "0.25" << 60.0 << true << true << 0.25 << "0.25" << 2 << "";
    QTest::newRow("not a number") << "1.0012.5" << 60.0 << true << false << 0.0 << "" << 0 << "";
    // The curve table takes a comma as a decimal point, but this parser does not.
    QTest::newRow("comma is no separator here") << "12,5" << 60.0 << true << false << 0.0 << "" << 0 << "";
    // Pasted text bypasses the key filter.
    QTest::newRow("thousands separator") << "1,000" << 60.0 << true << false << 0.0 << "" << 0 << "";
    QTest::newRow("nan") << "nan" << 60.0 << true << false << 0.0 << "" << 0 << "";
    QTest::newRow("NaN") << "NaN" << 60.0 << true << false << 0.0 << "" << 0 << "";
    QTest::newRow("inf") << "inf" << 60.0 << true << false << 0.0 << "" << 0 << "";
    QTest::newRow("-inf") << "-inf" << 60.0 << true << false << 0.0 << "" << 0 << "";
    QTest::newRow("overflow") << "1e400" << 60.0 << true << false << 0.0 << "" << 0 << "";
    // Size alone can make text count as no number: -2e6 is rejected by the parser, while 1e6 in
    // the next row still parses and is refused by the range check, written out in full without an
    // exponent.
    QTest::newRow("far below any rating") << "-2e6" << 60.0 << true << false << 0.0 << "" << 0 << "";
    QTest::newRow("largest magnitude") << "1e6" << 60.0 << true << true << 0.0 << "" << 0
                                       << "Voltage 1000000 V refused: the supply takes 0 to 60 V";
}

void TestSetpointRules::typedValues()
{
    // QFETCH finds a column by name and needs the exact type given to addColumn, so both functions
    // must be changed together.
    QFETCH(QString, text);
    QFETCH(double, maximum);
    QFETCH(bool, volt);
    QFETCH(bool, number);
    QFETCH(double, setpoint);
    QFETCH(QString, field);
    QFETCH(int, scroll);
    QFETCH(QString, refusal);
    const std::optional<double> typed = ParseSetpoint(text);
    // Compared before the value is read, because an empty optional must not be dereferenced below.
    QCOMPARE(typed.has_value(), number);
    if (!number)
        return;
    const SetpointVerdict v = CheckSetpoint(*typed, maximum, volt ? SetpointKind::Voltage : SetpointKind::Current);
    QCOMPARE(v.refusal, refusal);
    // A verdict holds either an accepted value or a refusal text, never both and never neither.
    QCOMPARE(v.accepted.has_value(), refusal.isEmpty());
    if (!v.accepted)
        return;
    QCOMPARE(*v.accepted, setpoint);
    QCOMPARE(SetpointText(*v.accepted), field);
    QCOMPARE(SetpointToScroll(*v.accepted), scroll);
}

void TestSetpointRules::wheelNotches_data()
{
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("steps");
    QTest::newRow("notched wheel") << QList<int>{120, 120, -120} << QList<int>{1, 1, -1};
    QTest::newRow("two notches at once") << QList<int>{240} << QList<int>{2};
    // A notch is 120 units. Eight events of 15 make 120 and give one step; the ninth starts the
    // next notch with 15.
    QTest::newRow("fine wheel: eight events a notch")
        << QList<int>{15, 15, 15, 15, 15, 15, 15, 15, 15} << QList<int>{0, 0, 0, 0, 0, 0, 0, 1, 0};
    // The sum reaches -150 at the third event, which gives one step down and leaves -30. The last
    // -90 brings that to -120 and gives the second step.
    QTest::newRow("touchpad down") << QList<int>{-50, -50, -50, -90} << QList<int>{0, 0, -1, -1};
    QTest::newRow("turning back cancels") << QList<int>{60, -60, 60, 60} << QList<int>{0, 0, 0, 1};
}

void TestSetpointRules::wheelNotches()
{
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, steps);
    // One counter serves the whole row, since the remainder has to survive from one event to the
    // next.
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
    // The check applies only when switching on, and there it wins over the short command that regB
    // would otherwise select.
    QTest::newRow("on with check") << true << true << 8 << CL_OUTPUT_CHECK;
    QTest::newRow("off with check, short command") << false << true << 8 << CL_OUTPUT;
    QTest::newRow("off with check, whole set") << false << true << 0 << CL_APPLY_OUTPUT;
    // Only bit 0x08 of regB decides: 8 and 0x18 give the short command, 0 and 0x10 the whole set.
    // Bit 0x10 makes no difference.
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
    // Filled by position: name, protected user data, maximum voltage, current and power, then the
    // address.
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
    // Measured values are rounded to one decimal and keep their sign, so -0.04 A appears as -0.0A,
    // while a typed -0.0004 is shown as 0.00.
    QCOMPARE(MeasuredTitle(12.46, -0.04), QStringLiteral("Orvane 12.5V -0.0A"));
    // An empty name gives the full program title; otherwise the name follows the short one.
    QCOMPARE(PlainTitle(QString()), QStringLiteral("Quilvo Orvane power supply controller"));
    QCOMPARE(PlainTitle(QStringLiteral("Bench")), QStringLiteral("Orvane - Bench"));
}

// Runs without a GUI application, so the functions tested here must not create widgets.
QTEST_GUILESS_MAIN(TestSetpointRules)
#include "tst_setpointrules.moc"
