/*
 * Checks how a run time in seconds becomes channel states, cell texts, curve steps, restart
 * decisions and the look of the run panel. Run times are passed in as plain numbers, so nothing
 * here waits for a clock or needs a window or a supply. Most checks are a pair: a table of inputs
 * and expected results, and a slot that fetches one row, builds fresh objects, calls the code
 * under test and compares. The checks of elapsed time and of step editing instead make several
 * calls on one object, so there the order of the calls is part of the test.
 */
#include "frontpanel/runtimer.h"
#include "shell/durationtext.h"

#include <QTest>

#include <limits>

// The local sequence's arithmetic: channel phases, the curve's running step,
// when a restart is due, and the editing of steps.
class TestLocalSequence : public QObject
{
    Q_OBJECT
private slots:
    // QtTest matches the slots by name: the one ending in _data fills the table, and the slot
    // without the suffix then runs once per row. Renaming one of a pair means renaming the other.
    void channelPhases_data();
    void channelPhases();
    void channelWithoutCycle_data();
    void channelWithoutCycle();
    void elapsedCountsRefreshesThatAdvanced();
    void blinkMask();
    void cellEntries_data();
    void cellEntries();
    void curveProgress_data();
    void curveProgress();
    void restartDue_data();
    void restartDue();
    void insertAndDeleteMoveSteps();
    void curveNumbers_data();
    void curveNumbers();
    void setpointsStayInRange_data();
    void setpointsStayInRange();
    void runPanel_data();
    void runPanel();
};

// With 300 s on and 180 s off the period is 480 s. The on phase still includes second 300, with 0
// s left; at 301 the channel is off with 480 - 301 = 179 s left, shown as 2m 59s; at 480 the cycle
// starts over.
void TestLocalSequence::channelPhases_data()
{
    QTest::addColumn<qint32>("run");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("total");
    QTest::newRow("0") << 0 << "ON  5m 0s" << "1h 0m";
    QTest::newRow("300") << 300 << "ON  0s" << "1h 0m";
    QTest::newRow("301") << 301 << "OFF 2m 59s" << "1h 0m";
    QTest::newRow("480") << 480 << "ON  5m 0s" << "1h 0m";
}

void TestLocalSequence::channelPhases()
{
    QFETCH(qint32, run);
    QFETCH(QString, status);
    QFETCH(QString, total);
    TimingChannel ch;
    ch.OnTime = 300;
    ch.OffTime = 180;
    ch.Active = true;
    ch.Total = 3600;
    // With false as the last argument the refresh takes nothing off the total, so every row still
    // shows the full 3600 s as 1h 0m.
    RefreshChannel(ch, run, false);
    const auto texts = ChannelRowTexts(ch);
    QCOMPARE(texts[TcStatus], status);
    QCOMPARE(texts[TcTotal], total);
    QCOMPARE(texts[TcOn], QStringLiteral("5m 0s"));
    QCOMPARE(texts[TcActive], QStringLiteral("ON"));
}

// Channels that cannot run an ordinary cycle: nothing to run, switched off, or on and off times
// whose sum is 0, negative or too large for 32 bits.
void TestLocalSequence::channelWithoutCycle_data()
{
    QTest::addColumn<qint32>("on");
    QTest::addColumn<qint32>("off");
    QTest::addColumn<bool>("active");
    QTest::addColumn<qint32>("total");
    QTest::addColumn<QString>("status");
    QTest::newRow("total 0") << 300 << 180 << true << 0 << "Done...";
    QTest::newRow("inactive") << 300 << 180 << false << 600 << "Disabled";
    // A period of 0 cannot serve as a divisor for finding the phase, so this input must get a
    // fixed answer instead of a division.
    QTest::newRow("period 0") << 0 << 0 << true << 600 << "ON  0s";
    QTest::newRow("negative period") << -3 << -1 << true << 600 << "OFF 0s";
    // The two times together exceed qint32, so the period needs a wider type. At the last refresh,
    // run 1000000, the on phase has 2147483647 - 1000000 = 2146483647 s left, which is 3549 weeks,
    // 0 days and 13 hours.
    QTest::newRow("huge") << std::numeric_limits<qint32>::max() << std::numeric_limits<qint32>::max() << true << 600
                          << "ON  3549w 0d 13h";
}

