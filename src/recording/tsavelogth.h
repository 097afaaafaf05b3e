#pragma once

#include "recording/localdatetimetext.h"
#include "recording/sample.h"

#include <QString>
#include <QThread>
#include <functional>
#include <memory>

// One hand-over to the measurement-file writer, and what the writer reports
// back. The main thread fills it before the writer starts and reads the
// outcome only after the writer has finished.
struct WriterJob
{
    SampleBuffer samples;  // the writer's private copy
    QString fileName;
    QString caption;
    QString idnText;
    QString pudText;
    LocalDateTimeText dateTime;
    bool lastChance = false;  // the program is ending: no later hand-over follows
    std::function<void(const QString &)> alert;  // runs on the writer thread

    enum class Outcome { Written, OpenFailed, WriteFailed };
    Outcome outcome = Outcome::Written;
    QString error;          // the system's text of a failure
    int linesWritten = 0;   // data lines that reached the file
};

// Appends the samples of one hand-over to the measurement file, writing the
// header when it creates the file. Frees itself when it has finished.
class TSaveLogTH : public QThread
{
public:
    explicit TSaveLogTH(std::shared_ptr<WriterJob> job);

    // The work of one hand-over, on the calling thread.
    static void Execute(WriterJob &job);

protected:
    void run() override;

private:
    // Shared, so that a writer still running when its owner goes away
    // keeps its data.
    std::shared_ptr<WriterJob> m_job;
};
