/*
 * Display updates gather in m_acc until WriteLogLine formats them as one line and appends it to a
 * file named after the run timer's start. The accumulator is emptied only after the line was
 * written and the file closed without error, so a failed write delays the figures and does not
 * lose them. The hold on the file name lasts from call to call, while the file itself is open only
 * during one.
 */
#include "recording/logfile.h"

#include "recording/recordfile.h"

#include <QFile>
#include <QFileInfo>

LogFile::LogFile(Context context) : m_ctx(std::move(context))
{
}

void LogFile::AccumulateLogSample(double volt, double amp)
{
    m_acc.add(volt, amp);
}

QString LogFile::FileNameFor(const QDateTime &seqStartTime) const
{
    // documentsDir is joined as it stands, so it has to end in a separator.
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
    // Noted before the file is touched: after a failure, further calls in the same run second
    // return 0 and do not repeat the error.
    m_lastLoggedSecond = runSeconds;
    if (m_ctx.status)
        m_ctx.status(QStringLiteral(" Writing data to log file"));

    // Another copy whose run timer started in the same minute has the same
    // name; lines of two supplies must not share a file.
    const QString base = FileNameFor(seqStartTime);
    if (base != m_baseName || !m_lock.held() || !QFileInfo::exists(m_fileName)) {
        m_baseName = base;
        m_fileName = m_lock.take(base);
    }
    QFile file(m_fileName);
    const RecordFileOpen open = OpenRecordFile(file);
    if (!open.ok) {
        if (m_ctx.messageBox)
            m_ctx.messageBox(open.error);
        return -1;
    }
    // The hold made the file; it is new while it is empty.
    const bool fresh = file.size() == 0;
    const QByteArray header = fresh ? LogHeader(m_ctx.header ? m_ctx.header() : LogHeaderTexts{}) : QByteArray();
    RecordWrite written = WriteRecordBlock(file, header, LogDataLine(m_ctx.now(), m_acc, m_logFlags, m_dateTime));
    file.close();
    // QFile buffers what is written, so a failed flush may show only on closing.
    if (written.ok && file.error() != QFileDevice::NoError) {
        written.ok = false;
        written.error = file.errorString();
    }
    if (!written.ok) {
        const QString text = QLatin1String("Log to file Error: ") + written.error + QLatin1String(": ")
                             + file.fileName() + QLatin1String(", the interval goes with the next line");
        if (m_ctx.log)
            m_ctx.log(text);
        if (m_ctx.status)
            m_ctx.status(QLatin1Char(' ') + text);
        return -2;
    }
    if (fresh && m_ctx.log)
        m_ctx.log(QLatin1String("Log to file: ") + file.fileName());
    // Reached only on success: 10 updates of a failed interval and 10 of the next give one line
    // with means over 20.
    m_acc = LogAccumulator();
    return 1;
}
