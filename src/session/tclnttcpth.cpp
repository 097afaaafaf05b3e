#include "session/tclnttcpth.h"

#include "session/attachpolicy.h"
#include "session/bridgehub.h"
#include "session/linkquality.h"
#include "session/sessionparse.h"
#include "shell/helpers.h"
#include "shell/plainline.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <QDate>
#include <QTime>

#include <exception>
#include <pthread.h>

namespace {

// Resistance found by the last output check of the program run; a check
// that measures no power keeps it.
std::atomic<double> checkResistance{0};

// While stopping, a log line (and the end sequence's exchange) waits this
// long at most; the program's end waits 5 s for the whole session.
constexpr int EndLogWaitMs = 2000;
// How long resync() waits for the identification answer it asked for.
constexpr int SyncWaitMs = 2000;
// Any valid command restarts the supply's 5 s watchdog; a long measuring
// delay sends one this often.
constexpr int KeepAliveMs = 1000;
// Fast polls are reported to the front panel together, at most this late:
// it then wakes about 25 times a second instead of at every poll.
constexpr int MeasuredHoldMs = 40;
// A late answer is logged up to this length.
constexpr int LateLogChars = 200;

QList<QByteArray> splitLines(const QByteArray &raw)
{
    if (raw.isEmpty())
        return {};
    QList<QByteArray> lines = raw.split('\n');
    if (raw.endsWith('\n'))
        lines.removeLast();
    return lines;
}

std::atomic<quint32> lastSerial{0};

qint64 cpuNs(clockid_t clock, bool &ok)
{
    timespec ts{};
    ok = clock_gettime(clock, &ts) == 0;
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The front panel shows which test failed.
void publishCheckFailure(PsuState &psu, const QString &failed)
{
    QMutexLocker lock(&psu.PsuLock);
    psu.CheckFailed = failed;
}

} // namespace

TClntTcpTh::TClntTcpTh(PsuState &psu, const QString &host, QObject *parent)
    : QThread(parent), m_psu(psu), m_host(host), m_serial(++lastSerial), m_link(psu.RecvTimeoutMs)
{
    setStackSize(4 * 1024 * 1024);
    m_link.SetErrorReport([this](const QString &line) { reportLinkError(line); });
    m_link.SetAbandon([this] { return abandonHandOver(); });
}

TClntTcpTh::~TClntTcpTh()
{
    // A finished thread, deleted later, may outlive the state it worked on.
    if (isRunning()) {
        stop();
        wait();
    }
}

void TClntTcpTh::stop()
{
    requestInterruption();
    m_psu.SessionWake.notify();
}

qint64 TClntTcpTh::CpuTimeNs() const
{
    if (m_cpuClockValid.load()) {
        bool ok = false;
        const qint64 ns = cpuNs(m_cpuClock, ok);
        if (ok)
            return ns;
    }
    return m_cpuFinalNs.load();
}

QString TClntTcpTh::LinkError() const
{
    QMutexLocker lock(&m_linkErrorMutex);
    return m_linkError;
}

void TClntTcpTh::run()
{
    if (pthread_getcpuclockid(pthread_self(), &m_cpuClock) == 0)
        m_cpuClockValid = true;

    session();
    m_link.Close();

    bool ok = false;
    const qint64 ns = cpuNs(CLOCK_THREAD_CPUTIME_ID, ok);
    if (ok)
        m_cpuFinalNs = ns;
    m_cpuClockValid = false;
}

void TClntTcpTh::session()
{
    m_link.RecvBytes = 0;
    m_detail = false;
    m_pulsating = false;

    log(QStringLiteral("Starting..."));
    const qint32 port = m_psu.PsuPort.load();
    const int err = m_link.Connect(m_host, quint16(port), ConnectTimeoutMs, [this] { return isInterruptionRequested(); });
    m_pending = QLatin1String("PSU address: ") + m_host + QLatin1Char(':') + QString::number(port);

    if (err != 0) {
        log(QLatin1String("Connection error: ") + LineTransport::ErrorText(err) + QLatin1String(" (") + QString::number(err)
            + QLatin1Char(')'));
        // A try of its own is followed by the next; the operator is told what to do.
        if (!m_retry)
            log(ConnectFailedHint(err, m_host, port));
        m_psu.Connected = false;
        postComm(CL_DISCONNECT);
        if (m_retry)
            return;
    } else {
        log(QStringLiteral("Connected..."));
        Identified result;
        try {
            result = identify();
        } catch (const Aborted &) {
            result = Identified::Failed;
        } catch (const std::exception &) {
            result = Identified::Failed;
        }
        if (result == Identified::Failed) {
            m_endDeadline = TickMs() + EndLogWaitMs;
            log(QStringLiteral("Communication not established..."));
            m_psu.Connected = false;
            // Given up early, but a supply already under remote control (or
            // given init strings) is handed back as at any end.
            if (m_touched)
                endSequence();
            m_link.Close();
            postComm(CL_DISCONNECT);
            return;
        }
        if (result == Identified::OtherSupply) {
            // Nothing but questions reached it: there is nothing to hand back.
            m_endDeadline = TickMs() + EndLogWaitMs;
            log(QStringLiteral("another supply answers at %1:%2: not taken over").arg(m_host).arg(port));
            m_link.Close();
            postComm(CL_DISCONNECT);
            return;
        }
        if (result == Identified::NotDelta) {
            m_endDeadline = TickMs() + EndLogWaitMs;
            log(QStringLiteral("No Delta PSU, exiting..."));
            postComm(CL_DISCONNECT);
            m_link.Close();
            return;
        }
    }

    if (m_link.RecvBytes < 5) {
        log(QStringLiteral("No data received..."));
        postComm(CL_DISCONNECT);
    }
    log(QStringLiteral("Running..."));
    if (m_bridge && m_identified)
        m_bridge->Open(m_serial);
    pollLoop();
    if (m_bridge)
        m_bridge->Close(m_serial);
    endSequence();
}

// Stops between steps and inside the long waits, so a session asked to end
// while it is still identifying the supply ends at once.
TClntTcpTh::Identified TClntTcpTh::identify()
{
    const auto checkStop = [this] {
        if (isInterruptionRequested())
            throw Aborted{};
    };

    AttachFacts facts;
    facts.reconnect = m_retry;
    facts.resetOnConnect = m_psu.ResetOnConnect.load();
    facts.lostIdn = m_lostIdn;
    // A try to get a lost link back sends no reset: it would switch off an
    // output that kept running through the outage.
    if (PlanAttach(facts).reset) {
        m_link.SendCmd(QStringLiteral("*rst"));
        identSleep(600);
    }

    takeLateAnswer(0);
    m_link.SendCmd(QStringLiteral("*IDN?"));
    bool answered = false;
    for (const qint64 deadline = TickMs() + 3500; !answered;) {
        checkStop();
        const qint64 left = deadline - TickMs();
        if (left <= 0)
            return Identified::NoAnswer;
        answered = m_link.WaitData(int(qMin<qint64>(left, 50)));
    }
    const QString idn = m_link.RecvAnswer();
    log(QLatin1String("IDN: ") + idn);
    facts.foundIdn = idn;
    // Only the lost supply is taken up again; what another one answers is
    // not published either.
    if (!PlanAttach(facts).takeOver)
        return Identified::OtherSupply;
    {
        QMutexLocker lock(&m_psu.PsuLock);
        m_psu.IdnText = idn;
    }
    if (!idn.toUpper().contains(QLatin1String("DELTA")))
        return Identified::NotDelta;
    m_idn = idn.toLatin1();
    checkStop();

    const QString pud = query(QStringLiteral("*PUD?"));
    {
        QMutexLocker lock(&m_psu.PsuLock);
        m_psu.PudText = pud;
    }
    log(QLatin1String("PUD: ") + pud);

    const double maxVolt = NumberOr(query(QStringLiteral("sour:volt:max?")), 1);
    const double maxAmp = NumberOr(query(QStringLiteral("sour:curr:max?")), 1);
    const double negAmp = 0;
    const double negPow = 0;
    const double maxPow = CorrectedMaxPow(maxVolt * maxAmp);
    log(QString::asprintf("Max volt:%.2f Max_Amp:%.2f Neg_Amp:%.2f Max_Pow:%.2f Neg_Pow:%.2f", maxVolt, maxAmp, negAmp,
                          maxPow, negPow));
    checkStop();

    // A reconnect asks first who controls the sources and whether the
    // supply's sequencer runs, and leaves them as they are.
    if (m_retry) {
        readProgramInfo();
        facts.seqState = m_seqState;
        facts.cv = SourceControlFromAnswer(query(QStringLiteral("syst:rem:cv:status?")));
        facts.cc = SourceControlFromAnswer(query(QStringLiteral("syst:rem:cc:status?")));
        checkStop();
    }
    const AttachPlan plan = PlanAttach(facts);
    if (plan.remoteSources) {
        m_touched = true;
        m_link.SendCmd(QStringLiteral("syst:rem:cv:status rem;syst:rem:cc:status rem"));
        checkPsuError();
    }
    if (plan.initStrings)
        sendInitStrings();
    checkStop();
    if (!m_retry) {
        readProgramInfo();
        checkStop();
    }

    if (plan.armWatchdog) {
        m_touched = true;
        m_link.SendCmd(QStringLiteral("SYST:COM:WAT SET,5000"));
    } else if (m_retry) {
        log(LeftAsFoundText(facts));
    }
    log(QLatin1String("Watchdog: ") + query(QStringLiteral("SYST:COM:WAT?"), 5));

    m_psu.MaxVolt = maxVolt;
    m_psu.MaxAmp = maxAmp;
    m_psu.MaxPow = maxPow;
    m_psu.NegAmp = negAmp;
    m_psu.NegPow = negPow;
    checkPsuError();
    // A request queued while identifying is dropped: -1 does nothing.
    RunOnMainThread(
        [this] {
            QMutexLocker lock(&m_psu.PsuLock);
            m_psu.ReqCode = -1;
        },
        [this] { return abandonHandOver(); });
    m_psu.Connected = true;
    m_identified = true;
    postFront(FP_IDENTIFIED);
    // The clock items of the communication window work from here on.
    postComm(CL_DATE_ENABLE);
    return Identified::Yes;
}

void TClntTcpTh::sendInitStrings()
{
    std::array<QString, 6> init;
    {
        QMutexLocker lock(&m_psu.PsuLock);
        init = m_psu.InitString;
    }
    for (const QString &command : init) {
        if (command.isEmpty())
            continue;
        if (isInterruptionRequested())
            throw Aborted{};
        takeLateAnswer(0);
        m_touched = true;
        m_link.SendCmd(command);
        identSleep(10);
        if (command.toUpper().contains(QLatin1String("*RST")))
            identSleep(500);
        const QString answer = m_link.RecvAnswer();
        if (!answer.isEmpty())
            log(answer);
    }
}

void TClntTcpTh::identSleep(int ms)
{
    for (const qint64 deadline = TickMs() + ms;;) {
        if (isInterruptionRequested())
            throw Aborted{};
        const qint64 left = deadline - TickMs();
        if (left <= 0)
            return;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, 20)));
    }
}

