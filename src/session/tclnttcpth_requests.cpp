#include "session/tclnttcpth.h"

#include "session/sessionparse.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <QDate>
#include <QTime>

#include <atomic>

// The windows' requests as the session carries them out: commands and
// queries, the sequencer, pulses, the output check and the clock.

namespace {

// Resistance found by the last output check of the program run; a check
// that measures no power keeps it.
std::atomic<double> checkResistance{0};

// Any valid command restarts the supply's 5 s watchdog; a long measuring
// delay sends one this often.
constexpr int KeepAliveMs = 1000;

// The front panel shows which test failed.
void publishCheckFailure(PsuState &psu, const QString &failed)
{
    QMutexLocker lock(&psu.PsuLock);
    psu.CheckFailed = failed;
}

} // namespace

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

void TClntTcpTh::checkPsuError()
{
    const QString answer = query(QStringLiteral("syst:err?"));
    const int number = ErrorNumber(answer);
    if (number != 0)
        log(QLatin1String("PSU ERROR: ") + answer);
    postFront(FP_PSU_ERROR, number);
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
