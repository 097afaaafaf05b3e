/*
 * Moves single IPv4 datagrams over one descriptor, which is closed when the last shared pointer
 * from create goes. create switches on broadcast and packet information before a caller gets the
 * socket, so neither sending nor receiving has to set options. Addresses and ports are in host
 * byte order for callers and are swapped only where the system's structures are filled or read.
 * Errors are returned and never stored, so a sending and a receiving thread share nothing here but
 * the descriptor.
 */
#include "discovery/udpsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

UdpSocket::~UdpSocket()
{
    ::close(m_fd);
}

std::shared_ptr<UdpSocket> UdpSocket::create(int &error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return {};
    }
    const int on = 1;
    // IP_PKTINFO: each received datagram says which interface it came in by.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
        || ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        // errno is copied before close, which may overwrite it.
        error = errno;
        ::close(fd);
        return {};
    }
    error = 0;
    return std::shared_ptr<UdpSocket>(new UdpSocket(fd));
}

int UdpSocket::bind(quint32 address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? 0 : errno;
}

int UdpSocket::sendBroadcast(const QByteArray &datagram, quint16 port, int ifindex, quint32 source)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(port);

    iovec iov{const_cast<char *>(datagram.constData()), size_t(datagram.size())};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;

    // Binding to an address does not choose the link a limited broadcast
    // leaves by; the packet information does, per datagram.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // With both 0 no control data is attached and the system picks the route. One of them is
    // enough: a field left 0 in in_pktinfo is still the system's choice.
    if (ifindex > 0 || source != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = ifindex;
        // On sending, ipi_spec_dst is the source address, whatever its name suggests.
        info.ipi_spec_dst.s_addr = htonl(source);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    const ssize_t n = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL);
    if (n < 0)
        return errno;
    return n == datagram.size() ? 0 : EMSGSIZE;
}

int UdpSocket::receive(QByteArray &datagram, quint32 &from, quint16 &fromPort, int timeoutMs, int *ifindex)
{
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno;
    if (ready == 0)
        return ETIMEDOUT;
    // More than the largest IPv4 UDP payload (65507 bytes), so no datagram is cut short. When poll
    // times out or fails, the buffer and the sender keep their earlier contents.
    datagram.resize(65536);
    sockaddr_in a{};
    iovec iov{datagram.data(), size_t(datagram.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &a;
    msg.msg_namelen = sizeof a;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // poll may announce a datagram that is gone by now, for instance dropped for a bad checksum. A
    // blocking read would then outlast timeoutMs; this one gives EAGAIN, which is returned as a
    // timeout.
    const ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
        datagram.clear();
        return errno == EAGAIN ? ETIMEDOUT : errno;
    }
    datagram.resize(n);
    from = ntohl(a.sin_addr.s_addr);
    fromPort = ntohs(a.sin_port);
    if (ifindex) {
        *ifindex = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                *ifindex = info.ipi_ifindex;
            }
    }
    return 0;
}

// After a bind to port 0 this tells which port the system picked; 0 means not bound or a failed
// query.
quint16 UdpSocket::localPort() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}
