#include "frontpanel/tpsufrontpf.h"

#include "recording/logfile.h"
#include "recording/measurementrecorder.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QMessageBox>
#include <QThread>

#include <utility>

#include <cstdio>

// The front panel's calls into the measurement and log files. The recording
// units know nothing of the window; what they need of it comes in here.

struct TPsuFrontpF::Recording
{
    MeasurementRecorder measurements;
    LogFile log;

    explicit Recording(TPsuFrontpF &fp)
        : measurements(fp.m_psu, measurementContext(fp)), log(logContext(fp))
    {
    }

    // Made on the first call, when the window and its status bar exist.
    static Recording &of(TPsuFrontpF &fp)
    {
        if (!fp.m_recording)
            fp.m_recording = std::make_shared<Recording>(fp);
        Recording &r = *fp.m_recording;
        // The identification handler restarts the hand-over schedule through
        // the panel's copy of it; the recorder then hands over what is left
        // from the earlier connection instead of dropping it.
        if (fp.NextFlushTick != r.measurements.NextFlushTick()) {
            r.measurements.Identified();
            mirror(fp);
        }
        return r;
    }

    // The panel's copies of the buffer state follow the recorder's.
    static void mirror(TPsuFrontpF &fp)
    {
        fp.SampleIndex = fp.m_recording->measurements.SampleIndex();
        fp.NextFlushTick = fp.m_recording->measurements.NextFlushTick();
    }

    static void addLogLine(TPsuFrontpF &fp, const QString &line)
    {
        if (fp.m_comm)
            fp.m_comm->AddLogLine(line);
    }

    static MeasurementRecorder::Context measurementContext(TPsuFrontpF &fp)
    {
        MeasurementRecorder::Context c;
        c.documentsDir = DocumentsDir();
        c.startTime = Program().StartTime;
        c.clock = RecordingClock::System();
        c.log = [&fp](const QString &line) { addLogLine(fp, line); };
        c.status = [&fp](const QString &text) { fp.ui->frontstb->showMessage(text); };
        c.alert = AlertBox;
        return c;
    }

    static LogFile::Context logContext(TPsuFrontpF &fp)
    {
        LogFile::Context c;
        c.documentsDir = DocumentsDir();
        c.now = [] { return QDateTime::currentDateTime(); };
        c.header = [&fp] {
            return LogHeaderTexts{fp.SequenceFileName.isEmpty() ? DocumentsDir() + QStringLiteral("Default.time")
                                                                : fp.SequenceFileName,
                                  Program().UserTitle, fp.m_comm ? fp.m_comm->hostText() : QString(),
                                  fp.m_psu.idnText(), fp.m_psu.pudText()};
        };
        c.log = [&fp](const QString &line) { addLogLine(fp, line); };
        c.messageBox = [&fp](const QString &text) {
            // During the program's end nobody answers a box.
            if (ProgramEnding()) {
                addLogLine(fp, text);
                std::fprintf(stderr, "%s\n", qPrintable(text));
                return;
            }
            QMessageBox box(QMessageBox::NoIcon, Program().PanelCaption, text, QMessageBox::Ok, &fp);
            box.setTextFormat(Qt::PlainText);  // names files and system errors
            box.exec();
        };
        c.status = [&fp](const QString &text) { fp.ui->frontstb->showMessage(text); };
        return c;
    }
};

void TPsuFrontpF::RecordSample(double volt, double amp, qint32 flags)
{
    Recording &r = Recording::of(*this);
    // Samples belong to a started session only.
    if (m_linkState == 1)
        r.measurements.RecordSample(volt, amp, quint32(flags));
    Recording::mirror(*this);
}

int TPsuFrontpF::SaveMeasurements()
{
    const int result = Recording::of(*this).measurements.SaveMeasurements();
    Recording::mirror(*this);
    return result;
}

bool TPsuFrontpF::LinkLost()
{
    // The run timer stops as the Control menu's S&TOP stops it, with its
    // output toggle and start time; the requests that go with it find no
    // session and are dropped when the next one identifies its supply.
    // The session's end (FP_DISCONNECT, just before) stopped it already.
    const bool counting = sequenceCounting() || std::exchange(m_timerStoppedByLostLink, false);
    if (sequenceCounting())
        statstopmenuClick();
    // Everything taken so far came from the supply that was identified;
    // it is written now, whatever the hand-over schedule says. The status
    // line then tells that, not the schedule's refusal a moment before.
    const int result = Recording::of(*this).measurements.HandOverAll();
    if (result != SAVE_TOO_FEW)
        ui->frontstb->showMessage(QStringLiteral(" Writing data to measurement file ") + QString::number(result));
    Recording::mirror(*this);
    return counting;
}

void TPsuFrontpF::LinkRestored(bool sameSupply)
{
    // Taking the recording hands over what is left from before the loss,
    // into the file it belongs to, before the file changes.
    Recording &r = Recording::of(*this);
    if (!sameSupply)
        r.measurements.StartNewFile(QDateTime::currentDateTime());
    Recording::mirror(*this);
}

void TPsuFrontpF::AccumulateLogSample(double v, double i)
{
    Recording::of(*this).log.AccumulateLogSample(v, i);
}

void TPsuFrontpF::WriteLogLine()
{
    LogFile &log = Recording::of(*this).log;
    log.SetUserOutputsShown(qint32(quint32(LogFlags) >> 16));
    log.WriteLogLine(m_psu.live().RunSeconds, SeqStartTime);
}

void TPsuFrontpF::selprglDblClick()
{
    LogFile &log = Recording::of(*this).log;
    log.SetUserOutputsShown(qint32(quint32(LogFlags) >> 16));
    log.MarkLogLine(m_psu.live().RunSeconds, SeqStartTime);
}

void TPsuFrontpF::outindpanClick()
{
    ui->frontstb->showMessage(QStringLiteral(" Writing data to measurement file ") + QString::number(SaveMeasurements()));
    ui->frontstb->repaint();
    QThread::msleep(100);
}