void TClntTcpTh::pollLoop()
{
    const qint64 start = TickMs();
    m_nextSecond = start + 1000;
    m_lastPoll = start;
    m_nextCycleReport = 0;
    m_pulsating = false;

    while (!isInterruptionRequested()) {
        const FetchedRequest request = m_psu.FetchRequest();
        if (m_psu.ResetRunSeconds.exchange(false))
            m_psu.Work.RunSeconds = 0;
        {
            // S&TART and S&TOP count from the pass they reach, not from the
            // next poll: with measuring off no poll may come.
            QMutexLocker lock(&m_psu.PsuLock);
            m_psu.WorkControl.Counting = m_psu.Control.Counting;
        }
        if (TickMs() >= m_nextSecond) {
            if (m_psu.WorkControl.Counting)
                ++m_psu.Work.RunSeconds;
            m_nextSecond += 1000;
        }
        m_polled = false;
        carryOut(request);
        serveBridge();
        if (!m_pending.isEmpty()) {
            QString line;
            line.swap(m_pending);
            log(line);
        }
        // The passes up to the next poll would only idle.
        if (m_polled)
            idleUntilPoll();
    }
    postMeasured();
}

// Sleeps through the idle passes (IdleSleepMs each) up to the one that polls,
// so the polls keep their times; a window's request or stop() ends the sleep
// at once, and the main thread is not called for every idle pass.
void TClntTcpTh::idleUntilPoll()
{
    const qint64 period = m_psu.PollPeriodMs.load();
    const qint64 elapsed = TickMs() - m_lastPoll;
    if (elapsed > period)
        return;
    const qint64 idle = qMax(0, m_psu.IdleSleepMs.load());
    // A script's line waits for the next pass, not for the next poll.
    if (m_bridge && m_bridge->HasLines(m_serial))
        return;
    const qint64 wait = idle == 0 ? 0 : ((period - elapsed) / idle + 1) * idle;
    // The polls held back go before a wait that would hold them too long.
    if (m_measuredOwed && TickMs() + wait >= m_measuredSince + MeasuredHoldMs)
        postMeasured();
    if (idle == 0)
        QThread::yieldCurrentThread();
    else
        m_psu.SessionWake.wait(static_cast<int>(wait));
}

