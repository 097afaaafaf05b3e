/*
 * Searches for supplies over UDP and sends them configuration datagrams. The listener thread binds
 * the answer port and publishes its socket; the request thread sends one broadcast per interface
 * item, through that socket while it exists, and configuration datagrams take the same route on
 * the caller's thread. Answers and status texts go to the main thread, which alone stores
 * datagrams and texts here, and reach the window as WM_DISCOVERY. Start the listener before a
 * sender: with an interface chosen, a sender that finds no published socket binds the answer port
 * itself.
 */
#include "discovery/udpnet.h"

#include "discovery/discoveryprotocol.h"
#include "discovery/udpsocket.h"
#include "shell/messages.h"
#include "shell/psustate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QNetworkInterface>

#include <cerrno>

namespace {

// The listener tests for interruption once per pass, so this timeout plus the pause below, about
// 210 ms, is roughly how long a stop can take.
constexpr int ReceiveTimeoutMs = 200;
constexpr int ListenerPauseMs = 10;
// Slept in steps of 10 ms, so an interrupted request thread leaves the wait early.
constexpr int AfterRequestMs = 100;
constexpr int AfterConfigMs = 10;
constexpr uint UdpStackSize = 4u * 1024 * 1024;

// Counts threads that are inside run(), not thread objects: one just started is missing until its
// run() begins.
std::atomic<int> runningThreads{0};
// The first thread gets id 1, which leaves 0 free to mean no thread.
std::atomic<quint32> lastRequestThreadId{0};

// Guards `listenerSocket`: the listener sets it after binding and clears it
// before it lets go; the request sender takes a reference while it sends.
QMutex listenerSocketMutex;
// Shared ownership keeps the socket open for a sender still using it after the listener has
// cleared this pointer.
std::shared_ptr<UdpSocket> listenerSocket;

// Declared first in each run(), so it is destroyed last, after the thread's other locals, however
// run() is left.
struct ThreadCount
{
    ThreadCount() { ++runningThreads; }
    ~ThreadCount() { --runningThreads; }
};

bool isBroadcastInterface(const QNetworkInterface &i)
{
    const auto f = i.flags();
    return f.testFlag(QNetworkInterface::IsUp) && f.testFlag(QNetworkInterface::IsRunning)
           && f.testFlag(QNetworkInterface::CanBroadcast) && !f.testFlag(QNetworkInterface::IsLoopBack);
}

// Where one datagram leaves from: the socket, the link and the source address.
struct Outlet
{
    std::shared_ptr<UdpSocket> socket;
    // 0 for both index and source means that no interface was chosen.
    int ifindex = 0;
    quint32 source = 0;
    int error = 0;
};

// With an interface chosen the datagram leaves by that interface from port
// 7025: through the listener's socket while one runs (a second socket could
// not have the port beside it), otherwise through a socket of its own.
Outlet openOutlet(const QString &item, bool chooseInterface, bool viaListener)
{
    Outlet o;
    if (chooseInterface) {
        // Text that is no address and an address no interface holds any more both end with index
        // 0, and so with EADDRNOTAVAIL instead of a send by some other interface.
        const auto address = StrictAddress(item);
        o.source = address.value_or(0);
        o.ifindex = address ? InterfaceIndexOf(*address) : 0;
        if (o.ifindex == 0) {
            o.error = EADDRNOTAVAIL;
            return o;
        }
    }
    if (viaListener) {
        o.socket = ListenerSocket();
        if (o.socket)
            return o;
    }
    o.socket = UdpSocket::create(o.error);
    // Without a chosen interface the new socket is not bound here. After a failed bind the socket
    // is dropped, so callers find the error and no socket.
    if (o.socket && chooseInterface) {
        o.error = o.socket->bind(o.source, DiscoveryAnswerPort);
        if (o.error)
            o.socket.reset();
    }
    return o;
}

// Texts for failures begin with "!" throughout.
void reportStatus(PsuState &psu, const QString &text)
{
    ReportDiscovery(psu, DS_STATUS, 65535, text);
}

// Call this on the main thread. Waiting without running events would deadlock with a thread that
// is itself waiting for the main thread. Running them means other handlers, even another Stop, can
// run before this returns.
void waitForThread(QThread &t)
{
    // The thread may be handing a message to this thread while it ends.
    while (!t.wait(QDeadlineTimer(10)))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

QString LocalIPList()
{
    QString list;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (!isBroadcastInterface(i))
            continue;
        for (const QNetworkAddressEntry &e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                list += e.ip().toString() + QLatin1Char(',');
    }
    return list;
}

// Unlike the list above, this also finds addresses on interfaces that are down or loopback. 0
// means that no interface has the address.
int InterfaceIndexOf(quint32 address)
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry &e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && e.ip().toIPv4Address() == address)
                return i.index();
    return 0;
}

