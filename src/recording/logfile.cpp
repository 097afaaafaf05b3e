#include "recording/logfile.h"

#include "recording/recordfile.h"

#include <QFile>

LogFile::LogFile(Context context) : m_ctx(std::move(context))
{
}

void LogFile::AccumulateLogSample(double volt, double amp)
{
    m_acc.add(volt, amp);
}

QString LogFile::FileNameFor(const QDateTime &seqStartTime) const
{
    return m_ctx.documentsDir + QLatin1String("Data/") + LogFileName(seqStartTime);
}

int LogFile::MarkLogLine(qint32 runSeconds, const QDateTime &seqStartTime)
{
    ++m_lastLoggedSecond;
    return WriteLogLine(runSeconds, seqStartTime);
}

int LogFile::WriteLogLine(qint32 runSeconds, const QDateTime &seqStartTime)
{
    if (m_lastLoggedSecond == runSeconds)
        return 0;
    m_lastLoggedSecond = runSeconds;
    if (m_ctx.status)
        m_ctx.status(QStringLiteral(" Writing data to log file"));

    QFile file(FileNameFor(seqStartTime));
    const RecordFileOpen open = OpenRecordFile(file);
    if (!open.ok) {
        if (m_ctx.messageBox)
            m_ctx.messageBox(open.error);
        return -1;
    }
    QByteArray out;
    if (open.created)
        out = LogHeader(m_ctx.header ? m_ctx.header() : LogHeaderTexts{});
    out += LogDataLine(m_ctx.now(), m_acc, m_logFlags, m_dateTime);
    // A write error after a successful open is not reported; the interval
    // is closed all the same.
    file.write(out);
    file.close();
    if (open.created && m_ctx.log)
        m_ctx.log(QLatin1String("Log to file: ") + file.fileName());
    m_acc = LogAccumulator();
    return 1;
}
