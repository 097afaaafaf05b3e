#include "recording/localdatetimetext.h"
#include "recording/measurementfile.h"
#include "recording/measurementrecorder.h"
#include "shell/helpers.h"
#include "shell/psustate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {

// A recorder on a clock the test sets, writing into a private documents
// folder; it notes what would reach the log, the status bar and the box.
struct Rig
{
    QTemporaryDir docs;
    PsuState psu;
    QDateTime start{QDate(2024, 3, 5), QTime(14, 7, 9, 123)};
    QDateTime now = start.addSecs(60);
    qint64 tick = 1000000;
    QStringList log;
    QStringList status;
    QMutex alertLock;  // the box is asked for on the writer thread
    QStringList alerts;
    std::unique_ptr<MeasurementRecorder> rec;
    int recorded = 0;

    Rig()
    {
        if (!docs.isValid())
            qFatal("no temporary folder");
        psu.SaveMeasEvery = 0;
        psu.IdnText = QStringLiteral("DELTA,SM15-100,1");
        psu.PudText = QStringLiteral("pud");
        Program().PanelCaption = QStringLiteral("Orvane Controller");
        MeasurementRecorder::Context c;
        c.documentsDir = docs.path() + QLatin1Char('/');
        c.startTime = start;
        c.clock = {[this] { return tick; }, [this] { return now; }};
        c.log = [this](const QString &l) { log << l; };
        c.status = [this](const QString &s) { status << s; };
        c.alert = [this](const QString &a) {
            QMutexLocker lock(&alertLock);
            alerts << a;
        };
        rec = std::make_unique<MeasurementRecorder>(psu, c);
    }

    // n display updates stepMs apart; the volt value numbers every sample
    // offered.
    void record(int n, int stepMs = 100)
    {
        for (int i = 0; i < n; ++i) {
            tick += stepMs;
            now = now.addMSecs(stepMs);
            rec->RecordSample(recorded, 0.5, 0x2108);
            ++recorded;
        }
    }

    QString measured() const { return docs.path() + QStringLiteral("/Measured"); }
    QString file() const { return rec->MeasFileName(); }

    QList<QByteArray> lines() const
    {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> l = f.readAll().split('\n');
        l.removeLast();  // after the last line end
        return l;
    }
    QList<QByteArray> dataLines() const
    {
        QList<QByteArray> d;
        for (const QByteArray &l : lines())
            if (!l.startsWith('#'))
                d << l;
        return d;
    }
    // The volt field of every data line, which is the number of the sample.
    QList<int> sampleNumbers() const
    {
        QList<int> n;
        for (const QByteArray &l : dataLines())
            n << int(l.split('\t').at(1).toDouble());
        return n;
    }
    bool settle() { return rec->WaitForWriter(10000); }
};

QList<int> range(int from, int to)
{
    QList<int> r;
    for (int i = from; i < to; ++i)
        r << i;
    return r;
}

} // namespace

class TestMeasurementRecorder : public QObject
{
    Q_OBJECT
private slots:
    void results_data();
    void results();
    void writesHeaderAndLinesOfTheHandOver();
    void oneFileForTwoConnections();
    void intervalAndAutomaticHandOver();
    void fullBufferDropsAndCounts();
    void openFailureKeepsSamples_data();
    void openFailureKeepsSamples();
    void identificationKeepsEarlierSamples_data();
    void identificationKeepsEarlierSamples();
    void exitWritesEverything_data();
    void exitWritesEverything();
    void noSampleWhileSavingOff();
    void fullDeviceKeepsSamples();
    void fileSizeLimitLeavesWholeLines();
    void headerNamesTheSupplyOfTheSamples_data();
    void headerNamesTheSupplyOfTheSamples();
    void programEndAsksNobody();
};

