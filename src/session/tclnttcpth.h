#pragma once

#include "session/linetransport.h"

#include <QString>
#include <QThread>

#include <QMutex>

#include <atomic>
#include <ctime>
#include <memory>

class BridgeHub;
class LinkQuality;
struct BridgeLine;
class PsuState;
struct FetchedRequest;

// The session thread: connects to the supply, identifies it, then polls it
// and carries out the windows' requests until it is asked to stop
// (requestInterruption), when it switches the output off, hands the supply
// back to local control and releases the connection. QThread::finished
// tells the owner that all of that is done.
class TClntTcpTh : public QThread
{
public:
    TClntTcpTh(PsuState &psu, const QString &host, QObject *parent = nullptr);
    ~TClntTcpTh() override;

    // Asks the session to end (see above) and wakes it from an idle wait.
    void stop();

    // Processor time this thread has used so far, in nanoseconds.
    qint64 CpuTimeNs() const;

    // A connect that has not completed by then counts as failed.
    static constexpr int ConnectTimeoutMs = 5000;

    // Where the polls, late answers and time-outs are counted; set before
    // the thread starts (none: nothing is counted).
    void SetLinkQuality(std::shared_ptr<LinkQuality> quality) { m_quality = std::move(quality); }
    // A try to get a lost link back (set before the start): its failures
    // ring no bell, and a connect that fails ends the thread at once, since
    // nothing reached the supply that would have to be undone. lostIdn: the
    // identification of the supply the link was lost with. What the try may
    // send is PlanAttach's (attachpolicy.h): nothing that changes a supply
    // before it answers as the lost one, and a different one is left alone.
    void SetRetry(bool retry, const QString &lostIdn = QString())
    {
        m_retry = retry;
        m_lostIdn = lostIdn;
    }
    // The local bridge's hand-over (set before the start; none: no bridge).
    // An identified session opens it and carries the lines out between polls.
    void SetBridge(std::shared_ptr<BridgeHub> hub) { m_bridge = std::move(hub); }

    // CL_DISCONNECT and CL_DATE_ENABLE carry a tag: the thread's serial
    // number, so the window knows a message of a session it has already
    // replaced, and for CL_DISCONNECT whether an identified link was lost
    // (closed, reset, a send or receive error). Never 0, which is the
    // operator's own disconnect.
    quint32 Serial() const { return m_serial; }
    static quint32 TagSerial(qintptr tag) { return quint32(quint64(tag) >> 1); }
    static bool TagLinkLost(qintptr tag) { return tag & 1; }
    // The error that lost the identified link; empty while it is good.
    QString LinkError() const;

protected:
    void run() override;

private:
    enum class Identified { Yes, NoAnswer, NotDelta, OtherSupply, Failed };
    struct Aborted {};
    // While stopping, a log line (and the end sequence's exchange) waits this
    // long at most; the program's end waits 5 s for the whole session.
    static constexpr int EndLogWaitMs = 2000;
    // Fast polls are reported to the front panel together, at most this late,
    // about as often as normal polls come: it then wakes about 11 times a
    // second instead of at every poll, and the cycle report between takes
    // every poll before it.
    static constexpr int MeasuredHoldMs = 90;

    void session();
    Identified identify();
    void pollLoop();
    void pollStep();
    void idleUntilPoll();
    void carryOut(const FetchedRequest &request);
    void endSequence();
    void serveBridge();
    void bridgeExchange(const BridgeLine &line);
    void readSupplySetpoints();

    QString query(const QString &command, int sleepMs = 0);
    QString pollExchange(const QString &command);
    void resync();
    void takeLateAnswer(int waitMs);
    void lateLines(QList<QByteArray> lines);
    bool measuringDelay(int ms);
    void checkPsuError();
    void readProgramInfo();
    void sendInitStrings();
    // action: the one just carried out, SEQ_NONE for none.
    void applySeqAnswer(const QString &answer, bool logState, qint32 action);
    void readEverything();
    void pulseBurst();
    void sequencerAction(qint32 action);
    void outputCheck();
    void readClock();
    void setClock();

    void identSleep(int ms);
    void log(const QString &line);
    bool abandonHandOver() const;
    void reportLinkError(const QString &line);
    // Every message but FP_MEASURED goes at once, after the polls held
    // back; those wait while the thread only idles between fast polls, at
    // most MeasuredHoldMs, so the front panel wakes once for several.
    void postFront(int code, qintptr lParam = 0);
    void postMeasured();
    void postComm(int code, qintptr lParam = 0) const;

    PsuState &m_psu;
    const QString m_host;
    const quint32 m_serial;
    std::shared_ptr<LinkQuality> m_quality;
    std::shared_ptr<BridgeHub> m_bridge;
    bool m_retry = false;
    QString m_lostIdn;
    bool m_identified = false;
    mutable QMutex m_linkErrorMutex; // guards m_linkError, read by the window
    QString m_linkError;
    LineTransport m_link;

    QString m_pending;         // one log line kept back to the end of the pass
    bool m_detail = false;     // log every poll answer
    bool m_pulsating = false;  // switch the output with the poll's phase
    bool m_answerOwed = false; // a query's answer did not arrive; what comes may be late
    QByteArray m_idn;          // the identification answer, asked for again to resync
    int m_syncOwed = 0;        // identification answers asked for by resync(), still to come
    bool m_touched = false;    // the supply's state was changed: the end sequence must run
    qint32 m_seqStep = 0;
    qint32 m_seqState = 0; // as the supply last reported it (SEQ_NONE before)
    int m_shownPattern = 0;
    qint64 m_nextSecond = 0;
    qint64 m_lastPoll = 0;
    bool m_polled = false;  // this pass polled
    bool m_setpointsOwed = false; // a script's line may have changed the set-points
    qint64 m_nextCycleReport = 0;
    bool m_measuredOwed = false;   // polls not yet reported by FP_MEASURED
    qint64 m_measuredSince = 0;    // when the first of them was held back
    qint64 m_measuredElapsed = 0;  // their poll intervals together
    // While ending, log lines still wait for the main thread until then.
    qint64 m_endDeadline = 0;

    std::atomic<bool> m_cpuClockValid{false};
    clockid_t m_cpuClock{};
    std::atomic<qint64> m_cpuFinalNs{0};
};