QStringList InterfaceItems(const DiscoveryValues &v)
{
    // One chosen interface wins when both flags are set.
    if (v.OneInterface)
        return {AddressText(v.InterfaceAddr)};
    // Empty when no interface qualifies; the request thread then sends nothing but still reports
    // its end.
    if (v.AllInterfaces)
        return LocalIPList().split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Serves only as a label for the status lines, since openOutlet does not parse the item when
    // no interface is chosen.
    return {QStringLiteral("255.255.255.255")};
}

void ReportDiscovery(PsuState &psu, int code, qintptr lParam, const QString &text)
{
    // Text and message go in one call on the main thread, so a text from another thread cannot
    // slip in between. The lambda refers to this function's arguments and must have run before it
    // returns.
    RunOnMainThread([&] {
        Discovery().UdpStatusText = text;
        SendMessage(psu.DiscoveryWnd, WM_DISCOVERY, code, lParam);
    });
}

int RunningUdpThreads()
{
    return runningThreads;
}

quint32 LastRequestThreadId()
{
    return lastRequestThreadId;
}

// Gives the interface's first IPv4 address, or an empty string when the index is unknown or the
// interface cannot broadcast.
QString InterfaceAddressText(int ifindex)
{
    const QNetworkInterface i = QNetworkInterface::interfaceFromIndex(ifindex);
    if (ifindex <= 0 || !i.isValid() || !isBroadcastInterface(i))
        return QString();
    for (const QNetworkAddressEntry &e : i.addressEntries())
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return e.ip().toString();
    return QString();
}

// Hands out a reference under the lock, so the caller can send without holding it. Null while no
// listener is bound.
std::shared_ptr<UdpSocket> ListenerSocket()
{
    QMutexLocker lock(&listenerSocketMutex);
    return listenerSocket;
}

// ---- Listener --------------------------------------------------------------

TUDPlsThread::TUDPlsThread(PsuState &psu) : m_psu(psu), m_verbose(Discovery().Verbose)
{
    setStackSize(UdpStackSize);
    setObjectName(QStringLiteral("UDP listener"));
}

void TUDPlsThread::run()
{
    ThreadCount counted;
    int error = 0;
    std::shared_ptr<UdpSocket> socket = UdpSocket::create(error);
    if (socket)
        error = socket->bind(0, DiscoveryAnswerPort);
    if (error) {
        reportStatus(m_psu, QStringLiteral("!UDP Bind failed with error code %1").arg(error));
        if (error == EADDRINUSE)
            reportStatus(m_psu, QStringLiteral("!UDP port %1 is held by another program (another copy searching?): "
                                               "no answers can be received in this search")
                                    .arg(DiscoveryAnswerPort));
    } else {
        {
            // The lock ends with this block, before the next report: the main thread could be
            // waiting for it in ListenerSocket while this thread waits for the main thread.
            QMutexLocker lock(&listenerSocketMutex);
            listenerSocket = socket;
        }
        reportStatus(m_psu, QStringLiteral("UDP listener started at port: %1").arg(DiscoveryAnswerPort));
        QByteArray datagram;
        while (!isInterruptionRequested()) {
            quint32 from = 0;
            quint16 fromPort = 0;
            int ifindex = 0;
            // Any result but 0, a timeout included, just leads to the next pass.
            if (socket->receive(datagram, from, fromPort, ReceiveTimeoutMs, &ifindex) == 0)
                handOver(datagram, {from, ifindex}, fromPort);
            QThread::msleep(ListenerPauseMs);
        }
        QMutexLocker lock(&listenerSocketMutex);
        listenerSocket.reset();
    }
    // The port becomes free here, or when a sender that still holds the socket lets go of it.
    socket.reset();
    if (m_verbose)
        reportStatus(m_psu, QStringLiteral("UDP listener stopped"));
}

void TUDPlsThread::handOver(const QByteArray &datagram, AnswerOrigin origin, quint16 fromPort)
{
    const bool verbose = m_verbose;
    PsuState &psu = m_psu;
    // Stored on the main thread, between its messages, so the window always
    // reads a table no other thread is writing.
    RunOnMainThread([&] {
        DiscoveryValues &v = Discovery();
        // A duplicate sends no DS_DATAGRAM, so the window fills no second row, but it is still
        // logged and still sends DS_RESPONSE_COUNT.
        const StoreResult r = StoreDatagram(v, datagram, origin);
        const quint32 from = origin.sender;
        QString line = QStringLiteral("<UDP %1:%2 Length:%3").arg(AddressText(from)).arg(fromPort).arg(r.length);
        if (r.duplicate)
            line += QStringLiteral(" - Duplicated response");
        else
            SendMessage(psu.DiscoveryWnd, WM_DISCOVERY, DS_DATAGRAM, 65535);
        // Set right before the message that announces it, because the hex dump below reuses the
        // same field.
        v.UdpStatusText = line;
        SendMessage(psu.DiscoveryWnd, WM_DISCOVERY, DS_STATUS, r.length);
        SendMessage(psu.DiscoveryWnd, WM_DISCOVERY, DS_RESPONSE_COUNT, qintptr(from));
        if (verbose) {
            v.UdpStatusText = HexDump(datagram);
            SendMessage(psu.DiscoveryWnd, WM_DISCOVERY, DS_HEXDUMP, 65535);
        }
    });
}

