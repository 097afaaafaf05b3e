#pragma once

#include "recording/localdatetimetext.h"
#include "recording/logline.h"
#include "recording/recordfile.h"

#include <QDateTime>
#include <QString>
#include <functional>

// The periodic log file: one summary line of the display updates per call
// that writes, in a file named after the run timer's start. Main thread;
// the file is opened, written and closed for every line.
class LogFile
{
public:
    struct Context
    {
        QString documentsDir;                            // files go into its "Data/" folder
        std::function<QDateTime()> now;                  // local date and time
        std::function<LogHeaderTexts()> header;          // asked only when a file is created
        std::function<void(const QString &)> log;        // the communication window's log
        std::function<void(const QString &)> messageBox; // a plain box with an OK button
        std::function<void(const QString &)> status;     // the front panel's status bar
    };

    explicit LogFile(Context context);

    // Counts one display update into the interval.
    void AccumulateLogSample(double volt, double amp);
    // LogFlags := UserOutputsShown shifted into the high half.
    void SetUserOutputsShown(qint32 userOutputsShown) { m_logFlags = quint32(userOutputsShown) << 16; }

    // Writes one line unless runSeconds is the run second of the last one.
    // Returns 1 when written, 0 when nothing was due, -1 when the file could
    // not be opened or created, -2 when writing or closing it failed (the
    // interval then goes on accumulating, for the next line).
    int WriteLogLine(qint32 runSeconds, const QDateTime &seqStartTime);
    // The log marker: a line now, whatever the run second.
    int MarkLogLine(qint32 runSeconds, const QDateTime &seqStartTime);

    const LogAccumulator &Accumulator() const { return m_acc; }
    qint32 LastLoggedSecond() const { return m_lastLoggedSecond; }
    quint32 LogFlags() const { return m_logFlags; }
    // Full name of the file for a run-timer start.
    QString FileNameFor(const QDateTime &seqStartTime) const;
    // The file lines go to: FileNameFor, or a free name beside it while
    // another running copy writes into that one.
    const QString &CurrentFileName() const { return m_fileName; }

private:
    Context m_ctx;
    LocalDateTimeText m_dateTime;
    LogAccumulator m_acc;
    qint32 m_lastLoggedSecond = 0;
    QString m_baseName;   // FileNameFor of the run-timer start being written
    QString m_fileName;   // the name held for it
    RecordFileLock m_lock;
    quint32 m_logFlags = 0;
};