void TestMeasurementRecorder::results_data()
{
    QTest::addColumn<int>("saveEvery");
    QTest::addColumn<int>("msSinceStart");
    QTest::addColumn<int>("samples");
    QTest::addColumn<bool>("writerRunning");
    QTest::addColumn<int>("result");
    QTest::newRow("saving off") << -1 << 60000 << 5 << false << SAVE_OFF;
    QTest::newRow("saving off wins over hold-off") << -1 << 1000 << 5 << false << SAVE_OFF;
    QTest::newRow("hold-off") << 0 << 51839 << 5 << false << SAVE_TOO_EARLY;
    QTest::newRow("hold-off ends at 51.84 s") << 0 << 51840 << 5 << false << SAVE_STARTED;
    QTest::newRow("hold-off wins over too few") << 0 << 1000 << 1 << false << SAVE_TOO_EARLY;
    QTest::newRow("no sample") << 0 << 60000 << 0 << false << SAVE_TOO_FEW;
    QTest::newRow("one sample") << 0 << 60000 << 1 << false << SAVE_TOO_FEW;
    QTest::newRow("two samples") << 0 << 60000 << 2 << false << SAVE_TOO_FEW;
    QTest::newRow("three samples") << 0 << 60000 << 3 << false << SAVE_STARTED;
    QTest::newRow("writer running") << 0 << 60000 << 3 << true << SAVE_BUSY;
    QTest::newRow("too few wins over writer running") << 0 << 60000 << 2 << true << SAVE_TOO_FEW;
}

void TestMeasurementRecorder::results()
{
    QFETCH(int, saveEvery);
    QFETCH(int, msSinceStart);
    QFETCH(int, samples);
    QFETCH(bool, writerRunning);
    QFETCH(int, result);
    Rig r;
    r.tick = 0;  // no automatic hand-over while recording
    if (writerRunning) {
        r.record(3);
        QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    }
    // Samples are stored with the clock of the case but handed over only by
    // the explicit call below.
    r.now = r.start.addMSecs(msSinceStart - 100 * samples);
    r.record(samples);
    QCOMPARE(r.now, r.start.addMSecs(msSinceStart));
    r.psu.SaveMeasEvery = saveEvery;
    r.log.clear();

    QCOMPARE(r.rec->SaveMeasurements(), result);
    QCOMPARE(r.rec->SampleIndex(), result == SAVE_STARTED ? -1 : samples - 1);
    QCOMPARE(r.log.contains(QStringLiteral("Measurements to file Error: thread conflict...")), result == SAVE_BUSY);
    QVERIFY(r.settle());
}

void TestMeasurementRecorder::writesHeaderAndLinesOfTheHandOver()
{
    Rig r;
    r.tick = 0;
    r.record(4);
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    QCOMPARE(r.log.last(), QStringLiteral("Measurements to file: 3 ") + r.file());
    QCOMPARE(r.file(), r.measured() + QStringLiteral("/2024-03-05_14-07-09_123.txt"));
    QVERIFY(r.settle());
    QVERIFY(r.alerts.isEmpty());

    QFile f(r.file());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray expected = MeasurementHeader(QStringLiteral("Orvane Controller"), QStringLiteral("DELTA,SM15-100,1"),
                                            QStringLiteral("pud"));
    const LocalDateTimeText dateTime;
    for (int i = 0; i < 4; ++i) {
        const QDateTime t = r.start.addMSecs(60000 + 100 * (i + 1));
        expected += MeasurementLine({t.toMSecsSinceEpoch(), 0x2108, double(i), 0.5}, dateTime);
    }
    QCOMPARE(f.readAll(), expected);
}

void TestMeasurementRecorder::oneFileForTwoConnections()
{
    Rig r;
    r.rec->Identified();
    r.record(5);
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);  // the disconnect
    QVERIFY(r.settle());

    r.psu.IdnText = QStringLiteral("DELTA,SM30-200,2");
    r.now = r.now.addDays(1);  // past midnight: still the same file
    r.rec->Identified();
    r.record(4);
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    QVERIFY(r.settle());

    const QList<QByteArray> lines = r.lines();
    QCOMPARE(lines.count(), 4 + 9);
    QCOMPARE(lines.at(1), QByteArray("# PSU IDN: \tDELTA,SM15-100,1\r"));
    QCOMPARE(r.sampleNumbers(), range(0, 9));
    QCOMPARE(QDir(r.measured()).entryList(QDir::Files).count(), 1);
}

