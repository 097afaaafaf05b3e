#pragma once

#include "shell/messages.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <array>
#include <atomic>

// Marker for a voltage or current answer that was not a number.
constexpr double NO_READING = -32000.0;
// Marker for an integer answer of the poll that was not a number.
constexpr qint32 NO_WORD = 268435455;

// Request codes handed from the windows to the session thread.
constexpr int REQ_POLL = 0;
constexpr int REQ_SEND = 1;
constexpr int REQ_READ = 2;
constexpr int REQ_QUERY = 3;
constexpr int REQ_DETAIL_ON = 4;
constexpr int REQ_DETAIL_OFF = 5;
constexpr int REQ_PULSES = 6;
constexpr int REQ_PULSING_ON = 7;
constexpr int REQ_PULSING_OFF = 8;
constexpr int REQ_SEND_CHECKED = 9;
constexpr int REQ_SEQUENCER = 10;
constexpr int REQ_OUTPUT_CHECK = 20;
constexpr int REQ_READ_CLOCK = 70;
constexpr int REQ_SET_CLOCK = 71;
constexpr int REQ_IDLE = 99;

// Sequencer states and actions.
constexpr int SEQ_NONE = 0;
constexpr int SEQ_STOP = 1;
constexpr int SEQ_PAUSE = 2;
constexpr int SEQ_RUN = 3;
constexpr int SEQ_CONTINUE = 4;

// Live measurements: the session thread writes a working copy, the windows
// read the published copy; SyncState moves one into the other.
struct LiveBlock
{
    double MeasVolt = 0;
    double MeasAmp = 0;
    qint32 StatRegA = 0;
    qint32 StatRegB = 0;
    qint32 WatchdogValue = 0;
    qint32 UinpCond = 0;
    qint32 UserOutputsShown = 0;
    qint32 RunSeconds = 0;
};

// What the windows tell the session thread about outputs and the run timer.
struct ControlBlock
{
    bool Counting = false;
    qint32 UserOutputs = 0;
    qint32 BlinkMask = 0;
};

struct FetchedRequest
{
    int code = REQ_IDLE;
    QString text;
    // The sequencer action asked for when the request was taken.
    qint32 seqAction = SEQ_NONE;
};

// Lets the session thread sleep through its idle passes in one wait and
// still take a window's request at once: writing a request code wakes it.
class RequestWake
{
public:
    // Any thread.
    void notify();
    // Waits up to ms milliseconds; true when notify() came (also before the
    // call), which it then forgets.
    bool wait(int ms);

private:
    QMutex m_mutex;
    QWaitCondition m_woken;
    bool m_pending = false;
};

// The request code the windows write (main thread). Every write wakes the
// session thread and marks the code written until the next hand-over;
// FetchRequest takes it and leaves the idle code behind in one step (take()),
// so a write that comes meanwhile is never lost. Any thread may read it.
class RequestCode
{
public:
    explicit RequestCode(RequestWake &wake) : m_wake(wake) {}
    RequestCode(const RequestCode &) = delete;
    RequestCode &operator=(const RequestCode &) = delete;

    RequestCode &operator=(int code)
    {
        ++m_writes;
        m_state = pack(code, true);
        m_wake.notify();
        return *this;
    }
    operator int() const { return codeOf(m_state); }
    bool written() const { return m_state.load() & WrittenBit; }
    void reset(int code) { m_state = pack(code, false); }
    // The code as it was; the idle code, not written, stays.
    int take(int idle) { return codeOf(m_state.exchange(pack(idle, false))); }
    // How many requests were written so far: a repeat can tell whether
    // another request came after the one it repeats.
    quint64 writes() const { return m_writes.load(); }

private:
    static constexpr quint64 WrittenBit = quint64(1) << 32;
    static quint64 pack(int code, bool written) { return quint32(code) | (written ? WrittenBit : 0); }
    static int codeOf(quint64 state) { return int(quint32(state)); }

    RequestWake &m_wake;
    std::atomic<quint64> m_state{pack(REQ_POLL, false)};
    std::atomic<quint64> m_writes{0};
};

// The shared device state: everything the windows and the session thread
// exchange. One instance lives for the whole run of the program.
class PsuState
{
public:
    PsuState();

    // Protects Live, Measured, Control, ReqCode/ReqText during a fetch and
    // the text members the session thread writes (IdnText, PudText,
    // ProgCatalog, ProgSelName, InitString, CheckFailed). Holders only copy
    // or trade storage; nothing else runs under it, and nothing allocates.
    mutable QMutex PsuLock;

    // The set-points the supply reported after a script's line, written by
    // the session thread before FP_SETPOINTS (under PsuLock).
    double SupplyVoltSet = 0;
    double SupplyAmpSet = 0;

