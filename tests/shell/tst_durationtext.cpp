/*
 * Checks the conversions of shell/durationtext.h by tables: duration text to seconds, seconds to a
 * short and to a fixed-width text, typed keys to accepted keys, and numbers to text with two or
 * three decimals. The rows carry the rules, and the methods that use them just fetch a row and
 * compare. Text without a usable duration gives -3, and both formatters turn a negative number
 * into 0s. The short text loses detail: 8730 seconds become 2h 25m, which reads back as 8700.
 */
#include "shell/durationtext.h"

#include <QTest>

class TestDurationText : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void compact_data();
    void compact();
    void fixed_data();
    void fixed();
    void keyFilter_data();
    void keyFilter();
    void milliText_data();
    void milliText();
};

void TestDurationText::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");
    // Each number is multiplied by its unit and the products are added: 2 * 3600 + 25 * 60 = 8700.
    QTest::newRow("hours minutes") << "2h25m" << 8700;
    QTest::newRow("spaced") << "5m 30s" << 330;
    QTest::newRow("min sec") << "10m30s" << 630;
    QTest::newRow("day in hours") << "24h" << 86400;
    QTest::newRow("week day hour") << "1w 0d 3h" << 615600;
    QTest::newRow("other letters dropped") << "ON 20m" << 1200;
    // Digits left at the end without a unit count as seconds: 3600 + 2.
    QTest::newRow("trailing seconds") << "1h2" << 3602;
    QTest::newRow("bare number") << "300" << 300;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("repeated unit adds") << "1m1m" << 120;
    QTest::newRow("two trailing digits") << "5m30" << 330;
    QTest::newRow("one trailing digit") << "5m 3" << 303;
    // The point is dropped and not read as a decimal sign, so this is 15h: 15 * 3600 = 54000. The
    // minus in the next row goes the same way.
    QTest::newRow("point dropped") << "1.5h" << 54000;
    QTest::newRow("minus dropped") << "-5" << 5;
    QTest::newRow("lower and upper case") << "1H1h" << 7200;
    QTest::newRow("max int") << "2147483647" << 2147483647;
    // From here on the text gives no duration. The marker -3 keeps these cases apart from a real
    // zero, which returns 0.
    QTest::newRow("empty") << "" << -3;
    QTest::newRow("letters only") << "abc" << -3;
    QTest::newRow("dash only") << "-" << -3;
    QTest::newRow("blanks") << "  " << -3;
    QTest::newRow("unit alone") << "h" << -3;
    QTest::newRow("unit before number") << "m5" << -3;
    // With the other letters dropped, d, s and d remain: units without a number.
    QTest::newRow("disabled") << "disabled" << -3;
    // After a unit at most two loose digits pass as seconds. A number with no unit before it has
    // no such limit, as 300 above shows.
    QTest::newRow("three trailing digits") << "5m300" << -3;
    QTest::newRow("bare past int range") << "2147483648" << -3;
    QTest::newRow("total past int range") << "4000w" << -3;
    // Each part fits an int, 3000 * 604800 = 1814400000, but the sum of 3628800000 does not. The
    // range must therefore hold for the running total as well as for each product.
    QTest::newRow("sum past int range") << "3000w 3000w" << -3;
    QTest::newRow("digits past int range before unit") << "99999999999s" << -3;
}

void TestDurationText::parse()
{
    QFETCH(QString, text);
    QFETCH(int, seconds);
    QCOMPARE(DurationToSeconds(text), seconds);
}

void TestDurationText::compact_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "0s";
    QTest::newRow("malformed marker") << -3 << "0s";
    QTest::newRow("negative") << -100 << "0s";
    // Below an hour the text has minutes and seconds, even with zero minutes. From 3600 it has
    // hours and minutes, from a day days and hours, and from a week weeks, days and hours.
    QTest::newRow("seconds only") << 50 << "0m 50s";
    QTest::newRow("59") << 59 << "0m 59s";
    QTest::newRow("60") << 60 << "1m 0s";
    QTest::newRow("min sec") << 330 << "5m 30s";
    QTest::newRow("hour") << 3600 << "1h 0m";
    QTest::newRow("hours minutes") << 8700 << "2h 25m";
    // 8730 is 2h 25m 30s, and the 30 seconds are cut off.
    QTest::newRow("seconds dropped not rounded") << 8730 << "2h 25m";
    QTest::newRow("day") << 86400 << "1d 0h";
    QTest::newRow("day hours") << 93600 << "1d 2h";
    QTest::newRow("week") << 604800 << "1w 0d 0h";
    QTest::newRow("week hours") << 615600 << "1w 0d 3h";
}

void TestDurationText::compact()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(SecondsToDuration(seconds), text);
}

void TestDurationText::fixed_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "0s";
    QTest::newRow("negative") << -1 << "0s";
    // Numbers take two places, padded with a blank, so texts line up in a column. Zero and
    // negatives are the exception with a plain 0s.
    QTest::newRow("one second") << 1 << " 0w 0d 0h 0m 1s";
    QTest::newRow("hours minutes") << 8700 << " 0w 0d 2h25m 0s";
    // 615600 is 1w 0d 3h; 86400 adds the day, and 61 adds 1m 1s.
    QTest::newRow("all units") << 615600 + 86400 + 61 << " 1w 1d 3h 1m 1s";
}

void TestDurationText::fixed()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(SecondsToDurationFixed(seconds), text);
}

void TestDurationText::keyFilter_data()
{
    QTest::addColumn<int>("typed");
    QTest::addColumn<int>("result");
    QTest::newRow("backspace") << 8 << 8;
    QTest::newRow("minus") << int('-') << int('-');
    QTest::newRow("digit 0") << int('0') << int('0');
    QTest::newRow("digit 9") << int('9') << int('9');
    QTest::newRow("exponent E") << int('E') << int('E');
    QTest::newRow("exponent e") << int('e') << int('e');
    // A comma becomes a point, so either key enters the decimal sign. A result of 0 in the rows
    // below means the key is refused.
    QTest::newRow("comma") << int(',') << int('.');
    QTest::newRow("point") << int('.') << int('.');
    QTest::newRow("letter") << int('a') << 0;
    QTest::newRow("space") << int(' ') << 0;
    QTest::newRow("plus") << int('+') << 0;
    QTest::newRow("enter") << 13 << 0;
}

void TestDurationText::keyFilter()
{
    QFETCH(int, typed);
    QFETCH(int, result);
    QCOMPARE(int(NumKeyFilter(char(typed))), result);
}

void TestDurationText::milliText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("two decimals") << 1.5 << "1.50";
    QTest::newRow("whole") << 12.0 << "12.00";
    QTest::newRow("a thousandth of its own") << 1.234 << "1.234";
    QTest::newRow("small") << 0.005 << "0.005";
    QTest::newRow("negative") << -0.4 << "-0.40";
    // 1.2304 comes to 1.230 in thousandths, and a third decimal of zero is left out.
    QTest::newRow("below a thousandth") << 1.2304 << "1.23";
    QTest::newRow("large") << 2147483.647 << "2147483.647";
}

void TestDurationText::milliText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(MilliText(value), text);
}

// No application object exists in this program, so the tested functions must work without one.
QTEST_APPLESS_MAIN(TestDurationText)
#include "tst_durationtext.moc"