void TestMeasurementRecorder::intervalAndAutomaticHandOver()
{
    Rig r;
    r.psu.SaveMeasEvery = 1;
    r.rec->Identified();
    QCOMPARE(r.rec->NextFlushTick(), r.tick + 66000);

    // 100 ms refreshes with saving every second: one sample in ten.
    r.record(50);
    QCOMPARE(r.rec->SampleIndex(), 4);
    QVERIFY(r.log.isEmpty());

    // The first hand-over comes with the first sample after 66 s.
    r.record(610);
    QVERIFY(!r.rec->WriterBusy());
    QCOMPARE(r.rec->SampleIndex(), 65);
    r.record(1);
    QVERIFY(r.rec->WriterBusy());
    QCOMPARE(r.rec->SampleIndex(), -1);
    QCOMPARE(r.status.last(), QStringLiteral(" Writing data to measurement file 1"));
    QCOMPARE(r.rec->NextFlushTick(), r.tick + 300000);
    QVERIFY(r.settle());
    QCOMPARE(r.dataLines().count(), 67);
}

void TestMeasurementRecorder::fullBufferDropsAndCounts()
{
    Rig r;
    // Within the start-up hold-off every hand-over is refused, so the
    // buffer fills up.
    r.now = r.start;
    r.tick = 0;
    r.rec->Identified();
    r.record(SampleBuffer::Capacity + 5, 10);
    QCOMPARE(r.rec->SampleIndex(), 3600);
    QCOMPARE(r.rec->DroppedSamples(), 5);
    QCOMPARE(r.status.last(), QStringLiteral(" Writing data to measurement file -3"));

    // Once the hold-off is over, the next sample finds the buffer full and
    // hands it over; the dropped ones are counted in the log.
    r.now = r.start.addSecs(52);
    r.record(1);
    QCOMPARE(r.status.last(), QStringLiteral(" Writing data to measurement file 1"));
    QCOMPARE(r.log.last(), QStringLiteral("Measurements to file Error: 6 samples dropped while the buffer was full"));
    QCOMPARE(r.rec->DroppedSamples(), 0);

    // A full buffer meeting a busy writer: one conflict line, not one a sample.
    r.record(SampleBuffer::Capacity + 3, 10);
    QCOMPARE(r.rec->SampleIndex(), 3600);
    QCOMPARE(r.log.count(QStringLiteral("Measurements to file Error: thread conflict...")), 1);
    QVERIFY(r.settle());
    r.record(1);
    QVERIFY(r.settle());

    QCOMPARE(r.dataLines().count(), 2 * SampleBuffer::Capacity);
    QCOMPARE(r.recorded, r.dataLines().count() + 6 + 4);
}

void TestMeasurementRecorder::openFailureKeepsSamples_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("folder cannot be made") << false << "ReWrite" << ENOTDIR;
    QTest::newRow("file cannot be appended to") << true << "APPEND" << EISDIR;
}

