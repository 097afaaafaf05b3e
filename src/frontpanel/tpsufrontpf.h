#pragma once

#include "frontpanel/charttraces.h"
#include "frontpanel/displaymodel.h"
#include "frontpanel/outputauthority.h"
#include "frontpanel/runtimer.h"
#include "frontpanel/setpointrules.h"

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class MessageWindow;
class PsuState;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QScrollBar;
class QTimer;
class TDiscoveryF;
class TraceChart;
class Tpsucomf;
namespace Ui { class TPsuFrontpF; }

// The front panel: the main window; closing it ends the program. It shows
// the live readouts, status, chart and statistics, holds the set-point and
// output controls, and receives WM_FRONTPANEL. It never talks to the supply:
// it reads PsuState and hands requests to the communication window.
class TPsuFrontpF : public QMainWindow
{
    Q_OBJECT

public:
    TPsuFrontpF(PsuState &psu, const QString &userTitle, QWidget *parent = nullptr);
    ~TPsuFrontpF() override;

    // Start-up wiring: the text of the information page before the first
    // identification, and the communication window (its address field and
    // the "Communication ..." item).
    void setConnectToText(const QString &text);
    QString connectToText() const;
    void setCommWindow(Tpsucomf *comm);

    // Ends the program as a confirmed close does, without the question
    // (termination signals, the end of the desktop session).
    void closeWithoutQuestion();

    void WndProc(int msg, qintptr wParam, qintptr lParam);

    // The display update: FP_CYCLE shows the readouts too, FP_MEASURED not.
    void UpdateDisplay(bool showReadouts);
    // One poll's block; with show false it counts (statistics, chart, file)
    // but leaves the widgets to a newer block.
    void UpdateDisplay(bool showReadouts, const LiveBlock &live, bool show);
    // Hands the output wish to the communication window: through the output
    // check when the decision asks for it.
    void RequestOutput();

    bool AccumulateSample(double v, double i, double p, double r);
    void ShowStatistics();
    void AddChartPoints(double p);
    void ClearStatistics();

    void ShowPsuInfo();
    void ShowStartupPicture();
    // The link-quality lines of the information page, from the
    // communication window's figures.
    void ShowLinkQuality();

    // A lost link stops the run timer, so nothing it drives starts again on
    // its own when the link is back, and hands the samples taken so far to
    // the measurement file. True when the run timer was counting.
    bool LinkLost();
    // The lost link is back; the samples of another supply go to a
    // measurement file of their own.
    void LinkRestored(bool sameSupply);

    // Local sequence and supply sequencer (tpsufrontpf_sequence.cpp,
    // tpsufrontpf_sequencer.cpp).
    void RefreshSequence();
    void TimingFromTable();
    // False, with the step named in `error`, when a voltage or current cell
    // the operator left is not a number; nothing is then taken.
    bool CurveFromTable(QString *error = nullptr);
    void ShowSequencerState();

    // The local sequence: its records, and loading and saving sequence files
    // without the dialogs (the menu items ask for the path, then call these).
    const LocalSequence &sequence() const { return m_sequence; }
    bool loadSequenceFrom(const QString &path);
    bool saveSequenceTo(const QString &path, bool keepOthers);
    // The configuration file: read once at start-up into both windows, and
    // written when the operator asks ("&Save Current config!").
    void LoadConfiguration();
    void savecfginimnClick();

    // "Save as" of a chosen path: ".time" appended, a question before an
    // existing file is replaced; the current file changes once it is saved.
    bool saveSequenceAs(const QString &chosen);
    QString sequenceFileName() const { return SequenceFileName; }

    // Measurement and log files (tpsufrontpf_recording.cpp).
    void RecordSample(double volt, double amp, qint32 flags);
    int SaveMeasurements();
    void AccumulateLogSample(double v, double i);
    void WriteLogLine();
    // The log marker (double click on the sequence page's program label):
    // one log line now, whatever the run second.
    void selprglDblClick();

    int linkState() const { return m_linkState; }
    double filteredAmp() const { return m_model.FilteredAmp; }
    double resistanceShown() const { return m_model.Stats.ResistanceShown; }
    qint32 psuError() const { return m_model.PsuError; }
    const MeasurementStatistics &statistics() const { return m_model.Stats; }
    const ChartTraces &chartTraces() const { return m_traces; }
    TraceChart &traceChart() const { return *m_chart; }

signals:
    // The close was confirmed; the session is asked to end next.
    void closing();
    // The close was confirmed and the session asked to end: the program ends.
    void closed();
    // Status register A as the panel now shows it.
    void statusShown(qint32 regA);
    // The output check failed (`what`: which test, or why it stopped); its
    // output is being switched off.
    void outputCheckFailed(const QString &what);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Construction, closing, the session's link and messages, the controls'
    // events and the other windows (tpsufrontpf.cpp).
    void FormCreate(const QString &userTitle);
    void FormShow();
    bool FormCloseQuery();
    void setupLook();
    void connectControls();
    // Pages whose controls stand at fixed places scroll when the window is
    // too low to show them whole.
    void makePagesScrollable();
    // A low window takes its height from the chart first, so the Manual
    // page stays whole; below that the pages scroll.
    void fitChartToHeight();
    // What the panel does when a session has ended (FP_DISCONNECT).
    void sessionEnded();
    // Live: a session polls the supply, and the readouts, bars and output
    // indication show its readings. Otherwise they show that they are not
    // readings, and the controls that need a session are disabled.
    void showLive(bool live);
    // The session identified its supply: the run timer may start, and on a
    // new session (not a link got back) the operator's user-output pattern
    // is sent again.
    void supplyIdentified(bool newSession);
    void connectmiClick();
    void singlemeasuremnClick();
    void timerinfClick();
    void commmnClick();
    void discMNClick();
    void opendatadirmnClick();
    void exitmnClick();
    void send(int code, qintptr lParam = 0);
    // A control's tool tip and status-bar text at once.
    static void setHint(QWidget *w, const QString &text);

