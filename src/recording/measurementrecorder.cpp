/*
 * Samples collect in m_samples on the main thread and leave it in blocks: handOver copies the
 * buffer into the shared WriterJob and starts a TSaveLogTH, and writerFinished puts back what that
 * thread did not write. A recorder runs one writer at a time, and m_writerBusy tells whether the
 * job is in use. The end of a writer arrives through the event loop, so waiting for it means
 * running a nested loop. Atomic totals over all recorders are kept alongside for readers outside
 * the main thread.
 */
#include "recording/measurementrecorder.h"

#include "recording/measurementfile.h"
#include "recording/tsavelogth.h"
#include "shell/helpers.h"
#include "shell/psustate.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <utility>

namespace {

constexpr qint64 StartHoldOffMs = 51840;  // 0.0006 of a day
constexpr qint64 FirstFlushMs = 66000;
constexpr qint64 FlushEveryMs = 300000;

// The sum of m_published over the recorders that exist; each one adds only its own changes.
std::atomic<int> unwrittenSamples{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
std::atomic<qint64> recordedSamples{0};
std::atomic<qint64> lostSamples{0};

// Recorders that exist, for the program-end hook (main thread only).
QList<MeasurementRecorder *> &liveRecorders()
{
    static QList<MeasurementRecorder *> recorders;
    return recorders;
}

} // namespace

bool FinishMeasurementFiles(int boundMs)
{
    const QDeadlineTimer deadline(boundMs);
    bool all = true;
    // FinishRecording stands before the && so that a recorder still gets its turn after another
    // has failed. All of them share one deadline.
    for (MeasurementRecorder *r : liveRecorders())
        all = r->FinishRecording(int(deadline.remainingTime())) && all;
    return all;
}

int UnwrittenMeasurementSamples()
{
    return unwrittenSamples.load();
}

SampleCounts MeasurementSampleCounts()
{
    return {recordedSamples.load(), lostSamples.load()};
}

MeasurementRecorder::MeasurementRecorder(PsuState &psu, Context context, QObject *parent)
    : QObject(parent),
      m_psu(psu),
      m_ctx(std::move(context)),
      m_measFileName(m_ctx.documentsDir + QLatin1String("Measured/") + MeasurementFileName(m_ctx.startTime)),
      m_job(std::make_shared<WriterJob>())
{
    liveRecorders().append(this);
}

MeasurementRecorder::~MeasurementRecorder()
{
    liveRecorders().removeOne(this);
    // Takes this recorder's share out of the total, which would otherwise count its samples for
    // good.
    unwrittenSamples -= m_published;
}

int MeasurementRecorder::UnwrittenSamples() const
{
    // The job is reused and may still hold a settled block, so its samples count only while a
    // writer is busy.
    return m_samples.count() + (m_writerBusy ? m_job->samples.count() : 0) + m_dropped;
}

void MeasurementRecorder::publishUnwritten()
{
    const int now = UnwrittenSamples();
    // Adds the difference, not the value, because other recorders share the total: 10 published
    // and 13 now adds 3.
    unwrittenSamples += now - m_published;
    m_published = now;
}

void MeasurementRecorder::RecordSample(double volt, double amp, quint32 flags)
{
    const qint32 every = m_psu.SaveMeasEvery;
    if (every < 0)
        return;
    const qint64 tick = m_ctx.clock.tickMs();
    // With every = 2 and the last sample at tick 10000, tick 11999 is skipped and 12000 is stored.
    // The cast keeps the product from overflowing 32 bits.
    if (tick < qint64(every) * 1000 + m_lastSampleTick)
        return;
    m_lastSampleTick = tick;
    // The buffer carries one identity for all its samples, taken with the first of them.
    if (m_samples.isEmpty()) {
        m_samplesIdn = m_psu.idnText();
        m_samplesPud = m_psu.pudText();
    }
    if (m_samples.append({m_ctx.clock.now().toMSecsSinceEpoch(), flags, volt, amp})) {
        ++recordedSamples;
    } else {
        ++m_dropped;
        ++lostSamples;
    }
    if (tick > m_nextFlushTick || m_samples.isFull())
        FlushSamples();
    publishUnwritten();
}

void MeasurementRecorder::FlushSamples()
{
    // Set before the attempt, so a refused hand-over also waits 5 minutes, unless the buffer fills
    // up earlier.
    m_nextFlushTick = m_ctx.clock.tickMs() + FlushEveryMs;
    const int result = SaveMeasurements();
    if (m_ctx.status)
        m_ctx.status(QLatin1String(" Writing data to measurement file ") + QString::number(result));
}

int MeasurementRecorder::SaveMeasurements()
{
    return handOver(true, false);
}

int MeasurementRecorder::HandOverAll()
{
    if (m_samples.isEmpty())
        return SAVE_TOO_FEW;
    return handOver(false, false);
}

void MeasurementRecorder::Identified()
{
    if (!m_samples.isEmpty())
        FlushSamples();
    // Must follow FlushSamples, which has just set the tick to 5 minutes ahead.
    m_nextFlushTick = m_ctx.clock.tickMs() + FirstFlushMs;
}

void MeasurementRecorder::StartNewFile(const QDateTime &at)
{
    if (!m_samples.isEmpty()) {
        // A running writer would make the hand-over fail with SAVE_BUSY, so it gets up to 2
        // seconds to end. The hand-over copies m_measFileName into the job and therefore comes
        // before the new name is set.
        WaitForWriter(2000);
        HandOverAll();
    }
    m_measFileName = m_ctx.documentsDir + QLatin1String("Measured/") + MeasurementFileName(at);
}

// A refusal returns before the buffer is touched, so the samples stay for a later attempt.
// checkRules = false skips the first three refusals, but not the one for a busy writer.
int MeasurementRecorder::handOver(bool checkRules, bool lastChance)
{
    if (checkRules) {
        if (m_psu.SaveMeasEvery < 0)
            return SAVE_OFF;
        if (m_ctx.startTime.addMSecs(StartHoldOffMs) > m_ctx.clock.now())
            return SAVE_TOO_EARLY;
        if (m_samples.lastIndex() < 2)
            return SAVE_TOO_FEW;
    }
    if (m_writerBusy) {
        // While the buffer is full every new sample retries; one line per
        // refused streak keeps the log readable.
        if (!m_conflictLogged)
            log(QStringLiteral("Measurements to file Error: thread conflict..."));
        m_conflictLogged = true;
        return SAVE_BUSY;
    }

    // No writer runs at this point, so the job can be refilled without a lock.
    WriterJob &job = *m_job;
    job.samples.assign(m_samples);
    const int writerCount = m_samples.lastIndex();
    m_samples.clear();
    job.fileName = m_measFileName;
    job.caption = Program().PanelCaption;
    job.idnText = m_samplesIdn;
    job.pudText = m_samplesPud;
    job.dateTime = m_dateTime;
    job.lastChance = lastChance;
    // At the program's end nobody is there to answer a box: the outcome goes
    // to the log and standard error.
    job.alert = lastChance ? nullptr : m_ctx.alert;

    m_writerBusy = true;
    m_conflictLogged = false;
    auto *writer = new TSaveLogTH(m_job);
    // The signal comes from the writer thread and is queued to this object's thread, so
    // writerFinished runs only when events are handled there. Connected before start() so that a
    // quick writer is not missed.
    connect(writer, &QThread::finished, this, &MeasurementRecorder::writerFinished);
    writer->start(QThread::TimeCriticalPriority);
    m_writer = writer;

    log(QLatin1String("Measurements to file: ") + QString::number(writerCount) + QLatin1Char(' ') + m_measFileName);
    if (m_dropped > 0) {
        log(QLatin1String("Measurements to file Error: ") + QString::number(m_dropped)
            + QLatin1String(" samples dropped while the buffer was full"));
        // These samples now leave the unwritten count; lostSamples keeps them.
        m_dropped = 0;
    }
    publishUnwritten();
    return SAVE_STARTED;
}

void MeasurementRecorder::writerFinished()
{
    const WriterJob &job = *m_job;
    if (job.outcome != WriterJob::Outcome::Written) {
        // Older than anything recorded since, so what did not reach the file
        // goes back in front, with the supply it came from.
        const int notWritten = job.samples.count() - job.linesWritten;
        // Of 100 samples with 40 lines written, 60 go back. If only 50 of them fit, dropped is 10
        // and 50 are kept.
        const int dropped = m_samples.prepend(job.samples, job.linesWritten);
        m_dropped += dropped;
        lostSamples += dropped;
        // When none came back, the buffer holds only newer samples and keeps their identity.
        if (notWritten > dropped) {
            m_samplesIdn = job.idnText;
            m_samplesPud = job.pudText;
        }
        QString text = QLatin1String("Measurements to file Error: ") + job.error + QLatin1String(": ");
        if (job.outcome == WriterJob::Outcome::WriteFailed)
            text += QString::number(notWritten) + QLatin1String(" samples not written, ");
        // At the program's end no hand-over follows.
        text += QString::number(notWritten - dropped)
                + (job.lastChance ? QLatin1String(" samples could not be saved")
                                  : QLatin1String(" samples kept for the next hand-over"));
        log(text);
        if (m_ctx.status)
            m_ctx.status(QLatin1Char(' ') + text);
        if (job.lastChance)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    // Cleared after the samples went back and before publishUnwritten, which would otherwise count
    // them in both the buffer and the job.
    m_writerBusy = false;
    // Freed here, not only by its own deleteLater: at the program's end no
    // event loop runs any more to carry that out.
    if (m_writer) {
        // finished is emitted shortly before the thread really ends, and destroying a QThread that
        // still runs aborts the program.
        m_writer->wait();
        delete m_writer.data();
    }
    publishUnwritten();
    if (m_waitLoop)
        m_waitLoop->quit();
}

bool MeasurementRecorder::WaitForWriter(int boundMs)
{
    if (!m_writerBusy || boundMs <= 0)
        return !m_writerBusy;
    QEventLoop loop;
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    // Waits can nest, since events handled in one may start another. writerFinished quits only the
    // innermost loop, so the outer one is remembered here and told below.
    QEventLoop *outer = std::exchange(m_waitLoop, &loop);
    loop.exec();
    m_waitLoop = outer;
    if (outer && !m_writerBusy)
        outer->quit();
    return !m_writerBusy;
}

bool MeasurementRecorder::FinishRecording(int boundMs)
{
    const QDeadlineTimer deadline(boundMs);
    WaitForWriter(int(deadline.remainingTime()));
    // The first wait may have put samples of a failed writer back, and these get their last
    // attempt here. With a bound of 5000 ms, a first wait of 3000 leaves 2000 for the second.
    if (!m_writerBusy && !m_samples.isEmpty()) {
        handOver(false, true);
        WaitForWriter(int(deadline.remainingTime()));
    }
    return !m_writerBusy && m_samples.isEmpty();
}

void MeasurementRecorder::log(const QString &line) const
{
    if (m_ctx.log)
        m_ctx.log(line);
}