void TClntTcpTh::pollStep()
{
    const qint64 now = TickMs();
    const qint64 elapsed = now - m_lastPoll;
    if (elapsed <= m_psu.PollPeriodMs.load()) {
        idleUntilPoll();
        return;
    }

    const bool odd = IsOddPhase(now);
    m_shownPattern = ShownPattern(m_shownPattern, odd, m_psu.WorkControl.Counting, m_psu.WorkUserOutputs.load(),
                                  m_psu.WorkControl.BlinkMask);
    m_psu.Work.UserOutputsShown = m_shownPattern;

    // What a script set shows on the panel with this poll's readings.
    if (m_setpointsOwed)
        readSupplySetpoints();
    if (m_quality)
        m_quality->PollSent();
    const QString answer = pollExchange(PollQuery(m_pulsating, odd));
    if (answer.isEmpty())
        return;
    if (m_quality)
        m_quality->PollAnswered(now);

    const PollFields f = ParsePollAnswer(answer);
    LiveBlock &w = m_psu.Work;
    w.WatchdogValue = f.WatchdogValue;
    w.MeasVolt = f.MeasVolt;
    w.MeasAmp = f.MeasAmp;
    w.StatRegA = f.StatRegA;
    w.StatRegB = f.StatRegB;
    w.UinpCond = f.UinpCond;

    const QString err = QString::number(m_link.LastErr) + QLatin1Char('\t');
    if (m_detail)
        m_pending = err + answer + QLatin1Char(' ')
                    + QString::asprintf("%.2f %.2f %d %d", f.MeasVolt, f.MeasAmp, f.UinpCond, 0);
    if (f.MeasVolt == NO_READING)
        log(err + QLatin1String("Voltage Error: [") + answer + QLatin1Char(']'));
    if (f.MeasAmp == NO_READING)
        log(err + QLatin1String("Current Error: [") + answer + QLatin1Char(']'));

    m_psu.SyncState();
    postFront(FP_MEASURED, qintptr(elapsed));
    m_lastPoll = now;
    m_polled = true;
    if (now > m_nextCycleReport) {
        if (elapsed > 1)
            postFront(FP_CYCLE, qintptr(elapsed));
        m_nextCycleReport = now + 190;
    }
}