void TestLocalSequence::channelWithoutCycle()
{
    QFETCH(qint32, on);
    QFETCH(qint32, off);
    QFETCH(bool, active);
    QFETCH(qint32, total);
    QFETCH(QString, status);
    TimingChannel ch;
    ch.OnTime = on;
    ch.OffTime = off;
    ch.Active = active;
    ch.Total = total;
    // Several refreshes, all marked as advancing, show that the state holds over time and is not
    // just the answer to the first call. The status compared below belongs to run 1000000.
    for (qint32 run : {0, 1, 1000})
        RefreshChannel(ch, run, true);
    RefreshChannel(ch, 1000000, true);
    QCOMPARE(ChannelRowTexts(ch)[TcStatus], status);
    // A disabled channel, or one with a total of 0, must not count down: after four advancing
    // refreshes it still shows the total it was given. The other rows do count, so their total is
    // not compared.
    if (!active || total == 0)
        QCOMPARE(ChannelRowTexts(ch)[TcTotal], SecondsToDuration(total));
}

void TestLocalSequence::elapsedCountsRefreshesThatAdvanced()
{
    LocalSequence seq;
    // A reference into the sequence, so the checks below see what each Refresh changed.
    TimingChannel &ch = seq.Channels[0];
    ch.OnTime = 10;
    ch.OffTime = 10;
    ch.Active = true;
    ch.Total = 3;
    seq.Refresh(1, true, false);
    seq.Refresh(1, true, false);  // the same second again
    seq.Refresh(5, true, false);  // four seconds later: one more
    // The refreshes at 1 and 5 each counted one and the repeated second counted none. Elapsed
    // therefore counts refreshes that saw a new run time, not the seconds between them.
    QCOMPARE(ch.Elapsed, 2);
    QCOMPARE(ch.State, CH_ON);
    seq.Refresh(6, true, false);
    seq.Refresh(7, true, false);
    // With a Total of 3, the refresh at 6 brings the count to 3, and by the one at 7 the channel
    // is done.
    QCOMPARE(ch.State, CH_DONE);
    // Stopping and starting keeps it; only a restart brings it back.
    seq.Refresh(8, false, false);
    QCOMPARE(ch.State, CH_DONE);
    seq.Restart();
    seq.Refresh(0, true, false);
    // The restart cleared the count, and a refresh at run 0 has not advanced, so it adds nothing.
    QCOMPARE(ch.Elapsed, 0);
    QCOMPARE(ch.State, CH_ON);
}

void TestLocalSequence::blinkMask()
{
    LocalSequence seq;
    seq.Channels[0].Blink = 1;
    seq.Channels[1].Blink = -1;
    seq.Channels[2].Blink = 1;
    // Channel k sets bit k: channels 0 and 2 give 1 + 4 = 5. The -1 of channel 1 leaves its bit
    // clear, so the mask may not be built from a mere test for non-zero.
    QCOMPARE(seq.Refresh(0, false, false).blinkMask, 5);
}

void TestLocalSequence::cellEntries_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // The point does not act as a decimal sign here: the entry is taken as 15 h, which is 15 *
    // 3600 = 54000 s.
    QTest::newRow("1.5h") << int(TcOn) << "1.5h" << "15h 0m";
    // Text that is no duration is stored as -3 and shown as 0s, so the shown text alone does not
    // tell it from a real 0. That is why the test also looks at the stored value.
    QTest::newRow("x") << int(TcOff) << "x" << "0s";
    // The words are compared with case: only the exact spellings Blink and ON select those
    // settings, and other spellings fall to Light and off.
    QTest::newRow("blink") << int(TcBlink) << "blink" << "Light";
    QTest::newRow("Blink") << int(TcBlink) << "Blink" << "Blink";
    QTest::newRow("on") << int(TcActive) << "on" << "off";
    QTest::newRow("ON") << int(TcActive) << "ON" << "ON";
    QTest::newRow("total") << int(TcTotal) << "1d 1h" << "1d 1h";
}

void TestLocalSequence::cellEntries()
{
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    TimingChannel ch;
    StoreTimingCell(ch, column, typed);
    QCOMPARE(TimingCellText(ch, column), shown);
    if (typed == QLatin1String("1.5h"))
        QCOMPARE(ch.OnTime, 54000);
    if (typed == QLatin1String("x"))
        QCOMPARE(ch.OffTime, -3);
}