    // Readouts and status colours, the run panel and clock
    // (tpsufrontpf_readouts.cpp).
    void Timer1Timer();
    void applyFrame(const DisplayFrame &f);
    // A readout text, in a smaller font when the readout's own is too wide
    // for it, so no character (the sign first) is cut off.
    void showReadout(QLabel *label, const QString &text);
    void showNotLiveReadouts();
    void showOutputIndication(bool on);
    void paintSetpointField(QLineEdit *edit, bool atLimit, const std::optional<QColor> &tag);
    void setFontColour(QWidget *w, quint32 rgb);
    void setBackground(QWidget *w, const std::optional<QColor> &colour);
    void vatittlemnClick();

    // Set-point controls (tpsufrontpf_setpoints.cpp).
    bool voltedKeyPress(QKeyEvent *key);
    bool ampedKeyPress(QKeyEvent *key);
    bool setpointKeyPress(QKeyEvent *key, QLineEdit *edit, QScrollBar *bar, double &setpoint, double limit);
    void voltsbChange(int position);
    void ampssbChange(int position);
    // The wheel over a set-point field, by whole notches.
    void voltedMouseWheelUp(int notches);
    void voltedMouseWheelDown(int notches);
    void ampedMouseWheelUp(int notches);
    void ampedMouseWheelDown(int notches);
    void voltedEnter();
    void voltedExit(Qt::FocusReason reason);
    void showSupplySetpoints();
    void showSetpoint(QLineEdit *edit, QScrollBar *bar, double value);
    void showAcceptedSetpoint(QLineEdit *edit);
    void ampedEnter();
    void ampedExit(Qt::FocusReason reason);
    void nastvoltExecute();
    void nastprudExecute();

    // The output toggle and the output authority's decisions
    // (tpsufrontpf_output.cpp).
    void outputClick();
    void OutputMNClick();
    // Reports an event to the output authority and shows its decision (the
    // toggle, OutputOn, the run timer, the set-point lock, the note); the
    // caller sends what the decision asks for.
    OutputDecision reportOutput(OutputEvent event);
    void sendOutputWish(const OutputDecision &d);
    // The first reading of a session: an output found on shows on the toggle.
    void readOutputToggle();

    // Keys: the View menu, Alt+U, the scroll bars, the pages
    // (tpsufrontpf_keys.cpp).
    void setupKeys();
    // The next (1) or previous (-1) page shown, in turn.
    void stepPage(int step);
    void manualmodeaExecute();

    // Chart and statistics (tpsufrontpf_chart.cpp).
    void toggleTraceShown(int trace);
    // The View menu's check marks follow the chart, also after clicks.
    void showChartState();
    void statvClick();
    void stataClick();
    void statpClick();
    void statrClick();
    void spointslDblClick();
    // Clears the statistics or the chart and says how much was cleared.
    void clearStatisticsSaying();
    void MenuItem6Click();
    void MenuItem7Click();
    void Chart1Click();
    void Chart1DblClick();
    void fixedscalemnClick();
    void adaptfixmnClick();
    void flushStatistics();

    // Information page and help (tpsufrontpf_info.cpp).
    void psuinfostDblClick();
    void datetimemnClick();
    void quilvolabClick();

    // Measurement files (tpsufrontpf_recording.cpp).
    void outindpanClick();

    // Supply sequencer and user outputs (tpsufrontpf_sequencer.cpp).
    void connectSequencerControls();
    void SeqCBChange();
    void seqrunbClick();
    void seqpausebClick();
    void seqstopbClick();
    void trigbClick();
    void outsgbItemClick(int index);
    void switchOutputOffFirst(OutputEvent sequencerEvent);
    void handOnSequencer(int action, bool afterOutputOff);
    void sendWaitingSequencer();
    // Fills the program selector from the catalogue; returns the names.
    QStringList fillProgramList();