void TClntTcpTh::carryOut(const FetchedRequest &request)
{
    // Anything but a poll may take long: the polls held back go first.
    if (request.code != REQ_POLL)
        postMeasured();
    switch (request.code) {
    case REQ_POLL:
        pollStep();
        break;
    case REQ_IDLE:
        QThread::msleep(5);
        break;
    case REQ_SEND:
        m_link.SendCmd(request.text);
        break;
    case REQ_READ:
        readEverything();
        m_pending = QStringLiteral("read end");
        break;
    case REQ_QUERY:
        m_link.SendCmd(request.text);
        readEverything();
        break;
    case REQ_DETAIL_ON:
    case REQ_DETAIL_OFF:
        m_detail = request.code == REQ_DETAIL_ON;
        break;
    case REQ_PULSES:
        pulseBurst();
        break;
    case REQ_PULSING_ON:
    case REQ_PULSING_OFF:
        m_pulsating = request.code == REQ_PULSING_ON;
        break;
    case REQ_SEND_CHECKED: {
        QString text = request.text;
        text.replace(QLatin1String(";;"), QLatin1String(";"));
        m_link.SendCmd(text);
        checkPsuError();
        break;
    }
    case REQ_SEQUENCER:
        sequencerAction(request.seqAction);
        break;
    case REQ_OUTPUT_CHECK:
        outputCheck();
        break;
    case REQ_READ_CLOCK:
        readClock();
        break;
    case REQ_SET_CLOCK:
        setClock();
        break;
    default:
        break;
    }
}