// Steps of 300, 360 and 180 s end at 300, 660 and 840. Unlike a channel's on phase, a step is over
// at its last second: at 300 the first is Done and the second has its full 6 minutes left. From
// 840 on, running is 0, meaning no step.
void TestLocalSequence::curveProgress_data()
{
    QTest::addColumn<qint32>("run");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("running");
    QTest::newRow("0") << 0 << QStringList{"5m 0s", "Waiting", "Waiting"} << 1;
    QTest::newRow("299") << 299 << QStringList{"0m 1s", "Waiting", "Waiting"} << 1;
    QTest::newRow("300") << 300 << QStringList{"Done", "6m 0s", "Waiting"} << 2;
    QTest::newRow("840") << 840 << QStringList{"Done", "Done", "Done"} << 0;
    QTest::newRow("5000") << 5000 << QStringList{"Done", "Done", "Done"} << 0;
}

void TestLocalSequence::curveProgress()
{
    QFETCH(qint32, run);
    QFETCH(QStringList, texts);
    QFETCH(int, running);
    CurveTable curve;
    // The steps must exist before step() is used on them; they are numbered from 1, as is the
    // running step in the result.
    curve.setCount(3);
    curve.step(1).Duration = 300;
    curve.step(2).Duration = 360;
    curve.step(3).Duration = 180;
    const CurveProgress p = CurveProgressAt(curve, run);
    QCOMPARE(p.running, running);
    QCOMPARE(p.total, 840);
    QStringList shown;
    for (int k = 1; k <= 3; ++k)
        shown << CurveRuntimeText(curve, p, k);
    QCOMPARE(shown, texts);
}

void TestLocalSequence::restartDue_data()
{
    QTest::addColumn<QList<qint32>>("durations");
    QTest::addColumn<qint32>("run");
    QTest::addColumn<bool>("counting");
    QTest::addColumn<bool>("due");
    QTest::newRow("at the end") << QList<qint32>{2, 3} << 5 << true << true;
    QTest::newRow("before the end") << QList<qint32>{2, 3} << 4 << true << false;
    QTest::newRow("stopped") << QList<qint32>{2, 3} << 9 << false << false;
    // A curve without any length never asks for a restart; otherwise its end would be reached at
    // run 0 and every refresh would restart it.
    QTest::newRow("zero length") << QList<qint32>{0, 0} << 0 << true << false;
    QTest::newRow("zero length later") << QList<qint32>{0} << 100 << true << false;
    QTest::newRow("negative steps") << QList<qint32>{-3, -1} << 7 << true << false;
    QTest::newRow("negative step skipped") << QList<qint32>{4, -3, 2} << 6 << true << true;
    QTest::newRow("no steps") << QList<qint32>{} << 3 << true << false;
    // The sum is 2147483652, still beyond the largest run time a qint32 can hold, so the end is
    // not reached. The sum has to be formed in a wider type.
    QTest::newRow("sum beyond 32 bits") << QList<qint32>{std::numeric_limits<qint32>::max(), 5}
                                        << std::numeric_limits<qint32>::max() << true << false;
}

void TestLocalSequence::restartDue()
{
    QFETCH(QList<qint32>, durations);
    QFETCH(qint32, run);
    QFETCH(bool, counting);
    QFETCH(bool, due);
    LocalSequence seq;
    seq.Curve.setCount(int(durations.size()));
    for (int k = 1; k <= durations.size(); ++k)
        seq.Curve.step(k).Duration = durations[k - 1];
    QCOMPARE(seq.Refresh(run, counting, true).restartDue, due);
    // The last argument allows the restart: with false, even the rows that are due report none.
    QVERIFY(!seq.Refresh(run, counting, false).restartDue);
}

