/*
 * Checks how a sequence of timing channels and curve steps is stored in an INI style file and read
 * back. Most tests work on real files in a temporary directory of their own, which is removed when
 * the test ends; the parsing tests feed text straight into an IniDocument. Saving and loading are
 * checked against each other, against literal bytes, and for leaving both the file and the
 * sequence in memory untouched when they fail.
 */
#include "frontpanel/sequencefile.h"
#include "shell/inidocument.h"
#include "support/files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A sequence whose values do not survive their table texts: totals above a
// day with seconds, set-points with three decimals.
LocalSequence sample()
{
    // Every channel gets different times, and Blink and Active vary between channels, so a mixed
    // up index or swapped key shows as a mismatch.
    LocalSequence seq;
    for (int i = 0; i < ChannelCount; ++i) {
        TimingChannel &ch = seq.Channels[i];
        ch.OnTime = 61 + i;
        ch.OffTime = 3601 + i;
        ch.Blink = i % 2 ? 1 : -1;
        ch.Total = 90061 + i;
        ch.Active = i != 2;
        // Elapsed is run state and is left out of verifySameSettings; the round trip test relies
        // on this value differing from its own 42.
        ch.Elapsed = 7;
    }
    seq.Curve.setCount(3);
    seq.Curve.step(1) = {1.234, 0.105, 86401, 0};
    seq.Curve.step(2) = {5.55, 2.001, 0, 0};
    seq.Curve.step(3) = {12.345, 0.5, 60, 0};
    return seq;
}

// Compares only what the file is meant to carry. A failing QCOMPARE returns from this helper
// alone: the test is marked as failed, but its caller carries on with the next line.
void verifySameSettings(const LocalSequence &a, const LocalSequence &b)
{
    for (int i = 0; i < ChannelCount; ++i) {
        QCOMPARE(a.Channels[i].OnTime, b.Channels[i].OnTime);
        QCOMPARE(a.Channels[i].OffTime, b.Channels[i].OffTime);
        QCOMPARE(a.Channels[i].Blink, b.Channels[i].Blink);
        QCOMPARE(a.Channels[i].Total, b.Channels[i].Total);
        QCOMPARE(a.Channels[i].Active, b.Channels[i].Active);
    }
    // The counts must agree before the loop, which uses a's count to index b's steps as well.
    QCOMPARE(a.Curve.count(), b.Curve.count());
    for (int k = 1; k <= a.Curve.count(); ++k) {
        QCOMPARE(a.Curve.step(k).Duration, b.Curve.step(k).Duration);
        // Set-points are stored as whole thousandths, so they are compared at that resolution;
        // 1.234 compares as 1234 whatever the last bits of the double are.
        QCOMPARE(qRound(a.Curve.step(k).Volt * 1000), qRound(b.Curve.step(k).Volt * 1000));
        QCOMPARE(qRound(a.Curve.step(k).Amp * 1000), qRound(b.Curve.step(k).Amp * 1000));
    }
}

} // namespace

class TestSequenceFile : public QObject
{
    Q_OBJECT
private slots:
    void roundTripKeepsEveryValue();
    void keysAndLayout();
    void stepsUpToTheLastWithDuration_data();
    void stepsUpToTheLastWithDuration();
    void valuesAndDefaults();
    void refusedFilesChangeNothing_data();
    void refusedFilesChangeNothing();
    void plainSaveKeepsOtherSectionsAndDropsDeletedSteps();
    void saveOverUnreadableFileIsRefused();
    void failedSaveReportsAndWritesNothing();
    void saveAsPath_data();
    void saveAsPath();
};

void TestSequenceFile::roundTripKeepsEveryValue()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run1.time"));
    const LocalSequence saved = sample();
    QVERIFY(SaveSequenceFile(path, saved, false).ok);
    LocalSequence loaded;
    // Loading must leave this field alone: 42 is neither the saved 7 nor a likely default, so
    // either kind of overwrite would show.
    loaded.Channels[0].Elapsed = 42;
    const SequenceFileResult r = LoadSequenceFile(path, loaded);
    QVERIFY(r.ok);
    QVERIFY(r.malformed.isEmpty());
    verifySameSettings(saved, loaded);
    QCOMPARE(loaded.Channels[0].Elapsed, 42);  // run state is not in the file

    // Saved again: byte for byte the same file.
    const QByteArray first = ReadFile(path);
    // This save merges into the existing file, while the first one created it, so both ways of
    // saving must agree on order and number format.
    QVERIFY(SaveSequenceFile(path, loaded, true).ok);
    QCOMPARE(ReadFile(path), first);
}