// Carries out the bridged lines of local scripts in arrival order, as many
// as fit before the next poll is due (at least one a pass), so the polls
// keep their rate however fast the scripts send.
void TClntTcpTh::serveBridge()
{
    if (!m_bridge)
        return;
    for (bool first = true; !isInterruptionRequested() && m_link.IsOpen(); first = false) {
        if (!first && TickMs() - m_lastPoll >= m_psu.PollPeriodMs.load())
            return;
        const std::optional<BridgeLine> line = m_bridge->Take(m_serial);
        if (!line)
            return;
        postMeasured();
        bridgeExchange(*line);
    }
}

// A query's answer is read under the same late-answer rules as the
// program's own queries, so neither a poll's answer nor a late one reaches
// the script; what the supply then does shows at the next poll.
void TClntTcpTh::bridgeExchange(const BridgeLine &line)
{
    log(BridgeLogText(line.peer, line.text));
    if (MayChangeSetpoints(line.text))
        m_setpointsOwed = true;
    const QString text = QString::fromLatin1(line.text);
    if (!IsBridgeQuery(line.text)) {
        m_link.SendCmd(text);
        m_bridge->Done(line, {}, false);
        return;
    }
    if (m_answerOwed)
        resync();
    else
        takeLateAnswer(0);
    m_link.SendCmd(text);
    QByteArray answer = m_link.RecvRaw(qMax(0, m_psu.RecvTimeoutMs.load()));
    const bool answered = !answer.isEmpty() && (m_link.LastErr == 0 || m_link.LastErr == ERR_TIMED_OUT);
    if (answer.isEmpty() && m_link.LastErr == ERR_TIMED_OUT) {
        m_answerOwed = true;
        if (m_quality)
            m_quality->ReceiveTimedOut();
    }
    if (answered && !answer.endsWith('\n'))
        answer += '\n';
    m_bridge->Done(line, answered ? answer : QByteArray(), answered);
}

// Only reads: the front panel takes the supply's set-points as its own, so a
// later operator action starts from them, and nothing is sent back.
void TClntTcpTh::readSupplySetpoints()
{
    m_setpointsOwed = false;
    const std::optional<SetpointAnswer> s = ParseSetpointAnswer(query(QStringLiteral("sour:volt?;sour:curr?")));
    if (!s)
        return;
    {
        QMutexLocker lock(&m_psu.PsuLock);
        m_psu.SupplyVoltSet = s->volt;
        m_psu.SupplyAmpSet = s->amp;
    }
    postFront(FP_SETPOINTS);
}

void TClntTcpTh::endSequence()
{
    m_endDeadline = TickMs() + EndLogWaitMs;
    m_psu.Connected = false;
    log(QStringLiteral("Ending..."));
    // A connection that was never made, or dropped after a cut line, takes nothing more.
    if (!m_link.IsOpen())
        return;
    takeLateAnswer(0);
    m_link.SendCmd(QStringLiteral("output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?"));
    QThread::msleep(10);
    m_link.SendCmd(QStringLiteral("SYST:COM:WAT STOP"));
    const QString answer = m_link.RecvAnswer();
    log(QString::number(m_link.LastErr) + QLatin1Char('\t') + answer);
    QThread::msleep(5);
    m_link.Close();
}

// Every query whose answer is read first clears out what an earlier, late
// answer left behind; after a missed answer it makes sure, with resync(),
// that nothing late is still on its way, so no answer is ever taken for the
// wrong query however late it comes.
QString TClntTcpTh::query(const QString &command, int sleepMs)
{
    if (m_answerOwed)
        resync();
    else
        takeLateAnswer(0);
    m_link.SendCmd(command);
    if (sleepMs > 0)
        QThread::msleep(static_cast<unsigned long>(sleepMs));
    const QString answer = m_link.RecvAnswer();
    if (answer.isEmpty() && m_link.LastErr == ERR_TIMED_OUT) {
        m_answerOwed = true;
        if (m_quality)
            m_quality->ReceiveTimedOut();
    }
    return answer;
}

