#include "session/tclnttcpth.h"

#include "session/bridgehub.h"
#include "shell/helpers.h"
#include "shell/plainline.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <exception>
#include <pthread.h>

// The session from its connect to its end, and how it reaches the windows.
// Its steps are in tclnttcpth_identify, _poll, _requests, _bridge,
// _answers and _end.

namespace {

std::atomic<quint32> lastSerial{0};

qint64 cpuNs(clockid_t clock, bool &ok)
{
    timespec ts{};
    ok = clock_gettime(clock, &ts) == 0;
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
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

void TClntTcpTh::log(const QString &line)
{
    // Most lines carry the supply's text: a CR, LF or NUL in it would make
    // lines of its own in the log.
    m_psu.AddLog(PlainLine(line, true), [this] { return abandonHandOver(); });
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