void TestMeasurementRecorder::openFailureKeepsSamples()
{
    QFETCH(bool, fileExists);
    QFETCH(QString, operation);
    QFETCH(int, errorCode);
    Rig r;
    r.tick = 0;
    // Root ignores permissions, so the fault is something in the way: a
    // plain file where the folder belongs, or a folder where the file does.
    const QString blocker = fileExists ? r.file() : r.measured();
    if (fileExists) {
        QVERIFY(QDir().mkpath(blocker));
    } else {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    r.record(10);
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    r.record(5);  // recorded while the writer fails
    QVERIFY(r.settle());
    QCOMPARE(r.alerts, QStringList(QStringLiteral("Error in file operation ") + operation + QStringLiteral(": ")
                                   + QString::fromLocal8Bit(std::strerror(errorCode)) + QLatin1Char('\n') + r.file()
                                   + QStringLiteral("\nThe samples are kept and go with the next hand-over.")));
    QCOMPARE(r.rec->SampleIndex(), 14);
    QVERIFY(r.log.last().endsWith(QStringLiteral(": 10 samples kept for the next hand-over")));

    // The next hand-over after the fault is gone writes them in order.
    QVERIFY(fileExists ? QDir(blocker).removeRecursively() : QFile::remove(blocker));
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    QVERIFY(r.settle());
    QCOMPARE(r.sampleNumbers(), range(0, 15));
    QCOMPARE(r.lines().count(), 4 + 15);
}

void TestMeasurementRecorder::identificationKeepsEarlierSamples_data()
{
    QTest::addColumn<int>("earlier");
    QTest::addColumn<bool>("writerRunning");
    QTest::addColumn<bool>("holdOff");
    QTest::addColumn<int>("indexAfter");
    QTest::newRow("handed over") << 5 << false << false << -1;
    QTest::newRow("too few stay") << 2 << false << false << 1;
    QTest::newRow("writer running") << 5 << true << false << 4;
    QTest::newRow("start-up hold-off") << 5 << false << true << 4;
}

void TestMeasurementRecorder::identificationKeepsEarlierSamples()
{
    QFETCH(int, earlier);
    QFETCH(bool, writerRunning);
    QFETCH(bool, holdOff);
    QFETCH(int, indexAfter);
    Rig r;
    r.tick = 0;
    if (holdOff)
        r.now = r.start;
    if (writerRunning) {
        r.record(3);
        QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    }
    r.record(earlier);  // the earlier connection, then its disconnect

    r.rec->Identified();
    QCOMPARE(r.rec->SampleIndex(), indexAfter);
    QCOMPARE(r.rec->NextFlushTick(), r.tick + 66000);
    r.record(4);
    QCOMPARE(r.rec->SampleIndex(), indexAfter + 4);

    r.now = r.start.addSecs(60);
    QVERIFY(r.settle());
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    QVERIFY(r.settle());
    QCOMPARE(r.sampleNumbers(), range(0, r.recorded));
}

void TestMeasurementRecorder::exitWritesEverything_data()
{
    QTest::addColumn<int>("handedOver");
    QTest::addColumn<int>("left");
    QTest::addColumn<bool>("holdOff");
    QTest::addColumn<bool>("programHook");
    QTest::newRow("two left within the hold-off") << 0 << 2 << true << false;
    QTest::newRow("writer running and samples left") << 20 << 7 << false << false;
    QTest::newRow("writer running, nothing left") << 20 << 0 << false << false;
    QTest::newRow("nothing at all") << 0 << 0 << false << false;
    QTest::newRow("through the program-end hook") << 20 << 7 << true << true;
}

void TestMeasurementRecorder::exitWritesEverything()
{
    QFETCH(int, handedOver);
    QFETCH(int, left);
    QFETCH(bool, holdOff);
    QFETCH(bool, programHook);
    Rig r;
    r.tick = 0;
    r.record(handedOver);
    if (handedOver > 0)
        QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    if (holdOff)
        r.now = r.start;
    r.record(left);

    QVERIFY(programHook ? FinishMeasurementFiles(10000) : r.rec->FinishRecording(10000));
    QVERIFY(!r.rec->WriterBusy());
    QCOMPARE(r.rec->SampleIndex(), -1);
    QCOMPARE(r.sampleNumbers(), range(0, r.recorded));
}

void TestMeasurementRecorder::noSampleWhileSavingOff()
{
    Rig r;
    r.psu.SaveMeasEvery = -1;
    r.rec->Identified();
    r.record(50);
    QCOMPARE(r.rec->SampleIndex(), -1);
    QCOMPARE(r.rec->UnwrittenSamples(), 0);
    r.tick += 400000;  // an automatic hand-over would be due
    r.record(1);
    QCOMPARE(r.rec->SampleIndex(), -1);
    QVERIFY(!r.rec->WriterBusy());
    QVERIFY(!QFile::exists(r.file()));
}

// A full disk: the system takes nothing, so every sample of the hand-over is
// counted as not written, kept, and the operator reads it on the front panel.
void TestMeasurementRecorder::fullDeviceKeepsSamples()
{
    Rig r;
    r.tick = 0;
    QVERIFY(QDir().mkpath(r.measured()));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), r.file()));
    r.record(10);
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    QVERIFY(r.settle());
    const QString expected = QStringLiteral("10 samples not written, 10 samples kept for the next hand-over");
    QVERIFY2(r.log.last().endsWith(expected), qPrintable(r.log.last()));
    QVERIFY2(r.status.last().endsWith(expected), qPrintable(r.status.join('|')));
    QCOMPARE(r.rec->SampleIndex(), 9);
    QCOMPARE(r.rec->UnwrittenSamples(), 10);

    QVERIFY(QFile::remove(r.file()));
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    QVERIFY(r.settle());
    QCOMPARE(r.sampleNumbers(), range(0, 10));
    QCOMPARE(r.lines().count(), 4 + 10);
    QCOMPARE(r.rec->UnwrittenSamples(), 0);
}

