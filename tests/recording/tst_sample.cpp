/*
 * Checks how two status registers are packed into one flags word, and how a sample buffer of fixed
 * size behaves when it fills. Buffers are loaded with numbered samples, so the times read back
 * show which samples were kept and in what order. Appending beyond the end is refused, while
 * prepending makes room by dropping the newest samples.
 */
#include "recording/sample.h"

#include <QTest>

class TestSample : public QObject
{
    Q_OBJECT
private slots:
    void flags_data();
    void flags();
    void fillsToCapacityAndNoFurther();
    void prepend_data();
    void prepend();
};

void TestSample::flags_data()
{
    QTest::addColumn<qint32>("regA");
    QTest::addColumn<qint32>("regB");
    QTest::addColumn<quint32>("flags");
    QTest::newRow("zero") << 0 << 0 << 0u;
    QTest::newRow("A only") << 0x2108 << 0 << 0x2108u;
    QTest::newRow("B in the high half") << 0x0001 << 0x0008 << 0x00080001u;
    QTest::newRow("B wraps") << 0 << 0x12345 << 0x23450000u;
    // 268435455 is 0x0FFFFFFF. Shifted by 16 in 32 bits it gives 0xFFFF0000, and adding A then
    // carries out of the top, leaving 0x0FFEFFFF; joining the two with OR would give 0xFFFFFFFF.
    QTest::newRow("not-a-number words wrap") << 268435455 << 268435455 << 0x0FFEFFFFu;
    QTest::newRow("negative A") << -1 << 0 << 0xFFFFFFFFu;
}

void TestSample::flags()
{
    QFETCH(qint32, regA);
    QFETCH(qint32, regB);
    QFETCH(quint32, flags);
    QCOMPARE(SampleFlags(regA, regB), flags);
}

void TestSample::fillsToCapacityAndNoFurther()
{
    SampleBuffer b;
    QCOMPARE(b.lastIndex(), -1);
    const Sample *storage = b.begin();
    for (int i = 0; i < SampleBuffer::Capacity; ++i)
        QVERIFY(b.append({i, 0, double(i), 0}));
    QVERIFY(b.isFull());
    QCOMPARE(b.lastIndex(), 3600);
    QVERIFY(!b.append({9999, 0, 9999, 0}));
    QCOMPARE(b.count(), SampleBuffer::Capacity);
    QCOMPARE(b[3600].volt, 3600.0);
    // The same address after filling shows that the samples weren't moved to a larger block.
    QCOMPARE(b.begin(), storage);

    SampleBuffer copy;
    copy.assign(b);
    QCOMPARE(copy.count(), SampleBuffer::Capacity);
    QCOMPARE(copy[1234].timeMs, 1234);
}

void TestSample::prepend_data()
{
    QTest::addColumn<int>("older");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("dropped");
    QTest::newRow("into empty") << 10 << 0 << 0;
    QTest::newRow("both fit") << 10 << 5 << 0;
    QTest::newRow("exactly full") << 3000 << 601 << 0;
    QTest::newRow("newest dropped") << 3601 << 5 << 5;
    // 3000 + 700 is 3700, 99 above the capacity of 3601.
    QTest::newRow("part of the held dropped") << 3000 << 700 << 99;
    QTest::newRow("nothing older") << 0 << 7 << 0;
}

void TestSample::prepend()
{
    QFETCH(int, older);
    QFETCH(int, held);
    QFETCH(int, dropped);
    // Older samples are numbered 0.., held ones follow on, so the result
    // must read 0, 1, 2, ... with only the newest cut off.
    SampleBuffer a, b;
    for (int i = 0; i < older; ++i)
        a.append({i, 0, 0, 0});
    for (int i = 0; i < held; ++i)
        b.append({older + i, 0, 0, 0});
    QCOMPARE(b.prepend(a), dropped);
    QCOMPARE(b.count(), older + held - dropped);
    for (int i = 0; i < b.count(); ++i)
        QCOMPARE(b[i].timeMs, qint64(i));
}

QTEST_APPLESS_MAIN(TestSample)
#include "tst_sample.moc"