// The poll's answer is known by its shape, so the poll needs no resync: a
// late answer of another shape is logged and the poll's own still awaited
// within the receive time-out.
QString TClntTcpTh::pollExchange(const QString &command)
{
    takeLateAnswer(0);
    m_link.SendCmd(command);
    const qint64 deadline = TickMs() + qMax(0, m_psu.RecvTimeoutMs.load());
    for (;;) {
        const QByteArray raw = m_link.RecvRaw(int(qMax<qint64>(0, deadline - TickMs())));
        // A connection error was reported already; a cut answer is no answer.
        if (raw.isEmpty() || (m_link.LastErr != 0 && m_link.LastErr != ERR_TIMED_OUT)) {
            if (m_link.LastErr == ERR_TIMED_OUT) {
                m_answerOwed = true;
                if (m_quality)
                    m_quality->ReceiveTimedOut();
            }
            return {};
        }
        QList<QByteArray> lines = splitLines(raw);
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (IsPollAnswer(QString::fromLatin1(lines[i]))) {
                const QByteArray own = lines.takeAt(i);
                lateLines(lines);
                return AnswerText(own + '\n');
            }
        }
        lateLines(lines);
        if (TickMs() >= deadline || !m_link.IsOpen()) {
            m_answerOwed = true;
            if (m_quality && m_link.IsOpen())
                m_quality->ReceiveTimedOut();
            return {};
        }
    }
}

// After a missed answer anything that arrives may belong to an earlier
// query. No other query is answered with the supply's identification: ask
// for it, and whatever comes before it is late. Before the supply is
// identified, the missing answer gets one receive time-out more instead.
void TClntTcpTh::resync()
{
    if (m_idn.isEmpty()) {
        takeLateAnswer(m_psu.RecvTimeoutMs.load());
        m_answerOwed = false;
        return;
    }
    takeLateAnswer(0);
    m_link.SendCmd(QStringLiteral("*IDN?"));
    ++m_syncOwed;
    const qint64 deadline = TickMs() + SyncWaitMs;
    while (m_syncOwed > 0 && m_link.IsOpen()) {
        const qint64 left = deadline - TickMs();
        if (left <= 0)
            break;
        const QByteArray raw = m_link.RecvRaw(int(left));
        if (raw.isEmpty() || (m_link.LastErr != 0 && m_link.LastErr != ERR_TIMED_OUT))
            break;
        lateLines(splitLines(raw));
    }
    if (m_syncOwed == 0)
        m_answerOwed = false;
}

void TClntTcpTh::takeLateAnswer(int waitMs)
{
    lateLines(splitLines(m_link.TakeLateRaw(waitMs)));
}

// Logs answer lines no query in hand asked for; the identification answers
// that resync() asked for are counted off instead.
void TClntTcpTh::lateLines(QList<QByteArray> lines)
{
    lines.removeIf([this](const QByteArray &line) {
        if (m_syncOwed > 0 && line == m_idn) {
            --m_syncOwed;
            return true;
        }
        return false;
    });
    if (lines.isEmpty())
        return;
    QString late = AnswerText(lines.join('\n') + '\n');
    if (late.size() > LateLogChars)
        late = late.left(LateLogChars) + QStringLiteral("... (%1 characters)").arg(late.size());
    if (m_quality)
        m_quality->LateAnswer();
    log(QLatin1String("Late answer: ") + late);
}

void TClntTcpTh::checkPsuError()
{
    const QString answer = query(QStringLiteral("syst:err?"));
    const int number = ErrorNumber(answer);
    if (number != 0)
        log(QLatin1String("PSU ERROR: ") + answer);
    postFront(FP_PSU_ERROR, number);
}

void TClntTcpTh::readProgramInfo()
{
    m_seqState = SEQ_NONE;
    const QString listing = query(QStringLiteral("prog:cat?")) + QLatin1Char(';');
    log(listing);
    const QString catalog = CatalogFromAnswer(listing);

    const QString selected = query(QStringLiteral("prog:sel:nam?"));
    {
        QMutexLocker lock(&m_psu.PsuLock);
        m_psu.ProgSelName = selected;
        m_psu.ProgCatalog = catalog;
    }
    postFront(FP_PROGRAMS);

    applySeqAnswer(query(QStringLiteral("prog:sel:sta?")), false, SEQ_NONE);
}