void TestSequenceFile::keysAndLayout()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.time"));
    LocalSequence seq = sample();
    // Grows the curve from three steps to six, to show that every counted step is written and none
    // after it.
    seq.Curve.setCount(6);
    QVERIFY(SaveSequenceFile(path, seq, false).ok);
    const QByteArray bytes = ReadFile(path);
    // Equal counts mean that no line feed stands without a carriage return before it.
    QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    QVERIFY(bytes.startsWith("[Timing]\r\nOn001=61\r\nOff001=3601\r\nBlink001=-1\r\nRuntime001=90061\r\nActive001=1\r\n"));
    // Keys count from 1 while the array counts from 0, so this is Channels[2], the one sample()
    // leaves inactive.
    QVERIFY(bytes.contains("Active003=0\r\n"));
    QVERIFY(bytes.contains("[Curve]\r\nDuration001=86401\r\nVolt001=1234\r\nAmpe001=105\r\n"));
    QVERIFY(bytes.contains("Volt002=5550\r\n"));
    QVERIFY(bytes.contains("Duration006="));
    QVERIFY(!bytes.contains("Duration007"));
    QVERIFY(!bytes.contains(" = "));
}

void TestSequenceFile::stepsUpToTheLastWithDuration_data()
{
    QTest::addColumn<QByteArray>("curve");
    QTest::addColumn<int>("steps");
    QTest::newRow("six") << QByteArray("Duration001=1\nDuration002=1\nDuration003=1\nDuration004=1\nDuration005=1\n"
                                       "Duration006=1\n")
                         << 6;
    // Steps between the first and the last with a duration still count, even when their own
    // duration is 0 or their key is absent.
    QTest::newRow("gap") << QByteArray("Duration001=5\nDuration004=0\nDuration005=60\n") << 5;
    QTest::newRow("one") << QByteArray("Duration001=5\n") << 1;
    // A curve never has fewer than one step, even when no duration is above 0.
    QTest::newRow("none") << QByteArray("Duration001=0\n") << 1;
    // Fifty is the upper limit: Duration051 is ignored here, and in the next row, where it stands
    // alone, the count falls back to 1.
    QTest::newRow("fifty") << QByteArray("Duration050=9\nDuration051=9\n") << 50;
    QTest::newRow("beyond fifty") << QByteArray("Duration051=9\n") << 1;
}

void TestSequenceFile::stepsUpToTheLastWithDuration()
{
    QFETCH(QByteArray, curve);
    QFETCH(int, steps);
    IniDocument ini;
    ini.loadData("[Curve]\n" + curve);
    LocalSequence seq;
    ReadSequenceSections(ini, seq);
    QCOMPARE(seq.Curve.count(), steps);
    // Only the "gap" row expects 5 steps; its fourth must keep the explicit 0 and not be skipped
    // or filled in.
    if (steps == 5)
        QCOMPARE(seq.Curve.step(4).Duration, 0);
}

void TestSequenceFile::valuesAndDefaults()
{
    IniDocument ini;
    // Mixes good values, a word where a number belongs, a number too large for 32 bits and missing
    // keys, so each way to a default is covered once.
    ini.loadData("[Timing]\nRuntime003=5400\nOn001=abc\n[Curve]\nDuration001=10\nDuration002=20\nVolt002=5550\n"
                 "Ampe001=99999999999\n");
    LocalSequence seq;
    ReadSequenceSections(ini, seq);
    QCOMPARE(seq.Channels[2].Total, 5400);
    QCOMPARE(seq.Channels[0].OnTime, -1);  // malformed: the default
    QCOMPARE(seq.Channels[5].OffTime, -1);
    QCOMPARE(seq.Channels[5].Blink, -1);
    QVERIFY(!seq.Channels[5].Active);
    QCOMPARE(seq.Curve.step(2).Volt, 5.55);
    // The default is -1 in the file's thousandths, hence -0.001 after scaling. Amp gets it because
    // its number is too large, Volt below because its key is missing.
    QCOMPARE(seq.Curve.step(1).Amp, -0.001);
    QCOMPARE(seq.Curve.step(1).Volt, -0.001);
    // Only keys that are present but unusable are listed; absent ones such as Volt001 take their
    // default silently.
    QCOMPARE(ini.malformedKeys(), (QStringList{QStringLiteral("On001"), QStringLiteral("Ampe001")}));

    IniDocument out;
    QVERIFY(WriteSequenceSections(out, seq));
    // 5.55 has no exact binary form, so writing it back must still arrive at 5550.
    QVERIFY(out.toBytes().contains("Volt002=5550\r\n"));
}

