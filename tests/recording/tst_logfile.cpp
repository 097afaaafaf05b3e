/*
 * Runs LogFile on real files in temporary folders and compares the bytes it leaves with text
 * spelled out here. The tests feed samples through AccumulateLogSample, then call WriteLogLine or
 * MarkLogLine with a run second and the run's start time, from which the file name is made. Rig
 * holds the folder, a clock set by hand and lists that catch what goes to the log, the message
 * boxes and the status line. initTestCase has to come first, because the dots expected in the
 * numbers prove something only under a comma locale.
 */
#include "recording/localdatetimetext.h"
#include "recording/logfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace {

// A log file on a clock the test sets, in a private documents folder.
struct Rig
{
    // Has to stay above file: members are built in the order declared, and file's initializer
    // already reads docs.path().
    QTemporaryDir docs;
    QDateTime now{QDate(2024, 3, 15), QTime(15, 0, 0)};
    QDateTime seqStart{QDate(2024, 3, 15), QTime(14, 30, 59)};
    QStringList log;
    QStringList boxes;
    QStringList status;
    // The callbacks capture this, so a Rig has to stay where it was built. The last three have the
    // same shape; swapping two would still compile and only mix up the lists.
    LogFile file{{docs.path() + QLatin1Char('/'),
                  [this] { return now; },
                  [] {
                      return LogHeaderTexts{QStringLiteral("/docs/Default.time"), QStringLiteral("Bench"),
                                            QStringLiteral("127.0.0.1"), QStringLiteral("DELTA,SM15-100"),
                                            QStringLiteral("pud")};
                  },
                  [this](const QString &l) { log << l; },
                  [this](const QString &b) { boxes << b; },
                  [this](const QString &s) { status << s; }}};

    Rig()
    {
        // QVERIFY would merely return from the constructor and let the test run on without a
        // folder, so the whole program stops here instead.
        if (!docs.isValid())
            qFatal("no temporary folder");
    }

    // Worked out anew on each call, so it follows a test that moves seqStart; contents() then
    // reads the new file.
    QString path() const { return file.FileNameFor(seqStart); }
    QByteArray contents() const
    {
        QFile f(path());
        // A file that cannot be opened reads as empty, which is how a test sees that nothing was
        // written.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Six lines, the number the newline counts below build on. The values repeat the LogHeaderTexts
// given in Rig, so change both together.
const QByteArray Header = "# File: \t/docs/Default.time\r\n"
                          "# Title: \tBench\r\n"
                          "# IP Address: \t127.0.0.1\r\n"
                          "# PSU IDN: \tDELTA,SM15-100\r\n"
                          "# PSU PUD: \tpud\r\n"
                          "# date time\tmax V\tmean V\tmin V\tmax A\tmean A\tmin A\tflag\r\n";

QByteArray stamp(const QDateTime &t)
{
    return LocalDateTimeText()(t).toUtf8();
}

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fileName_data();
    void fileName();
    void dataLine_data();
    void dataLine();
    void headerOnceThenLines();
    void onlyNewRunSecondsWrite_data();
    void onlyNewRunSecondsWrite();
    void newStartNewFile();
    void openFailureKeepsInterval_data();
    void openFailureKeepsInterval();
    void writeFailureKeepsInterval();
    void copiesNeverShareAFile();
};

void TestLogFile::initTestCase()
{
    // A comma locale everywhere a careless format could pick it up; the
    // setup script installs it, and without it this test would show nothing.
    QVERIFY2(std::setlocale(LC_ALL, "de_DE.utf8"), "the locale de_DE.utf8 is not installed");
    // Proves that the C library now really formats with a comma. Qt keeps a default locale of its
    // own, which setlocale does not change, hence the separate call after this.
    QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestLogFile::fileName_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("name");
    // Minutes after the hour, then the day once more: not the seconds.
    QTest::newRow("afternoon") << QDateTime(QDate(2024, 3, 15), QTime(14, 30, 59)) << "2024-03-15_14-30-15.txt";
    // Single digits are padded to two, and the closing 02 is the day, as the seconds here are 0.
    QTest::newRow("morning") << QDateTime(QDate(2025, 1, 2), QTime(9, 5, 0)) << "2025-01-02_09-05-02.txt";
    QTest::newRow("last minute") << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 1)) << "2023-12-31_23-59-31.txt";
}

