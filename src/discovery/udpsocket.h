#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// One blocking IPv4 UDP socket that may send to the limited broadcast
// address. Error results are the system's errno values (0 = none).
// Sending and receiving may happen on different threads at once.
class UdpSocket
{
public:
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    // Nothing and the error when the system gives no socket.
    static std::shared_ptr<UdpSocket> create(int &error);

    int bind(quint32 address, quint16 port);
    // To 255.255.255.255:port, out of interface `ifindex` with the source
    // address `source` (0: the system chooses either).
    int sendBroadcast(const QByteArray &datagram, quint16 port, int ifindex, quint32 source);
    // Waits up to timeoutMs for one datagram (any size up to 64 KiB);
    // ETIMEDOUT when none came. With `ifindex`, also the interface it arrived
    // on (0 when the system does not say).
    int receive(QByteArray &datagram, quint32 &from, quint16 &fromPort, int timeoutMs, int *ifindex = nullptr);
    quint16 localPort() const;

private:
    explicit UdpSocket(int fd) : m_fd(fd) {}
    int m_fd;
};
