#pragma once

#include "discovery/discoveryvalues.h"

#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

class PsuState;
class UdpSocket;

// The local IPv4 addresses a broadcast can leave from (up, running, able to
// broadcast, not loopback), each followed by ",": "10.77.0.1,10.77.1.1,".
QString LocalIPList();
// The interface that holds this local address; 0 when none does.
int InterfaceIndexOf(quint32 address);

// The addresses a request or configuration datagram goes out from, one item
// each: every local address, the chosen one, or "255.255.255.255" when the
// system chooses the interface.
QStringList InterfaceItems(const DiscoveryValues &v);

// Hands a status text and its WM_DISCOVERY code to the discovery window in
// one step on the main thread, so a text from one thread never replaces
// another's before it was shown. Any thread.
void ReportDiscovery(PsuState &psu, int code, qintptr lParam, const QString &text);

// UDP threads that have started and not yet ended (tests and shutdown checks).
int RunningUdpThreads();
// The identity of the newest request thread (tests).
quint32 LastRequestThreadId();

// The first IPv4 address of the interface with this index, when a broadcast
// can leave by it; empty otherwise.
QString InterfaceAddressText(int ifindex);

// Receives answers on port 7025. While it runs, its socket is also the one
// the requests leave from (ListenerSocket), so every answer reaches it.
class TUDPlsThread : public QThread
{
public:
    explicit TUDPlsThread(PsuState &psu);

protected:
    void run() override;

private:
    void handOver(const QByteArray &datagram, AnswerOrigin origin, quint16 fromPort);
    PsuState &m_psu;
    const bool m_verbose;
};

// The listener's socket while one is bound; nothing otherwise.
std::shared_ptr<UdpSocket> ListenerSocket();

// Broadcasts the request byte once from every interface item, then posts
// DS_CLIENT_STOPPED with its identity (never 0).
class TUDPclThread : public QThread
{
public:
    explicit TUDPclThread(PsuState &psu);
    quint32 id() const { return m_id; }

protected:
    void run() override;

private:
    PsuState &m_psu;
    const DiscoveryValues m_values;  // the choice at creation
    const quint32 m_id;
};

// Owners of one thread each. Stop asks the thread to end and waits for it
// while still handling the main thread's messages (the thread may be
// handing one over); both threads end within a few hundred milliseconds.
class TUDPls
{
public:
    explicit TUDPls(PsuState &psu) : m_psu(psu) {}
    ~TUDPls() { Stop(); }
    void Start();
    void Stop();
    bool Running() const { return m_thread != nullptr; }

private:
    PsuState &m_psu;
    std::unique_ptr<TUDPlsThread> m_thread;
};

class TUDPcl
{
public:
    explicit TUDPcl(PsuState &psu) : m_psu(psu) {}
    ~TUDPcl() { Stop(); }
    void Start();
    void Stop();
    bool Running() const { return m_thread != nullptr; }
    // The running thread's identity; 0 when none runs.
    quint32 ThreadId() const;

private:
    PsuState &m_psu;
    std::unique_ptr<TUDPclThread> m_thread;
};

// Sends one configuration datagram from `iface` (main thread) and returns
// after about 10 ms. A DHCP-mode datagram's access code never reaches the log.
void UdpSendConfig(PsuState &psu, const QString &iface, const QByteArray &datagram);