void TClntTcpTh::applySeqAnswer(const QString &answer, bool logState, qint32 action)
{
    const SeqAnswer a = ParseSeqAnswer(answer);
    if (a.hasStep) {
        m_seqStep = a.step;
        postFront(FP_SEQ_STEP, m_seqStep);
    }
    // An answer that names no state leaves the action just carried out.
    if (a.state >= 0)
        m_seqState = a.state;
    else if (action != SEQ_NONE)
        m_seqState = action;
    const qint32 state = m_seqState;
    m_psu.SeqStateShown = state;
    if (logState)
        log(QLatin1String("SEQ State> ") + a.stateText + QLatin1Char(' ') + QString::number(m_seqStep));
    postFront(FP_SEQ_STATE, state);
}

// Takes and logs answers until none follows within 100 ms.
void TClntTcpTh::readEverything()
{
    do {
        const QString answer = m_link.RecvAnswer();
        log(QString::number(m_link.LastErr) + QLatin1Char('\t') + answer);
        if (m_link.LastErr != 0 && m_link.LastErr != ERR_TIMED_OUT)
            break;
        QThread::msleep(5);
    } while (!isInterruptionRequested() && m_link.WaitData(100));
}

void TClntTcpTh::pulseBurst()
{
    for (int i = 0; i < 52 && !isInterruptionRequested(); ++i) {
        m_link.SendCmd(i % 2 == 0 ? QStringLiteral("outp 1") : QStringLiteral("outp 0"));
        QThread::msleep(10);
    }
    log(isInterruptionRequested() ? QStringLiteral("Generate pulses: cut short, the output may be on")
                                  : QStringLiteral("Generate pulses: ended, the output is off"));
}

void TClntTcpTh::sequencerAction(qint32 action)
{
    switch (action) {
    case SEQ_STOP:
        m_link.SendCmd(QStringLiteral("prog:sel:sta stop"));
        QThread::msleep(20);
        m_link.SendCmd(QStringLiteral("syst:rem:cv:status rem;syst:rem:cc:status rem"));
        break;
    case SEQ_PAUSE:
        m_link.SendCmd(QStringLiteral("prog:sel:sta pause"));
        break;
    case SEQ_RUN:
        m_link.SendCmd(QStringLiteral("syst:rem:cv:status seq;syst:rem:cc:status seq"));
        QThread::msleep(20);
        m_link.SendCmd(QStringLiteral("prog:sel:sta run"));
        break;
    case SEQ_CONTINUE:
        m_link.SendCmd(QStringLiteral("prog:sel:sta continue"));
        break;
    default:
        break;
    }
    QThread::msleep(20);
    checkPsuError();
    applySeqAnswer(query(QStringLiteral("prog:sel:sta?"), 20), true, action);
}

void TClntTcpTh::outputCheck()
{
    postFront(FP_CHECK_START);
    // The configuration's values are held to what the supply can do.
    m_link.SendCmd(OutputCheckCommand(CheckSetpoint(m_psu.SetVolt.load(), m_psu.MaxVolt.load()),
                                      CheckSetpoint(m_psu.SetAMP.load(), m_psu.MaxAmp.load())));
    if (!measuringDelay(qBound(0, m_psu.MeasDelay.load(), 5000))) {
        // The end sequence that follows switches the output off.
        log(QStringLiteral("Output_check> stopped before measuring"));
        publishCheckFailure(m_psu, QStringLiteral("stopped before measuring"));
        postFront(FP_CHECK_FAIL);
        return;
    }
    const QString answer = query(QStringLiteral("meas:volt?;meas:curr?;output 0"));

    OutputCheckLimits limits;
    limits.res = {m_psu.CheckRES.load(), m_psu.ResMIN.load(), m_psu.ResMAX.load()};
    limits.pow = {m_psu.CheckPOW.load(), m_psu.PowMIN.load(), m_psu.PowMAX.load()};
    limits.volt = {m_psu.CheckVOLT.load(), m_psu.VoltMIN.load(), m_psu.VoltMAX.load()};
    limits.amp = {m_psu.CheckAMP.load(), m_psu.AmpMIN.load(), m_psu.AmpMAX.load()};
    const OutputCheckResult r = EvaluateOutputCheck(answer, checkResistance.load(), limits);
    m_psu.Work.MeasVolt = r.volt;
    m_psu.Work.MeasAmp = r.amp;
    checkResistance = r.resistance;
    log(r.line);

    if (r.failures != 0) {
        log(QLatin1String("Output check failed: ") + r.failed);
        publishCheckFailure(m_psu, r.failed);
        postFront(FP_CHECK_FAIL);
        return;
    }
    postFront(FP_CHECK_OK);
    postComm((m_psu.Work.StatRegB & 8) ? CL_OUTPUT : CL_APPLY_OUTPUT);
}

