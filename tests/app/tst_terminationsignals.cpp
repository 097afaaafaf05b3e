/*
 * Raises real signals in the test process and checks how TerminationSignals answers them. Each
 * case hands it a callback that stands for the polite request to end and noteExit in place of a
 * real process exit, so the process lives on and the exit code can be read back. That code sits in
 * one global, which each case resets to -1 before its first signal.
 */
#include "recording/measurementrecorder.h"
#include "shell/helpers.h"
#include "shell/psustate.h"
#include "app/terminationsignals.h"
#include "support/capturedstderr.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// A signal handler may write this type without a data race; -1 stands for "no exit asked for".
volatile sig_atomic_t exitCode = -1;

void noteExit(int code)
{
    exitCode = code;
}

} // namespace

// The program's end must never hang on a signal: the first asks for the end
// through the event loop, a further one ends the process at once.
class TestTerminationSignals : public QObject
{
    Q_OBJECT
private slots:
    void secondSignalEndsAtOnce_data();
    void secondSignalEndsAtOnce();
    void signalDuringTheEndEndsAtOnce();
    void unwrittenSamplesOnStandardError();
};

void TestTerminationSignals::secondSignalEndsAtOnce_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("SIGTERM, SIGTERM") << int(SIGTERM) << int(SIGTERM);
    QTest::newRow("SIGTERM, SIGINT") << int(SIGTERM) << int(SIGINT);
    QTest::newRow("SIGINT, SIGTERM") << int(SIGINT) << int(SIGTERM);
}

void TestTerminationSignals::secondSignalEndsAtOnce()
{
    QFETCH(int, first);
    QFETCH(int, second);
    exitCode = -1;
    int asked = 0;
    const TerminationSignals handlers(this, [&asked] { ++asked; }, noteExit);
    ::raise(first);
    // The request arrives through the event loop, so it has to be waited for; the exit code must
    // still be untouched then.
    QTRY_COMPARE(asked, 1);
    QCOMPARE(int(exitCode), -1);
    ::raise(second);
    // The exit code is 128 plus the signal number: SIGTERM is 15 and gives 143, SIGINT is 2 and
    // gives 130.
    QCOMPARE(int(exitCode), 128 + second);
    // Some loop time shows that the second signal did not queue another request as well.
    QTest::qWait(20);
    QCOMPARE(asked, 1);
}

void TestTerminationSignals::signalDuringTheEndEndsAtOnce()
{
    exitCode = -1;
    int asked = 0;
    const TerminationSignals handlers(this, [&asked] { ++asked; }, noteExit);
    // With the end already under way the very first signal counts as a further one.
    SetProgramEnding(true);
    ::raise(SIGTERM);
    // The flag is cleared before the checks, since a failing one would leave it set for the next
    // case.
    SetProgramEnding(false);
    QCOMPARE(int(exitCode), 128 + SIGTERM);
    QTest::qWait(20);
    QCOMPARE(asked, 0);
}

void TestTerminationSignals::unwrittenSamplesOnStandardError()
{
    QTemporaryDir docs;
    QVERIFY(docs.isValid());
    PsuState psu;
    psu.SaveMeasEvery = 0;
    MeasurementRecorder::Context c;
    c.documentsDir = docs.path() + QLatin1Char('/');
    c.startTime = QDateTime::currentDateTime();  // hand-overs wait: the samples stay held
    qint64 tick = 0;
    c.clock = {[&tick] { return tick += 100; }, [] { return QDateTime::currentDateTime(); }};
    MeasurementRecorder recorder(psu, c);
    for (int i = 0; i < 17; ++i)
        recorder.RecordSample(12, 1, 0);
    QCOMPARE(UnwrittenMeasurementSamples(), 17);

    exitCode = -1;
    // No event loop runs between the two signals below, so the second arrives while the first
    // request is still pending.
    const TerminationSignals handlers(this, [] {}, noteExit);
    CapturedStderr err;
    ::raise(SIGTERM);
    ::raise(SIGTERM);
    // Two signals came in, yet the line stands there exactly once.
    QCOMPARE(err.text(), QByteArray("qvpsuctl: 17 measurement samples not written\n"));
    QCOMPARE(int(exitCode), 128 + SIGTERM);
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
