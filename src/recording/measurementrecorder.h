#pragma once

#include "recording/localdatetimetext.h"
#include "recording/recordingclock.h"
#include "recording/sample.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class PsuState;
class QEventLoop;
struct WriterJob;

// Results of SaveMeasurements.
constexpr int SAVE_STARTED = 1;    // a writer thread was started
constexpr int SAVE_BUSY = -1;      // a writer still runs; nothing was handed over
constexpr int SAVE_OFF = -2;       // saving is off (SaveMeasEvery < 0)
constexpr int SAVE_TOO_EARLY = -3; // less than 51.84 s since the program started
constexpr int SAVE_TOO_FEW = -4;   // fewer than 3 samples

// Program end: FinishRecording on every recorder that exists (the composition
// root calls it once the session has ended). Returns whether all finished.
bool FinishMeasurementFiles(int boundMs);

// Samples of all recorders not (yet) known to be in a file: held, handed to
// a writer that has not reported back, or dropped. Safe to read in a signal
// handler.
int UnwrittenMeasurementSamples();

// Samples taken into the buffer, and samples dropped (a full buffer), since
// the program started, all recorders together; they only grow. Any thread.
struct SampleCounts
{
    qint64 recorded = 0;
    qint64 lost = 0;
};
SampleCounts MeasurementSampleCounts();

// Collects the front panel's samples and hands them, in blocks, to a
// TSaveLogTH that appends them to this run's measurement file. Main thread.
class TSaveLogTH;

class MeasurementRecorder : public QObject
{
public:
    struct Context
    {
        QString documentsDir;  // the file goes into its "Measured/" folder
        QDateTime startTime;   // names the file; hand-overs wait until 51.84 s after it
        RecordingClock clock;
        std::function<void(const QString &)> log;     // the communication window's log
        std::function<void(const QString &)> status;  // the front panel's status bar
        std::function<void(const QString &)> alert;   // warning box, called on the writer thread
    };

    MeasurementRecorder(PsuState &psu, Context context, QObject *parent = nullptr);
    ~MeasurementRecorder() override;

    // Stores a sample when SaveMeasEvery seconds have passed since the last
    // one, and hands the buffer over when that is due or the buffer is full.
    // A sample that finds the buffer full is dropped and counted.
    void RecordSample(double volt, double amp, quint32 flags);
    // Schedules the next automatic hand-over in 5 minutes and hands over now.
    void FlushSamples();
    // Hands the buffer to a new writer thread; SAVE_STARTED or a refusal.
    int SaveMeasurements();
    // A supply was identified: samples left from an earlier connection are
    // handed over (or stay at the front of the buffer), and the first
    // automatic hand-over comes 66 s from now.
    void Identified();
    // Hands over every sample held, whatever the hand-over rules say (a lost
    // link: the samples so far belong to the supply that was identified).
    // SAVE_STARTED, SAVE_TOO_FEW when none is held, or SAVE_BUSY.
    int HandOverAll();
    // Samples from now on go to a new file named after `at` (another supply
    // answered after a lost link); what is still held goes to the old one.
    void StartNewFile(const QDateTime &at);
    // Program end: waits for a running writer, then writes every sample
    // still held whatever the hand-over rules say, and waits for that too.
    // Both waits handle events and end after boundMs in all. Returns whether
    // every sample reached the file.
    bool FinishRecording(int boundMs);
    // Handles events until no writer runs or boundMs have passed.
    bool WaitForWriter(int boundMs);

    int SampleIndex() const { return m_samples.lastIndex(); }
    // Held, with a writer not yet reported back, or dropped.
    int UnwrittenSamples() const;
    bool WriterBusy() const { return m_writerBusy; }
    qint64 NextFlushTick() const { return m_nextFlushTick; }
    int DroppedSamples() const { return m_dropped; }
    const QString &MeasFileName() const { return m_measFileName; }

private:
    int handOver(bool checkRules, bool lastChance);
    void writerFinished();
    void log(const QString &line) const;
    // Tells the program-wide count what this recorder has not written.
    void publishUnwritten();

    PsuState &m_psu;
    Context m_ctx;
    QString m_measFileName;
    LocalDateTimeText m_dateTime;
    SampleBuffer m_samples;
    // The supply the held samples came from: a new file's header names it,
    // also when the samples are written after another supply was identified.
    QString m_samplesIdn;
    QString m_samplesPud;
    int m_published = 0;
    std::shared_ptr<WriterJob> m_job;  // reused by every hand-over
    qint64 m_lastSampleTick = 0;
    qint64 m_nextFlushTick = 0;
    int m_dropped = 0;           // samples not stored since the last hand-over
    bool m_writerBusy = false;   // cleared once the writer's outcome is handled
    QPointer<TSaveLogTH> m_writer;
    bool m_conflictLogged = false;
    QEventLoop *m_waitLoop = nullptr;
};
