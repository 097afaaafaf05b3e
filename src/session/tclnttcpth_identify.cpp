#include "session/tclnttcpth.h"

#include "session/attachpolicy.h"
#include "session/sessionparse.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"

// Identifying the supply: what the session asks and sends before its first
// poll.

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