    // Local sequence: run timer, timing table, U/I curve, sequence files
    // (tpsufrontpf_sequence.cpp).
    void setupSequence();
    void statstopmenuClick();
    void restartmClick();
    void programsgridSelectCell(int column, int row);
    void programsgridValidateEntry(int column, int row, const QString &oldText, const QString &newText);
    void vacurvesgSelectCell(int column, int row);
    void vacurvesgValidateEntry(int column, int row, const QString &oldText, const QString &newText);
    void insertvaClick();
    void appendvaClick();
    void deletevaClick();
    void readtimingmnClick();
    void savetimesmnClick();
    void saveasmnClick();
    // The output check's outcome (FP_CHECK_OK / FP_CHECK_FAIL); a failure
    // while the run timer counts stops it.
    void sequenceCheckResult(bool passed);
    void applyTimerChange(const OutputDecision &d);
    // While the run timer counts the set-point fields and the curve's
    // buttons take no input.
    void showTimerLock(bool counting);
    // The curve's set-points go to the supply when they changed, while the
    // run timer has the output.
    void applyCurveSetpoints(double volt, double amp);
    bool sequenceCounting() const;
    bool restartAtEnd() const;
    void showCurveRows();

    // The readouts' font; a text too wide for its label gets a smaller one.
    static constexpr int ReadoutPixels = 43;

    PsuState &m_psu;
    std::unique_ptr<Ui::TPsuFrontpF> ui;
    MessageWindow *m_messages = nullptr;
    Tpsucomf *m_comm = nullptr;
    QPointer<TDiscoveryF> m_discovery;

    DisplayModel m_model;
    ChartTraces m_traces;
    TraceChart *m_chart = nullptr;
    QAction *m_freezemn = nullptr;
    std::array<QAction *, TraceCount> m_traceItems{};

    static constexpr int StatisticsLabelCount = 13;
    // The statistics page's texts, in the order minimum, mean, maximum of
    // V, A, Ω, W and the point count, with what is still to be written.
    std::array<QLabel *, StatisticsLabelCount> m_statisticsLabels{};
    PendingStatistics m_statisticsPending;
    std::array<QCheckBox *, 16> m_ioItems{};
    qint64 m_nextClockTick = 0;
    qint64 m_nextLinkQualityTick = 0;
    // Timer1 ticks every 100 ms; a poll's message that comes at least
    // TickRideMs after the last tick runs the tick itself and starts the
    // timer over, so the window wakes once for both.
    static constexpr int TickRideMs = 80;
    QTimer *m_timer1 = nullptr;
    QElapsedTimer m_sinceTick;

    int m_linkState = 2;       // 1 while a session is started, 2 otherwise
    bool m_live = false;       // an identified session polls the supply
    // The session's first reading still has to show the toggle the supply's output.
    bool m_outputToggleUnread = false;
    // The curve ran to its end without a restart while the run timer counts.
    bool m_curveFinished = false;
    // The failed output check's text in the status bar, until the output is
    // next seen on.
    QString m_checkFailMessage;
    QLabel *m_runTimeLabel = nullptr;  // permanent, in the status bar
    bool m_addChartPoint = false;
    // The blocks of the last FP_MEASURED; kept for their storage, which
    // TakeMeasured trades with the session's queue.
    QList<LiveBlock> m_measuredBlocks;
    TraceValues m_chartValues;  // this update's point of each trace
    // Background of a set-point field while its limit bit is clear: black,
    // or the default (nullopt) while the field has the focus.
    std::optional<QColor> m_voltTag = QColor(Qt::black);
    std::optional<QColor> m_ampTag = QColor(Qt::black);
    int m_manualPageHeight = 0;  // the Manual page's controls, whole
    WheelNotches m_voltWheel;
    WheelNotches m_ampWheel;
    bool m_voltAtLimit = false;
    bool m_ampAtLimit = false;
    bool m_chartPressed = false;
    bool m_closeConfirmed = false;
    bool m_closing = false;
    bool m_asking = false;  // the close question is open
    QString m_makerAddress;
    QPointer<QLabel> m_startupPicture;
    // A sequencer action not yet handed on, because the request before it
    // (the output off) was still in the slot; the newest press replaces it.
    std::optional<int> m_seqAction;
    bool m_seqWaiting = false;
    QTimer *m_seqRetry = nullptr;
    QDateTime SeqStartTime;
    QString SequenceFileName;
    LocalSequence m_sequence;
    bool m_restarting = false;  // a restart runs (also through its wait)
    // Who has the output: the one place that decides it.
    OutputAuthority m_output;
    // The set-points the run timer last sent; a step change sends the new ones.
    std::optional<std::pair<double, double>> m_curveSent;
    // A lost link ended the session while the run timer counted.
    bool m_timerStoppedByLostLink = false;
    // Read by the recording: user outputs for the log lines, and the
    // measurement buffer's fill index and next hand-over time.
    qint32 LogFlags = 0;
    qint32 SampleIndex = -1;
    qint64 NextFlushTick = 0;
    // Measurement recorder and log file (tpsufrontpf_recording.cpp).
    struct Recording;
    std::shared_ptr<Recording> m_recording;
};
