#include "recording/tsavelogth.h"

#include "recording/measurementfile.h"
#include "recording/recordfile.h"

#include <QFile>

TSaveLogTH::TSaveLogTH(std::shared_ptr<WriterJob> job) : m_job(std::move(job))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TSaveLogTH::run()
{
    Execute(*m_job);
}

void TSaveLogTH::Execute(WriterJob &job)
{
    job.outcome = WriterJob::Outcome::Written;
    job.error.clear();
    job.linesWritten = 0;

    QFile file(job.fileName);
    const RecordFileOpen open = OpenRecordFile(file);
    if (!open.ok) {
        job.outcome = WriterJob::Outcome::OpenFailed;
        job.error = file.errorString();
        if (job.alert) {
            job.alert(open.error + QLatin1Char('\n')
                      + (job.lastChance ? QStringLiteral("The samples could not be saved.")
                                        : QStringLiteral("The samples are kept and go with the next hand-over.")));
        }
        return;
    }

    // One block for the whole hand-over: a single write, and on a failure
    // the count of complete lines that reached the file. An empty file that
    // exists was left by a hand-over whose header did not get through.
    const bool fresh = open.created || file.size() == 0;
    const QByteArray header = fresh ? MeasurementHeader(job.caption, job.idnText, job.pudText) : QByteArray();
    QByteArray lines;
    lines.reserve(64 * job.samples.count());
    for (const Sample &s : job.samples)
        lines += MeasurementLine(s, job.dateTime);

    const RecordWrite written = WriteRecordBlock(file, header, lines);
    job.linesWritten = written.linesWritten;
    if (!written.ok) {
        job.outcome = WriterJob::Outcome::WriteFailed;
        job.error = written.error;
    }
    file.close();
}