// Waits the check's measuring delay with the output on: a watchdog query now
// and then keeps the supply's watchdog from switching it off first, and a
// stop ends the wait at once (false).
bool TClntTcpTh::measuringDelay(int ms)
{
    const qint64 end = TickMs() + ms;
    qint64 keepAlive = TickMs() + KeepAliveMs;
    for (;;) {
        if (isInterruptionRequested())
            return false;
        const qint64 now = TickMs();
        if (now >= end)
            return true;
        if (now >= keepAlive) {
            query(QStringLiteral("SYST:COM:WAT?"));
            keepAlive = now + KeepAliveMs;
            continue;
        }
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(qMin(end, keepAlive) - now, 20)));
    }
}

void TClntTcpTh::readClock()
{
    QString line = QLatin1String("PSU Date: ") + query(QStringLiteral("syst:dat?"));
    line += QLatin1String(" Time: ") + query(QStringLiteral("syst:tim?"));
    log(line);
}

void TClntTcpTh::setClock()
{
    const QDate date = QDate::currentDate();
    const QTime time = QTime::currentTime();
    m_link.SendCmd(SetClockCommand(date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()));
    postComm(CL_READ_CLOCK, 1);
}

void TClntTcpTh::log(const QString &line)
{
    // Most lines carry the supply's text: a CR, LF or NUL in it would make
    // lines of its own in the log.
    m_psu.AddLog(PlainLine(line, true), [this] { return abandonHandOver(); });
}

// A thread asked to stop gives up waiting for a main thread that may not be
// handling events; while ending it still waits a little, so its last lines
// reach the log.
bool TClntTcpTh::abandonHandOver() const
{
    if (!isInterruptionRequested())
        return false;
    return m_endDeadline <= 0 || TickMs() > m_endDeadline;
}

void TClntTcpTh::reportLinkError(const QString &line)
{
    bool first = true;
    if (m_identified) {
        QMutexLocker lock(&m_linkErrorMutex);
        first = m_linkError.isEmpty();
        if (first)
            m_linkError = line;
    }
    // Scripts are disconnected at once: nothing they send now could reach the supply.
    if (m_bridge && m_identified)
        m_bridge->Close(m_serial);
    log(line);
    postComm(CL_DISCONNECT);
    // Ending anyway, after an identified link was lost, or on a try: the
    // beeps would only hold the end up (the lost link rang already).
    if (isInterruptionRequested() || !first || m_retry)
        return;
    Beep(880, 90);
    Beep(1040, 90);
    Beep(880, 90);
}

void TClntTcpTh::postFront(int code, qintptr lParam)
{
    if (code == FP_MEASURED) {
        if (!m_measuredOwed)
            m_measuredSince = TickMs();
        m_measuredOwed = true;
        m_measuredElapsed += lParam;
        if (TickMs() >= m_measuredSince + MeasuredHoldMs)
            postMeasured();
        return;
    }
    postMeasured();
    PostMessage(m_psu.FrontPanelWnd.load(), WM_FRONTPANEL, code, lParam);
}

// One FP_MEASURED for the polls held back; its interval is theirs together.
void TClntTcpTh::postMeasured()
{
    if (!m_measuredOwed)
        return;
    PostMessage(m_psu.FrontPanelWnd.load(), WM_FRONTPANEL, FP_MEASURED, qintptr(m_measuredElapsed));
    m_measuredOwed = false;
    m_measuredElapsed = 0;
}

void TClntTcpTh::postComm(int code, qintptr lParam) const
{
    if (code == CL_DISCONNECT || code == CL_DATE_ENABLE)
        lParam = qintptr(quint64(m_serial) << 1) | ((code == CL_DISCONNECT && !LinkError().isEmpty()) ? 1 : 0);
    PostMessage(m_psu.CommWnd.load(), WM_COMMLINK, code, lParam);
}
