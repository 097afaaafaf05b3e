/*
 * Checks the waiting times between reconnect tries and the wording of the link messages, with no
 * link or timer involved. Each test has a data function that fills a table and a test function
 * that Qt Test runs once per row. The delays are computed in the test function, but the texts are
 * already built while their table is filled, so texts() only compares two strings.
 */
#include "session/reconnectschedule.h"

#include <QtTest>

class TestReconnectSchedule : public QObject
{
    Q_OBJECT

private slots:
    void delays_data();
    void delays();
    void texts_data();
    void texts();
};

void TestReconnectSchedule::delays_data()
{
    QTest::addColumn<int>("tryNumber");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("first") << 1 << 1000;
    QTest::newRow("second") << 2 << 2000;
    QTest::newRow("third") << 3 << 4000;
    QTest::newRow("fourth") << 4 << 8000;
    QTest::newRow("fifth") << 5 << 16000;
    // Doubling from 1000 ms would give 32000 ms at the sixth try, so the 30000 ms ceiling takes
    // over here.
    QTest::newRow("sixth steady") << 6 << 30000;
    QTest::newRow("seventh steady") << 7 << 30000;
    QTest::newRow("after a day of tries") << 2900 << 30000;
    // Doubling 39 times does not fit in an int, so the ceiling must hold without relying on an
    // overflowed product.
    QTest::newRow("past int shifts") << 40 << 30000;
    // Try numbers below 1 must give the first delay, not a shorter or negative one.
    QTest::newRow("zero taken as first") << 0 << 1000;
    QTest::newRow("negative taken as first") << -3 << 1000;
}

void TestReconnectSchedule::delays()
{
    QFETCH(int, tryNumber);
    QFETCH(int, delayMs);
    QCOMPARE(ReconnectDelayMs(tryNumber), delayMs);
}

void TestReconnectSchedule::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The tab inside the error text must come out as a single space.
    QTest::newRow("lost with error") << LinkLostText(QStringLiteral("Recv error: 10054\tConnection closed by the supply"))
                                     << "Link lost: Recv error: 10054 Connection closed by the supply";
    QTest::newRow("lost without error") << LinkLostText(QString()) << "Link lost";
    QTest::newRow("next try") << NextTryText(3, 4000) << "Reconnect try 3 in 4 s";
    // 29500 ms is shown as 30 s; cutting off the fraction would give 29.
    QTest::newRow("next try rounds up") << NextTryText(6, 29500) << "Reconnect try 6 in 30 s";
    QTest::newRow("try") << TryText(2, QStringLiteral("127.0.0.1"), 8462) << "Reconnect try 2: 127.0.0.1:8462";
    QTest::newRow("restored short") << LinkRestoredText(1234, 1) << "Link restored after 1234 ms (try 1)";
    QTest::newRow("restored long") << LinkRestoredText(61350, 6) << "Link restored after 61.4 s (try 6)";
    // Durations switch from whole milliseconds to seconds with one decimal at exactly 10000 ms.
    QTest::newRow("duration edge") << ShortDurationText(9999) << "9999 ms";
    QTest::newRow("duration seconds") << ShortDurationText(10000) << "10.0 s";
    QTest::newRow("duration negative") << ShortDurationText(-5) << "0 ms";
}

void TestReconnectSchedule::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestReconnectSchedule)
#include "tst_reconnectschedule.moc"
