/*
 * Checks how answer times are turned into link figures, without a link or a clock.
 * IntervalHistogram is fed lists of intervals and asked for percentiles; LinkQuality is fed
 * scripted events with made-up ticks and asked for its figures at a given moment, so each row
 * gives the same result on any machine. The last test checks how a LinkFigures is worded for the
 * window text and for the log line.
 */
#include "session/linkquality.h"

#include <QtTest>

class TestLinkQuality : public QObject
{
    Q_OBJECT

private slots:
    void percentiles_data();
    void percentiles();
    void figures_data();
    void figures();
    void texts();
};

void TestLinkQuality::percentiles_data()
{
    QTest::addColumn<QList<qint64>>("intervals");
    QTest::addColumn<qint64>("median");
    QTest::addColumn<qint64>("p99");

    QList<qint64> oneToHundred;
    // Added from 100 down to 1, so a percentile that relied on the order of arrival would fail.
    for (int i = 100; i >= 1; --i)
        oneToHundred << i;
    QList<qint64> oneSlow(99, 90);
    oneSlow << 500;
    QList<qint64> twoSlow(98, 90);
    twoSlow << 500 << 500;

    // -1 means that there is no interval yet, which differs from an interval of 0.
    QTest::newRow("none") << QList<qint64>{} << qint64(-1) << qint64(-1);
    QTest::newRow("one") << QList<qint64>{90} << qint64(90) << qint64(90);
    // The percentile is the value at a rounded-up rank and not a mean: 50% of 2 is rank 1, giving
    // 90, and 99% of 2 rounds up to rank 2, giving 100.
    QTest::newRow("two: lower median") << QList<qint64>{100, 90} << qint64(90) << qint64(100);
    QTest::newRow("three unsorted") << QList<qint64>{100, 90, 100} << qint64(100) << qint64(100);
    QTest::newRow("1 to 100") << oneToHundred << qint64(50) << qint64(99);
    QTest::newRow("one slow in 100 stays out of p99") << oneSlow << qint64(90) << qint64(90);
    // Rank 99 of 100 is the first of the two slow ones; with a single slow one it is still a 90.
    QTest::newRow("two slow in 100 make p99") << twoSlow << qint64(90) << qint64(500);
    QTest::newRow("last exact bin") << QList<qint64>{9999, 9999} << qint64(9999) << qint64(9999);
    // Sorted, these are 100, 100, 12000, 25000. Rank 2 gives the median, and rank 4 lies past the
    // bins, where the longest interval is returned.
    QTest::newRow("beyond the bins: the longest") << QList<qint64>{100, 100, 25000, 12000} << qint64(100)
                                                  << qint64(25000);
    QTest::newRow("negative as 0") << QList<qint64>{-4} << qint64(0) << qint64(0);
}

void TestLinkQuality::percentiles()
{
    QFETCH(QList<qint64>, intervals);
    QFETCH(qint64, median);
    QFETCH(qint64, p99);
    IntervalHistogram h;
    for (qint64 ms : intervals)
        h.add(ms);
    // Negative intervals and those beyond the bins count as well, or the ranks would shift.
    QCOMPARE(h.count(), intervals.size());
    QCOMPARE(h.percentile(50), median);
    QCOMPARE(h.percentile(99), p99);
}

