#include "frontpanel/tpsufrontpf.h"
#include "recording/measurementrecorder.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

// The front panel's recording calls, driven as the window's messages drive
// them: only a started session records, and everything recorded across a
// reconnection is in the file once the program ends.
class TestFrontPanelRecording : public QObject
{
    Q_OBJECT
private slots:
    void samplesOfTwoSessionsReachTheFile();
    void logMarkerWritesALineEveryTime();
};

void TestFrontPanelRecording::samplesOfTwoSessionsReachTheFile()
{
    PsuState psu;
    InitProgramValues(psu);
    QTemporaryDir docs;
    QVERIFY(docs.isValid());
    Program().DocumentsDir = docs.path() + QLatin1Char('/');
    // Past the start-up hold-off, so hand-overs are not refused for it.
    Program().StartTime = QDateTime::currentDateTime().addSecs(-120);
    psu.SaveMeasEvery = 0;
    TPsuFrontpF fp(psu, QString());
    auto send = [&](int code) { fp.WndProc(WM_FRONTPANEL, code, 2); };

    fp.RecordSample(1.0, 0.1, 0);  // no session: not recorded
    send(FP_CONNECT);
    send(FP_IDENTIFIED);
    for (int i = 0; i < 4; ++i)
        fp.RecordSample(2.0 + i, 0.1, 0x2108);
    send(FP_DISCONNECT);
    QCOMPARE(fp.statusBar()->currentMessage(), QStringLiteral(" Writing data to measurement file 1"));
    fp.RecordSample(1.0, 0.1, 0);  // session over: not recorded

    send(FP_CONNECT);
    send(FP_IDENTIFIED);
    for (int i = 0; i < 2; ++i)
        fp.RecordSample(6.0 + i, 0.1, 0x2108);
    QVERIFY(FinishMeasurementFiles(10000));

    const QString folder = DocumentsDir() + QStringLiteral("Measured");
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.count(), 1);
    QFile f(folder + QLatin1Char('/') + files.first());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QList<double> volts;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            volts << line.split('\t').at(1).toDouble();
    QCOMPARE(volts, (QList<double>{2, 3, 4, 5, 6, 7}));
}

void TestFrontPanelRecording::logMarkerWritesALineEveryTime()
{
    PsuState psu;
    InitProgramValues(psu);
    QTemporaryDir docs;
    QVERIFY(docs.isValid());
    Program().DocumentsDir = docs.path() + QLatin1Char('/');
    TPsuFrontpF fp(psu, QString());

    // Run second 0 is already the last logged one, so the timer's rule writes
    // nothing; the marker writes every time it is used.
    fp.WriteLogLine();
    const QString folder = DocumentsDir() + QStringLiteral("Data");
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    fp.selprglDblClick();
    fp.selprglDblClick();

    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.count(), 1);
    QFile f(folder + QLatin1Char('/') + files.first());
    QVERIFY(f.open(QIODevice::ReadOnly));
    int dataLines = 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith('#'))
            ++dataLines;
    QCOMPARE(dataLines, 2);
}

QTEST_MAIN(TestFrontPanelRecording)
#include "tst_frontpanelrecording.moc"