void TestSequenceFile::refusedFilesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");  // empty: no file at all
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << QByteArray() << "file does not exist";
    QTest::newRow("foreign") << QByteArray("[Device]\r\nAddress=1.2.3.4\r\n") << "no [Timing] or [Curve] section";
    QByteArray huge("[Curve]\r\nDuration001=5\r\n");
    // A valid section stands in front, so only the size can be the reason for refusal: the filler
    // alone reaches the limit and the section pushes the file past it.
    huge += QByteArray(IniDocument::MaxFileBytes, ';');
    QTest::newRow("huge") << huge << "file is larger than 1 MiB";
    // The explicit length is needed because the data contains a zero byte, at which the plain
    // constructor would stop.
    QTest::newRow("binary") << QByteArray("[Curve]\0\x7f\x45LF", 12) << "file is not a text file";
}

void TestSequenceFile::refusedFilesChangeNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.time"));
    if (!bytes.isEmpty())
        WriteFile(path, bytes);
    // Starts from a filled sequence, so a loader that resets or partly fills its target before
    // refusing would be caught below.
    LocalSequence seq = sample();
    const SequenceFileResult r = LoadSequenceFile(path, seq);
    QVERIFY(!r.ok);
    QCOMPARE(r.error, error);
    verifySameSettings(seq, sample());
}

void TestSequenceFile::plainSaveKeepsOtherSectionsAndDropsDeletedSteps()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir.filePath(QStringLiteral("a.time")),
                                   "[Notes]\r\nText=kept\r\n[Curve]\r\nDuration001=5\r\nDuration002=5\r\nDuration003=5\r\n"
                                   "Comment=old\r\n");
    LocalSequence seq = sample();
    seq.Curve.setCount(1);
    // With the last argument true, unrelated sections survive but the sequence's own sections are
    // replaced as a whole. That is why the old steps 2 and 3 and even the foreign Comment key in
    // [Curve] disappear.
    QVERIFY(SaveSequenceFile(path, seq, true).ok);
    const QByteArray bytes = ReadFile(path);
    QVERIFY(bytes.contains("[Notes]\r\nText=kept\r\n"));
    QVERIFY(!bytes.contains("Duration002"));
    QVERIFY(!bytes.contains("Comment"));
    LocalSequence loaded;
    QVERIFY(LoadSequenceFile(path, loaded).ok);
    QCOMPARE(loaded.Curve.count(), 1);

    // Save as writes the two sections alone.
    QVERIFY(SaveSequenceFile(path, seq, false).ok);
    QVERIFY(!ReadFile(path).contains("Notes"));
}

void TestSequenceFile::saveOverUnreadableFileIsRefused()
{
    QTemporaryDir dir;
    const QByteArray junk("\x00\x01\x02junk", 7);
    const QString path = WriteFile(dir.filePath(QStringLiteral("a.time")), junk);
    // Keeping other sections requires reading the old file first. If that fails the save must
    // stop, since writing anyway would destroy content it could not understand.
    const SequenceFileResult r = SaveSequenceFile(path, sample(), true);
    QVERIFY(!r.ok);
    QCOMPARE(r.error, QStringLiteral("file is not a text file"));
    QCOMPARE(ReadFile(path), junk);
}

void TestSequenceFile::failedSaveReportsAndWritesNothing()
{
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("plain")), "x");
    // "plain" is a regular file, so it cannot serve as a directory and the save fails on any
    // platform, without relying on permissions.
    const QString path = dir.filePath(QStringLiteral("plain/a.time"));
    for (bool keepOthers : {true, false}) {
        const SequenceFileResult r = SaveSequenceFile(path, sample(), keepOthers);
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
    }
    // The listing also shows that no temporary file was left behind by either attempt.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("plain")});
}

void TestSequenceFile::saveAsPath_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("path");
    QTest::newRow("no extension") << "/d/run1" << "/d/run1.time";
    // A different extension is kept and .time is added after it; only a name already ending in
    // .time, in either case, stays as chosen.
    QTest::newRow("other extension") << "/d/run1.txt" << "/d/run1.txt.time";
    QTest::newRow("upper case") << "/d/RUN1.TIME" << "/d/RUN1.TIME";
    QTest::newRow("time") << "/d/run1.time" << "/d/run1.time";
}

void TestSequenceFile::saveAsPath()
{
    QFETCH(QString, chosen);
    QFETCH(QString, path);
    QCOMPARE(SequenceSaveAsPath(chosen), path);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSequenceFile)
#include "tst_sequencefile.moc"