// A script of events: s poll sent, a<tick> poll answered, t receive time-out,
// l late answer, L link lost, R reconnected, E<tick> session ended,
// P<tick> measuring paused by the operator, C<tick> measuring continued.
void TestLinkQuality::figures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QList<qint64>>("expected"); // polls, late, time-outs, reconnects, gap, median, p99

    QTest::newRow("nothing yet") << "" << qint64(1000) << QList<qint64>{0, 0, 0, 0, 0, -1, -1};
    // The intervals are 100, 100 and 90, so the median is 100. The open stretch from 290 to 300 is
    // shorter than the longest gap.
    QTest::newRow("steady polling") << "s a0 s a100 s a200 s a290" << qint64(300)
                                    << QList<qint64>{4, 0, 0, 0, 100, 100, 100};
    // 100 to 5100 counts as a gap of 5000, but the lost link keeps it out of the intervals, which
    // are 100 and 100.
    QTest::newRow("outage is a gap, not an interval") << "a0 a100 L a5100 R a5200" << qint64(5250)
                                                      << QList<qint64>{0, 0, 0, 1, 5000, 100, 100};
    QTest::newRow("open gap counts while running") << "a0 a100" << qint64(3100)
                                                   << QList<qint64>{0, 0, 0, 0, 3000, 100, 100};
    // The gap is fixed at 400 - 100 = 300 when the session ends; asking as late as 9000 does not
    // stretch it.
    QTest::newRow("end closes the gap") << "a0 a100 E400" << qint64(9000)
                                        << QList<qint64>{0, 0, 0, 0, 300, 100, 100};
    // A single answered poll makes no interval, so both percentiles stay at -1. A late answer
    // raises its own counter and does not stand in for an answered poll.
    QTest::newRow("counters") << "s t l s t s a10" << qint64(10) << QList<qint64>{3, 1, 2, 0, 0, -1, -1};
    QTest::newRow("two outages") << "a0 a90 L a1090 R a1180 L a31180 R a31270" << qint64(31300)
                                 << QList<qint64>{0, 0, 0, 2, 30000, 90, 90};
    // Measuring paused by the operator is no gap, and the first answer after
    // it opens no interval; a single measurement meanwhile counts neither.
    QTest::newRow("pause is no gap") << "a0 a100 P150 a5000 C20000 a20100 a20200" << qint64(20250)
                                     << QList<qint64>{0, 0, 0, 0, 100, 100, 100};
    // The gap stops at the pause, 120 - 100 = 20, so the earlier 100 stays the longest.
    QTest::newRow("open gap not counted while paused") << "a0 a100 P120" << qint64(60000)
                                                       << QList<qint64>{0, 0, 0, 0, 100, 100, 100};
    QTest::newRow("gap before the pause counts") << "a0 a100 P1600 C9000 a9100" << qint64(9100)
                                                 << QList<qint64>{0, 0, 0, 0, 1500, 100, 100};
    // After continuing, the gap runs from 1000 and not from the last answer at 100: 4000 - 1000 =
    // 3000.
    QTest::newRow("unanswered after continuing is a gap") << "a0 a100 P150 C1000" << qint64(4000)
                                                          << QList<qint64>{0, 0, 0, 0, 3000, 100, 100};
}

void TestLinkQuality::figures()
{
    QFETCH(QString, script);
    QFETCH(qint64, now);
    QFETCH(QList<qint64>, expected);

    LinkQuality q;
    for (const QString &event : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // For events without a tick the rest is empty and converts to 0, which their cases do not
        // use.
        const qint64 tick = event.mid(1).toLongLong();
        switch (event.at(0).toLatin1()) {
        case 's': q.PollSent(); break;
        case 'a': q.PollAnswered(tick); break;
        case 't': q.ReceiveTimedOut(); break;
        case 'l': q.LateAnswer(); break;
        case 'L': q.LinkLost(); break;
        case 'R': q.Reconnected(); break;
        case 'E': q.SessionEnded(tick); break;
        case 'P': q.MeasuringPaused(tick); break;
        case 'C': q.MeasuringContinued(tick); break;
        default: QFAIL(qPrintable(QLatin1String("unknown event ") + event));
        }
    }
    const LinkFigures f = q.Figures(now);
    // The order must match that of the expected column, as the lists are compared element by
    // element.
    const QList<qint64> got{f.polls, f.lateAnswers, f.timeouts, f.reconnects, f.longestGapMs, f.medianMs, f.p99Ms};
    QCOMPARE(got, expected);
}

void TestLinkQuality::texts()
{
    LinkFigures f;
    f.polls = 1200;
    f.lateAnswers = 2;
    f.timeouts = 3;
    f.reconnects = 1;
    // The window text gives this in seconds with one decimal, 12.3 s, while the log line below
    // keeps milliseconds.
    f.longestGapMs = 12345;
    f.medianMs = 94;
    f.p99Ms = 110;
    QCOMPARE(LinkQualityText(f), QStringLiteral("Polls 1200, late answers 2, receive time-outs 3\n"
                                                "Reconnects 1, longest gap without an answer 12.3 s\n"
                                                "Poll interval: median 94 ms, 99th percentile 110 ms"));
    // Figures without any interval print a dash for median and percentile, so that -1 does not
    // show up as a time.
    QCOMPARE(LinkQualityLogLine(LinkFigures{}),
             QStringLiteral("Link quality: polls 0, late answers 0, receive time-outs 0, reconnects 0, "
                            "longest gap 0 ms, poll interval median -, 99th percentile -"));
}

QTEST_GUILESS_MAIN(TestLinkQuality)
#include "tst_linkquality.moc"