// A file-size limit cuts a write in the middle of a line: the file keeps only
// whole lines, the count says how many samples are missing, and the next
// hand-over writes them on lines of their own.
void TestMeasurementRecorder::fileSizeLimitLeavesWholeLines()
{
    Rig r;
    r.tick = 0;
    r.record(3);
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    QVERIFY(r.settle());
    const qint64 size = QFileInfo(r.file()).size();
    const qint64 line = r.lines().last().size() + 1;

    // Without this the limit ends the whole process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    limit.rlim_cur = rlim_t(size + 2 * line + line / 2);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    r.record(10);
    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    const bool settled = r.settle();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(settled);

    QFile f(r.file());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray contents = f.readAll();
    QVERIFY(contents.endsWith("\r\n"));
    QCOMPARE(r.sampleNumbers(), range(0, 5));
    QVERIFY2(r.log.last().endsWith(QStringLiteral(": 8 samples not written, 8 samples kept for the next hand-over")),
             qPrintable(r.log.last()));
    QCOMPARE(r.rec->SampleIndex(), 7);

    QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    QVERIFY(r.settle());
    QCOMPARE(r.sampleNumbers(), range(0, 13));
    for (const QByteArray &l : r.dataLines())
        QCOMPARE(l.split('\t').count(), 4);
}

void TestMeasurementRecorder::headerNamesTheSupplyOfTheSamples_data()
{
    QTest::addColumn<bool>("holdOff");
    QTest::newRow("handed over at the identification") << false;
    QTest::newRow("kept through the identification") << true;
}

// Samples of the first supply that are still held when a second one is
// identified go into the file under the first one's identification.
void TestMeasurementRecorder::headerNamesTheSupplyOfTheSamples()
{
    QFETCH(bool, holdOff);
    Rig r;
    r.tick = 0;
    if (holdOff)
        r.now = r.start;
    r.rec->Identified();
    r.record(5);
    r.psu.IdnText = QStringLiteral("DELTA,SM30-200,2");
    r.psu.PudText = QStringLiteral("second");
    r.rec->Identified();
    r.record(4);
    r.now = r.start.addSecs(60);
    QVERIFY(r.settle());
    if (r.rec->SampleIndex() >= 0)
        QCOMPARE(r.rec->SaveMeasurements(), SAVE_STARTED);
    QVERIFY(r.settle());

    const QList<QByteArray> lines = r.lines();
    QCOMPARE(lines.at(1), QByteArray("# PSU IDN: \tDELTA,SM15-100,1\r"));
    QCOMPARE(lines.at(2), QByteArray("# PSU PUD: \tpud\r"));
    QCOMPARE(r.sampleNumbers(), range(0, 9));
}

// The last hand-over at the program's end opens no box: nobody is there to
// answer it, and the end must not wait for anybody.
void TestMeasurementRecorder::programEndAsksNobody()
{
    Rig r;
    r.tick = 0;
    QFile blocker(r.measured());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    r.record(6);
    QVERIFY(!r.rec->FinishRecording(5000));
    QVERIFY2(r.alerts.isEmpty(), qPrintable(r.alerts.join('|')));
    QVERIFY(!r.rec->WriterBusy());
    QVERIFY2(r.log.last().endsWith(QStringLiteral(": 6 samples could not be saved")), qPrintable(r.log.last()));
    QCOMPARE(r.rec->UnwrittenSamples(), 6);
    QCOMPARE(UnwrittenMeasurementSamples(), 6);
}

QTEST_GUILESS_MAIN(TestMeasurementRecorder)
#include "tst_measurementrecorder.moc"