    // Published live block (read by windows under PsuLock after FP_MEASURED).
    LiveBlock Live;
    // Every poll's block not yet taken by the front panel, oldest first
    // (under PsuLock): one FP_MEASURED may stand for several polls, and each
    // poll still counts once. Kept only while a front panel listens, and at
    // most MeasuredKept (about 45 s of fast polls). Its storage holds
    // MeasuredRoom blocks; it is reserved outside the lock and only traded
    // with the front panel's list at a take, so a poll never allocates.
    QList<LiveBlock> Measured;
    static constexpr qsizetype MeasuredKept = 4096;
    // At the cap each poll drops the oldest block from the front. QList moves
    // the rest back to the start of its storage, instead of growing it, only
    // while they fill less than two thirds of it: hence twice the kept blocks.
    static constexpr qsizetype MeasuredRoom = 2 * MeasuredKept;
    // Session thread's working copies.
    LiveBlock Work;
    // Published control block (windows write it under PsuLock) and the
    // session's working copy. The session reads its user outputs from
    // WorkUserOutputs, because CL_USER_OUTPUTS also writes that one directly.
    ControlBlock Control;
    ControlBlock WorkControl;
    std::atomic<qint32> WorkUserOutputs{0};
    // CL_RESET_SECONDS: the session thread zeroes its working RunSeconds at
    // its next pass (the working copy itself belongs to that thread).
    std::atomic<bool> ResetRunSeconds{false};

    // Identification block, written by the session thread before FP_IDENTIFIED.
    QString IdnText;  // under PsuLock
    QString PudText;  // under PsuLock
    std::atomic<double> MaxVolt{0};
    std::atomic<double> MaxAmp{0};
    std::atomic<double> MaxPow{0};
    std::atomic<double> NegAmp{0};
    std::atomic<double> NegPow{0};
    std::atomic<bool> Connected{false};

    // Program block.
    QString ProgCatalog;  // under PsuLock; names separated by CR LF
    QString ProgSelName;  // under PsuLock
    // The action the operator asked for (windows write it with
    // REQ_SEQUENCER); the session only reads it, so a state the supply
    // reports can never replace a request still waiting in the slot.
    std::atomic<qint32> SeqState{SEQ_NONE};
    // The state the supply last reported (session thread).
    std::atomic<qint32> SeqStateShown{SEQ_NONE};

    // Requests: written on the main thread only. A request with a text or a
    // sequencer action is written with Request or RequestSequencer, under
    // PsuLock, so the session thread takes the code with what belongs to it.
    RequestWake SessionWake;
    RequestCode ReqCode{SessionWake};
    QString ReqText;  // written under PsuLock; the main thread reads it freely

    // Session settings.
    std::atomic<bool> MeasureOff{false};
    std::atomic<qint32> PsuPort{8462};
    std::atomic<qint32> RecvTimeoutMs{200};
    std::atomic<qint32> PollPeriodMs{82};
    std::atomic<qint32> IdleSleepMs{10};
    std::atomic<bool> ResetOnConnect{false};
    std::array<QString, 6> InitString;  // under PsuLock

    // Output check settings.
    std::atomic<bool> OutputCheck{false};
    std::atomic<bool> CheckRES{false};
    std::atomic<bool> CheckPOW{false};
    std::atomic<bool> CheckVOLT{false};
    std::atomic<bool> CheckAMP{false};
    std::atomic<qint32> MeasDelay{100};
    std::atomic<double> ResMIN{0}, ResMAX{0};
    std::atomic<double> PowMIN{0}, PowMAX{0};
    std::atomic<double> VoltMIN{0}, VoltMAX{0};
    std::atomic<double> AmpMIN{0}, AmpMAX{0};
    std::atomic<double> SetVolt{0};
    std::atomic<double> SetAMP{0};
    // Which test of the last output check failed, with the measured value
    // against its limits; written by the session thread before FP_CHECK_FAIL.
    QString CheckFailed;  // under PsuLock

    // Front-panel values the communication window builds commands from
    // (main thread only).
    double VoltSet = 0;
    double AmpSet = 0;
    bool OutputOn = false;
    bool CurrentFilter = false;
    qint32 SaveMeasEvery = -1;

    // Log lines from the session thread waiting for the communication window
    // (main thread only), joined with CR LF.
    QString LogPending;

    // Message targets; 0 while the window does not exist.
    std::atomic<WindowHandle> FrontPanelWnd{0};
    std::atomic<WindowHandle> CommWnd{0};
    std::atomic<WindowHandle> DiscoveryWnd{0};
    std::atomic<WindowHandle> InstanceWnd{0};

    // Session thread, after every non-empty poll: publishes the working live
    // block and takes over the published control block.
    void SyncState();
    // Front panel, at FP_MEASURED: into gets the polls' blocks not yet
    // taken, oldest first, or the published block alone when none waits.
    // Pass the list the last take gave: its storage becomes the queue's.
    void TakeMeasured(QList<LiveBlock> &into);

    // Main thread: a request with its text (REQ_SEND, REQ_QUERY, ...), or
    // the sequencer action with REQ_SEQUENCER.
    void Request(int code, const QString &text);
    void RequestSequencer(qint32 action);

    // Session thread, at the start of every pass: takes the current request
    // and leaves the idle code behind. It does not wait for the main thread,
    // which may be busy drawing, so an operator's request goes out at once.
    FetchedRequest FetchRequest();

    // Any thread: hands one log line to the communication window (through
    // LogPending and CL_LOG) on the main thread.
    void AddLog(const QString &line, const std::function<bool()> &abandon = {});

    // Copies of the lock-protected texts, for readers on any thread.
    QString idnText() const;
    QString pudText() const;
    QString progCatalog() const;
    QString progSelName() const;
    QString checkFailed() const;
    LiveBlock live() const;
};