void TestLocalSequence::insertAndDeleteMoveSteps()
{
    CurveTable curve;
    curve.setCount(3);
    for (int k = 1; k <= 3; ++k)
        curve.step(k).Volt = k;
    // Inserting at 2 puts a zeroed step there and moves the rest up, turning voltages 1, 2, 3 into
    // 1, 0, 2, 3.
    QVERIFY(curve.insert(2));
    QCOMPARE(curve.count(), 4);
    QCOMPARE(curve.step(1).Volt, 1.0);
    QCOMPARE(curve.step(2).Volt, 0.0);
    QCOMPARE(curve.step(3).Volt, 2.0);
    QCOMPARE(curve.step(4).Volt, 3.0);
    QVERIFY(curve.remove(1));
    QCOMPARE(curve.step(1).Volt, 0.0);
    QCOMPARE(curve.step(3).Volt, 3.0);
    // Three steps are left, so there is no step 4 to remove, and position 5 would leave a gap.
    // Both calls refuse by returning false.
    QVERIFY(!curve.remove(4));
    QVERIFY(!curve.insert(5));

    // One below the maximum, append already refuses while insert still takes the last place. The
    // two limits differ, so do not replace one call by the other.
    curve.setCount(MaxCurveSteps - 1);
    QVERIFY(!curve.append());
    QVERIFY(curve.insert(1));
    QCOMPARE(curve.count(), MaxCurveSteps);
    QVERIFY(!curve.insert(1));
    QVERIFY(!curve.insert(MaxCurveSteps + 1));
    QCOMPARE(curve.count(), MaxCurveSteps);
    // An emptied table refuses a removal but can be filled again by append.
    curve.setCount(0);
    QVERIFY(!curve.remove(1));
    QVERIFY(curve.append());
    QCOMPARE(curve.count(), 1);
}

void TestLocalSequence::curveNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("point") << "1.5" << true << 1.5;
    QTest::newRow("comma") << "1,5" << true << 1.5;
    QTest::newRow("blanks") << " 2.25 " << true << 2.25;
    QTest::newRow("exponent") << "1e2" << true << 100.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("letters") << "abc" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    // A number is accepted only if its thousandths fit a qint32. The largest is therefore
    // 2147483.647, tested in the next row.
    QTest::newRow("beyond milli-units") << "1e300" << false << 0.0;
    QTest::newRow("largest") << "2147483.647" << true << 2147483.647;
}

void TestLocalSequence::curveNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const std::optional<double> v = ParseCurveNumber(text);
    QCOMPARE(v.has_value(), ok);
    // The value of a refused row is only a filler; reading the empty optional would be undefined.
    if (ok)
        QCOMPARE(*v, value);
}

void TestLocalSequence::setpointsStayInRange_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("bounded");
    QTest::newRow("inside") << 5.25 << 5.25;
    QTest::newRow("above") << 99.0 << 70.0;
    QTest::newRow("below") << -0.001 << 0.0;
    // NaN answers false to every less-than or greater-than test, so it needs its own handling to
    // end at the lower bound instead of passing through.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0;
}

void TestLocalSequence::setpointsStayInRange()
{
    QFETCH(double, value);
    QFETCH(double, bounded);
    QCOMPARE(BoundSetpoint(value, 0.0, 70.0), bounded);
}

// Counting without a session is FAILED, whether or not the curve has finished. With a session, the
// finished curve matters only while counting, and only that case carries a note.
void TestLocalSequence::runPanel_data()
{
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("counting");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("colour");
    QTest::addColumn<QString>("note");
    // The colours travel through the table as int, so the enum needs no registration with Qt's
    // meta types.
    const int plain = int(RunPanelColour::Default);
    const int running = int(RunPanelColour::Running);
    const int failed = int(RunPanelColour::Failed);
    QTest::newRow("counting") << true << true << false << "Running" << running << "";
    QTest::newRow("curve at its end") << true << true << true << "Curve end" << running << CurveFinishedText;
    QTest::newRow("stopped") << true << false << false << "Stopped" << plain << "";
    QTest::newRow("stopped, curve at its end") << true << false << true << "Stopped" << plain << "";
    QTest::newRow("no session, stopped") << false << false << false << "Stopped" << plain << "";
    QTest::newRow("no session, counting") << false << true << false << "FAILED" << failed << "";
    QTest::newRow("no session, curve at its end") << false << true << true << "FAILED" << failed << "";
}

void TestLocalSequence::runPanel()
{
    QFETCH(bool, linked);
    QFETCH(bool, counting);
    QFETCH(bool, finished);
    QFETCH(QString, text);
    QFETCH(int, colour);
    QFETCH(QString, note);
    const RunPanelLook look = RunPanelFor(linked, counting, finished);
    QCOMPARE(look.text, text);
    QCOMPARE(int(look.colour), colour);
    QCOMPARE(look.note, note);
}

// This main creates no GUI application, so a test added here must not use widgets.
QTEST_GUILESS_MAIN(TestLocalSequence)
#include "tst_localsequence.moc"