void TestLogFile::fileName()
{
    QFETCH(QDateTime, start);
    QFETCH(QString, name);
    QCOMPARE(LogFileName(start), name);
}

void TestLogFile::dataLine_data()
{
    QTest::addColumn<QList<QPointF>>("samples");
    QTest::addColumn<qint32>("userOutputsShown");
    QTest::addColumn<QByteArray>("values");
    // With no samples the maximum is still at its start value of -1e12 and the minimum at 1e12,
    // and the mean is 0.00 rather than a division by zero.
    QTest::newRow("empty interval") << QList<QPointF>{} << 0
        << QByteArray("-1000000000000.00\t0.00\t1000000000000.00\t-1000000000000.00\t0.00\t1000000000000.00\t0");
    QTest::newRow("user outputs 5") << QList<QPointF>{{12.0, 1.0}} << 5
        << QByteArray("12.00\t12.00\t12.00\t1.00\t1.00\t1.00\t50000");
    // Means: 33.5 / 3 = 11.17 V and 1.75 / 3 = 0.58 A. The flag is lower-case hex with the user
    // outputs above the low 16 bits, so 0xA5 gives a50000.
    QTest::newRow("extremes and means") << QList<QPointF>{{10.0, -0.5}, {12.5, 0.25}, {11.0, 2.0}} << 0xA5
        << QByteArray("12.50\t11.17\t10.00\t2.00\t0.58\t-0.50\ta50000");
}

void TestLogFile::dataLine()
{
    QFETCH(QList<QPointF>, samples);
    QFETCH(qint32, userOutputsShown);
    QFETCH(QByteArray, values);
    Rig r;
    for (const QPointF &s : samples)
        r.file.AccumulateLogSample(s.x(), s.y());
    r.file.SetUserOutputsShown(userOutputsShown);
    QCOMPARE(r.file.WriteLogLine(360, r.seqStart), 1);
    QCOMPARE(r.contents(), Header + stamp(r.now) + '\t' + values + "\r\n");
    QCOMPARE(r.status, QStringList(QStringLiteral(" Writing data to log file")));
}

void TestLogFile::headerOnceThenLines()
{
    Rig r;
    r.file.AccumulateLogSample(12.0, 1.0);
    QCOMPARE(r.file.WriteLogLine(360, r.seqStart), 1);
    QCOMPARE(r.log, QStringList(QStringLiteral("Log to file: ") + r.path()));
    // Spelled out by hand, since path() asks LogFile itself and could not show a wrong folder or
    // name.
    QCOMPARE(r.path(), r.docs.path() + QStringLiteral("/Data/2024-03-15_14-30-15.txt"));
    // Kept before the clock moves on, because the first line's stamp is needed again for the final
    // comparison.
    const QDateTime first = r.now;

    // The interval starts afresh after a line.
    QCOMPARE(r.file.Accumulator().count, 0);
    r.now = r.now.addSecs(360);
    r.file.AccumulateLogSample(10.0, 2.0);
    QCOMPARE(r.file.WriteLogLine(720, r.seqStart), 1);
    QCOMPARE(r.log.count(), 1);
    QCOMPARE(r.contents(), Header + stamp(first) + "\t12.00\t12.00\t12.00\t1.00\t1.00\t1.00\t0\r\n"
                               + stamp(r.now) + "\t10.00\t10.00\t10.00\t2.00\t2.00\t2.00\t0\r\n");
    QVERIFY(r.boxes.isEmpty());
}

