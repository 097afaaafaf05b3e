#include "recording/localdatetimetext.h"
#include "recording/logline.h"
#include "recording/measurementfile.h"
#include "recording/sample.h"

#include <QTest>

#include <clocale>

class TestMeasurementFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void header();
    void headerKeepsSupplyTextOnItsLine();
    void dataLine_data();
    void dataLine();
    void dateTimeText_data();
    void dateTimeText();
    void fileName();
};

void TestMeasurementFile::initTestCase()
{
    // A comma locale everywhere a careless format could pick it up; the
    // setup script installs it, and without it this test would show nothing.
    QVERIFY2(std::setlocale(LC_ALL, "de_DE.utf8"), "the locale de_DE.utf8 is not installed");
    QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestMeasurementFile::header()
{
    QCOMPARE(MeasurementHeader(QStringLiteral("Orvane Controller - Bench"), QStringLiteral("DELTA,SM15-100"),
                               QStringLiteral("pud")),
             QByteArray("# Title: \tOrvane Controller - Bench\r\n"
                        "# PSU IDN: \tDELTA,SM15-100\r\n"
                        "# PSU PUD: \tpud\r\n"
                        "# date time\tVoltage V\tCurrent A\tFlag DEC\r\n"));
}

// Identification and user data come from the supply (anyone with SCPI access
// sets the user data): they never add lines or columns to the files.
void TestMeasurementFile::headerKeepsSupplyTextOnItsLine()
{
    const QString idn = QStringLiteral("DELTA\r\n12.000\t1.000\t0");
    const QString pud = QString::fromLatin1("a\0b\tc\rd\ne\x1b[2J\x7f", 14);
    const QString title = QStringLiteral("Bench\n# fake");
    QCOMPARE(MeasurementHeader(title, idn, pud),
             QByteArray("# Title: \tBench # fake\r\n"
                        "# PSU IDN: \tDELTA  12.000 1.000 0\r\n"
                        "# PSU PUD: \ta b c d e [2J \r\n"
                        "# date time\tVoltage V\tCurrent A\tFlag DEC\r\n"));
    const QByteArray log = LogHeader(LogHeaderTexts{QStringLiteral("/docs/a\tb.time"), title,
                                                    QStringLiteral("10.0.0.1\r\n"), idn, pud});
    QCOMPARE(log, QByteArray("# File: \t/docs/a b.time\r\n"
                             "# Title: \tBench # fake\r\n"
                             "# IP Address: \t10.0.0.1  \r\n"
                             "# PSU IDN: \tDELTA  12.000 1.000 0\r\n"
                             "# PSU PUD: \ta b c d e [2J \r\n"
                             "# date time\tmax V\tmean V\tmin V\tmax A\tmean A\tmin A\tflag\r\n"));
}

void TestMeasurementFile::dataLine_data()
{
    QTest::addColumn<double>("volt");
    QTest::addColumn<double>("amp");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<QByteArray>("values");
    QTest::newRow("plain") << 12.5 << 0.1 << 0x2108u << QByteArray("12.500\t0.100\t8456");
    QTest::newRow("rounding and sign") << 0.0004 << -1.23456 << 0u << QByteArray("0.000\t-1.235\t0");
    QTest::newRow("flags above 2^31") << 60.0 << 100.0 << 0xFFFF0001u << QByteArray("60.000\t100.000\t4294901761");
}

void TestMeasurementFile::dataLine()
{
    QFETCH(double, volt);
    QFETCH(double, amp);
    QFETCH(quint32, flags);
    QFETCH(QByteArray, values);
    const QDateTime t(QDate(2024, 3, 15), QTime(14, 30, 59, 250));
    const LocalDateTimeText german(QLocale(QLocale::German, QLocale::Germany));
    const Sample s{t.toMSecsSinceEpoch(), flags, volt, amp};
    QCOMPARE(MeasurementLine(s, german), "15.03.24 14:30:59\t" + values + "\r\n");
}

void TestMeasurementFile::dateTimeText_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "15.03.24 14:30:59";
    QTest::newRow("US") << QLocale(QLocale::English, QLocale::UnitedStates) << "3/15/24 2:30:59 PM";
    QTest::newRow("C") << QLocale::c() << "15 Mar 2024 14:30:59";
}

void TestMeasurementFile::dateTimeText()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    // Short date, a blank, long time; no zone name, which would keep a
    // spreadsheet from reading the field as a date-time.
    const QDateTime t(QDate(2024, 3, 15), QTime(14, 30, 59));
    // Newer locale data puts a narrow no-break space before "PM".
    const auto spaced = [](QString s) { return s.replace(QChar(0x202F), QLatin1Char(' ')); };
    QCOMPARE(spaced(LocalDateTimeText(locale)(t)), text);
    QCOMPARE(spaced(LocalDateTimeText(locale)(t.toMSecsSinceEpoch())), text);
}

void TestMeasurementFile::fileName()
{
    // Minutes and seconds of the start, not month and day again.
    QCOMPARE(MeasurementFileName(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123))),
             QStringLiteral("2024-03-05_14-07-09_123.txt"));
    QCOMPARE(MeasurementFileName(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58, 7))),
             QStringLiteral("2024-12-31_23-59-58_007.txt"));
}

QTEST_APPLESS_MAIN(TestMeasurementFile)
#include "tst_measurementfile.moc"