void TUDPls::Start()
{
    // A thread that ended early, for instance after a failed bind, still counts as present: only
    // Stop makes room for a new one.
    if (m_thread)
        return;
    m_thread = std::make_unique<TUDPlsThread>(m_psu);
    m_thread->start();
    if (Discovery().Verbose)
        reportStatus(m_psu, QStringLiteral("UDP listener Created"));
}

void TUDPls::Stop()
{
    QString text = QStringLiteral("UDP listener stopped");
    // Moving the thread out empties the member first, so a Stop run from the event loop during the
    // wait finds nothing to stop.
    if (const std::unique_ptr<TUDPlsThread> thread = std::move(m_thread)) {
        thread->requestInterruption();
        waitForThread(*thread);
        text = QStringLiteral("UDP listener terminated");
    }
    if (Discovery().Verbose)
        reportStatus(m_psu, text);
}

// ---- Request sender --------------------------------------------------------

TUDPclThread::TUDPclThread(PsuState &psu) : m_psu(psu), m_values(Discovery()), m_id(++lastRequestThreadId)
{
    setStackSize(UdpStackSize);
    setObjectName(QStringLiteral("UDP client"));
}

// A failed interface is reported and the next one still gets its turn; three working ones take
// about 300 ms. The closing message is sent after an interruption too, and is posted so that the
// thread can end without waiting for its handler.
void TUDPclThread::run()
{
    ThreadCount counted;
    const bool chooseInterface = m_values.AllInterfaces || m_values.OneInterface;
    const QByteArray request = RequestDatagram(m_values.RequestByte);
    for (const QString &item : InterfaceItems(m_values)) {
        if (isInterruptionRequested())
            break;
        Outlet o = openOutlet(item, chooseInterface, true);
        if (o.socket && !o.error) {
            reportStatus(m_psu, QStringLiteral("UDP client started at : %1:%2").arg(item).arg(o.socket->localPort()));
            o.error = o.socket->sendBroadcast(request, DiscoveryRequestPort, o.ifindex, o.source);
        }
        if (o.error)
            reportStatus(m_psu, QStringLiteral("!UDP client failed with error code %1").arg(o.error));
        else
            for (int waited = 0; waited < AfterRequestMs && !isInterruptionRequested(); waited += 10)
                QThread::msleep(10);
        // Frees a socket opened just for this item before the next item binds the same port.
        o.socket.reset();
        if (m_values.Verbose)
            reportStatus(m_psu, QStringLiteral("UDP client stopped"));
    }
    // Named, so a late message from an earlier pass stops no later thread.
    PostMessage(m_psu.DiscoveryWnd, WM_DISCOVERY, DS_CLIENT_STOPPED, qintptr(m_id));
}

void TUDPcl::Start()
{
    if (m_thread)
        return;
    m_thread = std::make_unique<TUDPclThread>(m_psu);
    m_thread->start();
    if (Discovery().Verbose)
        reportStatus(m_psu, QStringLiteral("UDP send created"));
}

// 0 without a thread, which matches no DS_CLIENT_STOPPED message because ids start at 1.
quint32 TUDPcl::ThreadId() const
{
    return m_thread ? m_thread->id() : 0;
}

void TUDPcl::Stop()
{
    QString text = QStringLiteral("UDP send stopped");
    // This frame owns the thread while it waits: a Stop nested in the wait
    // finds none and frees nothing.
    if (const std::unique_ptr<TUDPclThread> thread = std::move(m_thread)) {
        thread->requestInterruption();
        waitForThread(*thread);
        text = QStringLiteral("UDP send terminated");
    }
    if (Discovery().Verbose)
        reportStatus(m_psu, text);
}

// ---- Configuration sender -------------------------------------------------

void UdpSendConfig(PsuState &psu, const QString &iface, const QByteArray &datagram)
{
    const DiscoveryValues &v = Discovery();
    // Uses the interface flags as they are at this moment, so `iface` must come from the same
    // choice.
    Outlet o = openOutlet(iface, v.AllInterfaces || v.OneInterface, true);
    if (o.socket && !o.error) {
        reportStatus(psu, QStringLiteral("UDP Config started at : %1:%2").arg(iface).arg(DiscoveryRequestPort));
        if (v.Verbose)
            ReportDiscovery(psu, DS_HEXDUMP, 65535, ConfigHexDump(datagram));
        // The pause after a successful send blocks the calling thread; a failed send skips it.
        o.error = o.socket->sendBroadcast(datagram, DiscoveryRequestPort, o.ifindex, o.source);
        if (!o.error)
            QThread::msleep(AfterConfigMs);
    }
    if (o.error)
        reportStatus(psu, QStringLiteral("!UDP Config failed with error code %1").arg(o.error));
    o.socket.reset();
    if (v.Verbose)
        reportStatus(psu, QStringLiteral("UDP Config Stopped"));
}