void TestLogFile::onlyNewRunSecondsWrite_data()
{
    QTest::addColumn<QList<int>>("calls");  // run seconds; a negative one is the log marker at -value
    QTest::addColumn<int>("lines");
    QTest::newRow("program start writes nothing") << QList<int>{0, 0, 0} << 0;
    // Run second 0 writes nothing on a fresh LogFile, 360 writes once however often it is
    // repeated, and 720 writes again: two lines.
    QTest::newRow("one line per multiple of 360") << QList<int>{0, 360, 360, 360, 720} << 2;
    // What counts is a change, not an increase: 0 after 360 writes a line, and the second 0 does
    // not.
    QTest::newRow("restart back to 0") << QList<int>{360, 0, 0} << 2;
    QTest::newRow("marker writes at once") << QList<int>{-5} << 1;
    QTest::newRow("marker after a line at 360") << QList<int>{360, -400} << 2;
    // The marker is held back when the last line is just one second old: 361 after 360 adds
    // nothing, while 400 in the row above does.
    QTest::newRow("marker one second after the last line") << QList<int>{360, -361} << 1;
}

void TestLogFile::onlyNewRunSecondsWrite()
{
    QFETCH(QList<int>, calls);
    QFETCH(int, lines);
    Rig r;
    for (int c : calls) {
        if (c < 0)
            r.file.MarkLogLine(-c, r.seqStart);
        else
            r.file.WriteLogLine(c, r.seqStart);
    }
    // No line also means no header, so the file must be empty then; otherwise six header lines
    // come on top.
    QCOMPARE(r.contents().count('\n'), lines == 0 ? 0 : 6 + lines);
}

void TestLogFile::newStartNewFile()
{
    Rig r;
    QCOMPARE(r.file.WriteLogLine(360, r.seqStart), 1);
    const QString firstPath = r.path();
    // A whole minute is needed, as seconds do not enter the name: 14-30-15 becomes 14-31-15.
    r.seqStart = r.seqStart.addSecs(60);  // run timer started again a minute later
    QCOMPARE(r.file.WriteLogLine(0, r.seqStart), 1);
    QVERIFY(r.path() != firstPath);
    QVERIFY(r.contents().startsWith(Header));
    QCOMPARE(r.contents().count('\n'), 7);
    QCOMPARE(r.log.count(), 2);
}

void TestLogFile::openFailureKeepsInterval_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("errorCode");
    // A plain file sits where the Data folder belongs, so the path below it fails with ENOTDIR. In
    // the next row a folder has the log file's own name, and opening it for writing gives EISDIR.
    QTest::newRow("folder cannot be made") << false << "ReWrite" << ENOTDIR;
    QTest::newRow("file cannot be appended to") << true << "APPEND" << EISDIR;
}

