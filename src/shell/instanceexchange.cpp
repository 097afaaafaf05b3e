/*
 * Carries window messages between processes over Unix datagram sockets. open() binds one
 * non-blocking socket named after this process id and installs send() as the remote poster, so
 * posts to foreign handles leave through a short-lived second socket. Arriving datagrams wake the
 * notifier; readPending() takes the sender's identity from the kernel, checks the message against
 * m_inbox and queues it for a local window. greet() adds to m_inbox the processes whose answers
 * may pass. publish() and send() return false until open() has succeeded.
 */
#include "shell/instanceexchange.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The length test is strict so that the zeroed address keeps a terminating null: with a 108-byte
// sun_path, 107 bytes of path fit and 108 are refused.
bool toAddress(const QByteArray &path, sockaddr_un *addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= qsizetype(sizeof addr->sun_path))
        return false;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Descriptors a sender slipped into a datagram are never kept.
void closePassedDescriptors(msghdr *mh)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(mh); c; c = CMSG_NXTHDR(mh, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header too, so that is taken off before dividing: three 4-byte
        // descriptors leave 12 bytes, and 12 / 4 = 3.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            ::close(fd);
        }
    }
}

} // namespace

InstanceExchange::InstanceExchange(QObject *parent) : QObject(parent)
{
    m_inbox.ownPid = quint32(::getpid());
    m_inbox.ownUid = quint32(::geteuid());
}

InstanceExchange::~InstanceExchange()
{
    close();
}

bool InstanceExchange::open(const QString &folder, QString *error)
{
    close();
    if (!m_registry.open(folder, error))
        return false;

    m_socketPath = m_registry.socketPath(m_inbox.ownPid);
    sockaddr_un addr;
    // The result needs no test: the registry has already refused a folder in which a ten-digit
    // process id and ".sock" would not fit.
    toAddress(m_socketPath, &addr);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    // A socket left by an earlier process with this process id is stale.
    ::unlink(m_socketPath.constData());
    // SO_PASSCRED is set before bind(), so no datagram can be queued before the kernel is told to
    // attach the sender's credentials, without which readPending() drops it.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(m_socketPath),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        m_socketPath.clear();
        return false;
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InstanceExchange::readPending);
    SetRemotePoster([this](WindowHandle h, int msg, qintptr wParam, qintptr lParam) {
        send(h, msg, wParam, lParam);
    });
    return true;
}

// The poster goes first so that no new messages leave, then the entries, so that others stop
// finding this copy before its socket closes. The notifier is deleted while its descriptor is
// still open. A second call returns at once because m_fd is -1.
void InstanceExchange::close()
{
    if (m_fd < 0)
        return;
    SetRemotePoster({});
    m_registry.withdraw();
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_socketPath.constData());
    m_socketPath.clear();
}

void InstanceExchange::setTargets(WindowHandle instanceWnd, WindowHandle frontPanelWnd)
{
    m_inbox.instanceWnd = instanceWnd;
    m_inbox.frontPanelWnd = frontPanelWnd;
}

void InstanceExchange::setLeftCheck(std::function<bool(qint64)> onScreens)
{
    m_inbox.leftOnScreens = std::move(onScreens);
}

int InstanceExchange::greet(WindowHandle replyTo)
{
    if (!isOpen())
        return 0;
    // One allowance covers the whole round: if the first copy uses 70 ms, 30 ms remain for the
    // rest, and at 0 ms send() still makes one attempt per copy.
    const QDeadlineTimer handOver(100);
    int greeted = 0;
    for (int n = InstanceHighestNumber; n >= 0; --n) {
        const WindowHandle h = m_registry.find(InstanceCaption(n));
        if (h == 0)
            continue;
        // Answers are taken only from the copies greeted.
        m_inbox.greeted.insert(HandleProcess(h));
        if (send(h, WM_INSTANCE, IN_HELLO, qint64(replyTo), int(handOver.remainingTime())))
            ++greeted;
    }
    return greeted;
}

bool InstanceExchange::publish(const QString &name, WindowHandle h)
{
    return isOpen() && m_registry.publish(name, h);
}

bool InstanceExchange::send(WindowHandle target, int msg, qint64 wParam, qint64 lParam, int waitMs)
{
    sockaddr_un addr;
    if (!isOpen() || !toAddress(m_registry.socketPath(HandleProcess(target)), &addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // Connected, so that a wait sees the receiver's queue, not our own.
    bool sent = false;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const QByteArray bytes = EncodeInstanceMessage({target, msg, wParam, lParam});
        // Negative waits are raised to 0 because a QDeadlineTimer built with -1 never expires.
        const QDeadlineTimer deadline(qMax(0, waitMs));
        for (;;) {
            if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size()) {
                sent = true;
                break;
            }
            if (errno == EINTR)
                continue;
            const qint64 left = deadline.remainingTime();
            // EAGAIN means the receiver's queue is full and may drain; other errors are not worth
            // waiting for.
            if (errno != EAGAIN || left <= 0)
                break;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, int(left));
        }
    }
    ::close(fd);
    return sent;
}

void InstanceExchange::readPending()
{
    // A bounded batch per wake-up, so a flood cannot starve the windows; the
    // notifier fires again for the rest.
    for (int i = 0; i < 64 && m_fd >= 0; ++i) {
        // The extra byte exposes an overlong datagram: 33 bytes arrive whole and fail the
        // decoder's size test, and longer ones set MSG_TRUNC.
        char data[InstanceMessageSize + 1];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
        iovec iov{data, sizeof data};
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const ucred *cred = nullptr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS
                && c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
                cred = reinterpret_cast<const ucred *>(CMSG_DATA(c));
        std::optional<InstanceMessage> m;
        if (!(mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
            m = DecodeInstanceMessage(QByteArrayView(data, n));
        const bool accepted = m && cred && cred->pid > 0
                              && AcceptInstanceMessage(*m, quint32(cred->pid), quint32(cred->uid), m_inbox);
        // Runs for refused messages too, since the kernel has already opened the passed
        // descriptors in this process and skipping this would leak them.
        closePassedDescriptors(&mh);
        if (!accepted) {
            ++m_dropped;
            continue;
        }
        PostMessage(m->target, m->msg, qintptr(m->wParam), qintptr(m->lParam));
    }
}
