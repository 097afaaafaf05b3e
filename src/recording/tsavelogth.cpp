#include "recording/tsavelogth.h"

#include "recording/measurementfile.h"
#include "recording/recordfile.h"

#include <QFile>

#include <algorithm>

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
    // the count of complete lines that reached the file.
    QByteArray out;
    out.reserve(64 * (job.samples.count() + 4));
    int headerLines = 0;
    if (open.created) {
        out += MeasurementHeader(job.caption, job.idnText, job.pudText);
        headerLines = 4;
    }
    for (const Sample &s : job.samples)
        out += MeasurementLine(s, job.dateTime);

    const qint64 written = file.write(out);
    if (written == out.size() && file.flush()) {
        job.linesWritten = job.samples.count();
    } else {
        job.outcome = WriterJob::Outcome::WriteFailed;
        job.error = file.errorString();
        const qint64 reached = std::max<qint64>(written, 0);
        const auto lines = std::count(out.cbegin(), out.cbegin() + reached, '\n');
        job.linesWritten = int(std::max<qint64>(0, lines - headerLines));
    }
    file.close();
}