void TestLogFile::openFailureKeepsInterval()
{
    QFETCH(bool, fileExists);
    QFETCH(QString, operation);
    QFETCH(int, errorCode);
    Rig r;
    // Root ignores permissions, so the fault is something in the way.
    const QString blocker = fileExists ? r.path() : r.docs.path() + QStringLiteral("/Data");
    if (fileExists) {
        QVERIFY(QDir().mkpath(blocker));
    } else {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    r.file.AccumulateLogSample(12.0, 1.0);
    QCOMPARE(r.file.WriteLogLine(360, r.seqStart), -1);
    // The reason is taken from strerror at run time, because its wording depends on the locale set
    // in initTestCase.
    QCOMPARE(r.boxes, QStringList(QStringLiteral("Error in file operation ") + operation + QStringLiteral(": ")
                                  + QString::fromLocal8Bit(std::strerror(errorCode)) + QLatin1Char('\n') + r.path()));
    QVERIFY(r.log.isEmpty());
    QCOMPARE(r.file.Accumulator().count, 1);

    // The next line, once the way is clear, covers the whole interval.
    QVERIFY(fileExists ? QDir(blocker).removeRecursively() : QFile::remove(blocker));
    r.file.AccumulateLogSample(14.0, 3.0);
    QCOMPARE(r.file.WriteLogLine(720, r.seqStart), 1);
    // Both samples are in this line: (12 + 14) / 2 = 13 V and (1 + 3) / 2 = 2 A. Had the failed
    // call cleared the interval, all three voltages would read 14.00.
    QCOMPARE(r.contents(), Header + stamp(r.now) + "\t14.00\t13.00\t12.00\t3.00\t2.00\t1.00\t0\r\n");
}

// A full disk takes nothing after the open: the failure is reported in the
// log and on the status line, and the interval waits for the next line.
void TestLogFile::writeFailureKeepsInterval()
{
    Rig r;
    QVERIFY(QDir().mkpath(r.docs.path() + QStringLiteral("/Data")));
    // Opening /dev/full succeeds and writing to it fails with a full-disk error, so this reaches
    // the -2 result and not the -1 of a failed open. The folder is made first because the link
    // needs a place to go.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), r.path()));
    r.file.AccumulateLogSample(12.0, 1.0);
    QCOMPARE(r.file.WriteLogLine(360, r.seqStart), -2);
    QCOMPARE(r.log.count(), 1);
    QVERIFY2(r.log.first().startsWith(QStringLiteral("Log to file Error: ")), qPrintable(r.log.first()));
    QVERIFY2(r.log.first().endsWith(r.path() + QStringLiteral(", the interval goes with the next line")),
             qPrintable(r.log.first()));
    QCOMPARE(r.status.last(), QLatin1Char(' ') + r.log.first());
    QCOMPARE(r.file.Accumulator().count, 1);
    // Unlike a failed open, a failed write raises no message box.
    QVERIFY(r.boxes.isEmpty());

    // Removes the link, not the device it points to, so the next call can create an ordinary file
    // under that name.
    QVERIFY(QFile::remove(r.path()));
    r.file.AccumulateLogSample(14.0, 3.0);
    QCOMPARE(r.file.WriteLogLine(720, r.seqStart), 1);
    QCOMPARE(r.contents(), Header + stamp(r.now) + "\t14.00\t13.00\t12.00\t3.00\t2.00\t1.00\t0\r\n");
}

// Two copies whose run timers started in the same minute: each writes a
// file of its own, and a file free again is taken again.
void TestLogFile::copiesNeverShareAFile()
{
    QTemporaryDir docs;
    QVERIFY(docs.isValid());
    const QDateTime seqStart(QDate(2024, 3, 15), QTime(14, 30, 59));
    // Each copy is held by pointer so that the test can end one while the other lives on. The
    // header texts and the last three callbacks are left empty.
    auto copy = [&docs] {
        return std::make_unique<LogFile>(LogFile::Context{docs.path() + QLatin1Char('/'),
                                                          [] { return QDateTime(QDate(2024, 3, 15), QTime(15, 0)); },
                                                          [] { return LogHeaderTexts{}; }, {}, {}, {}});
    };
    auto contents = [](const QString &name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    auto a = copy();
    auto b = copy();
    a->AccumulateLogSample(12.0, 1.0);
    // The order matters: the first to write gets the plain name, and b, finding it in use, gets
    // the one ending in _2.
    QCOMPARE(a->WriteLogLine(360, seqStart), 1);
    b->AccumulateLogSample(30.0, 2.0);
    QCOMPARE(b->WriteLogLine(360, seqStart), 1);
    a->AccumulateLogSample(12.0, 1.0);
    QCOMPARE(a->WriteLogLine(720, seqStart), 1);

    const QString name = docs.path() + QStringLiteral("/Data/2024-03-15_14-30-15.txt");
    const QString other = docs.path() + QStringLiteral("/Data/2024-03-15_14-30-15_2.txt");
    QCOMPARE(a->CurrentFileName(), name);
    QCOMPARE(b->CurrentFileName(), other);
    QCOMPARE(contents(name).count('\n'), 6 + 2);
    // The 30 V sample was given to b alone, so finding it here would mean that both wrote to one
    // file.
    QVERIFY(!contents(name).contains("30.00"));
    QVERIFY(contents(other).startsWith("# File: \t\r\n"));
    QCOMPARE(contents(other).count('\n'), 7);
    QVERIFY(contents(other).contains("\t30.00\t"));

    // The first copy ends; the next one takes its name again and appends.
    a.reset();
    auto c = copy();
    QCOMPARE(c->WriteLogLine(360, seqStart), 1);
    QCOMPARE(c->CurrentFileName(), name);
    // Two lines from a and one from c under a single header: taking the file over appends and does
    // not write the header again.
    QCOMPARE(contents(name).count('\n'), 6 + 3);
}

QTEST_APPLESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
