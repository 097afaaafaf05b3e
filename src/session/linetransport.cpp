#include "session/linetransport.h"

#include "shell/helpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A reset or a broken pipe is the supply closing the connection, the same
// event as an orderly close seen by a receive.
int mapErrno(int e)
{
    if (e == ECONNRESET || e == EPIPE)
        return ERR_CLOSED;
    return e;
}

// A send stuck on a supply that stopped reading gives up after this.
constexpr int SendTimeoutSec = 5;

} // namespace

QString AnswerText(const QByteArray &raw)
{
    QString text = QString::fromLatin1(raw);
    text.replace(QLatin1Char('\n'), QLatin1Char(';'));
    if (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return text;
}

LineTransport::LineTransport(const std::atomic<qint32> &recvTimeoutMs) : m_recvTimeoutMs(recvTimeoutMs) {}

LineTransport::~LineTransport()
{
    Close();
}

QString LineTransport::ErrorText(int code)
{
    if (code == ERR_HOST_NOT_FOUND)
        return QString::fromLocal8Bit(gai_strerror(EAI_NONAME));
    if (code == ERR_TIMED_OUT)
        code = ETIMEDOUT;
    else if (code == ERR_CLOSED)
        code = ECONNRESET;
    char buf[256];
    return QString::fromLocal8Bit(strerror_r(code, buf, sizeof buf));
}

int LineTransport::Connect(const QString &host, quint16 port, int timeoutMs, const std::function<bool()> &abandon)
{
    Close();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.toLocal8Bit().constData(), nullptr, &hints, &found) != 0 || !found)
        return ERR_HOST_NOT_FOUND;
    sockaddr_in addr;
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    freeaddrinfo(found);
    addr.sin_port = htons(port);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    const linger lingerOnClose{1, 1};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOnClose, sizeof lingerOnClose);
    // Every command is one short line; none may wait for the previous one's
    // acknowledgement (the pulse burst relies on that).
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // Non-blocking connect, so a stop request or an unreachable host does
    // not hold the thread for the system's minutes-long connect time-out.
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        if (errno != EINPROGRESS) {
            err = errno;
        } else {
            const qint64 deadline = TickMs() + timeoutMs;
            for (;;) {
                if (abandon && abandon()) {
                    err = ECANCELED;
                    break;
                }
                const qint64 left = deadline - TickMs();
                if (left <= 0) {
                    err = ERR_TIMED_OUT;
                    break;
                }
                pollfd p{fd, POLLOUT, 0};
                const int r = ::poll(&p, 1, int(qMin<qint64>(left, 50)));
                if (r < 0 && errno != EINTR) {
                    err = errno;
                    break;
                }
                if (r > 0) {
                    socklen_t len = sizeof err;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                        err = errno;
                    break;
                }
            }
        }
    }
    if (err != 0) {
        ::close(fd);
        return err;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const timeval sendTimeout{SendTimeoutSec, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    m_fd = fd;
    m_dropping = false;
    return 0;
}

void LineTransport::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void LineTransport::SendCmd(const QString &text)
{
    QByteArray data = text.toLatin1();
    data += '\n';
    int err = 0;
    if (m_fd < 0) {
        err = ENOTCONN;
    } else {
        qsizetype sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(m_fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
            if (n >= 0) {
                sent += n;
            } else if (errno != EINTR) {
                err = (errno == EAGAIN || errno == EWOULDBLOCK) ? ERR_TIMED_OUT : mapErrno(errno);
                break;
            }
        }
    }
    LastErr = err;
    if (err == ERR_TIMED_OUT)
        abortConnection();
    if (err > 0)
        report("Send error: ", err);
}

// A reset rather than an orderly close, so the peer never takes a line cut
// short for a whole one, and closing does not wait for unsent bytes.
void LineTransport::abortConnection()
{
    if (m_fd < 0)
        return;
    const linger abortive{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    Close();
}

QString LineTransport::RecvAnswer()
{
    const int timeout = qMax(0, m_recvTimeoutMs.load(std::memory_order_relaxed));
    QByteArray raw;
    const int err = readAnswer(raw, timeout, TickMs() + timeout);
    LastErr = err;
    if (err > 0 && err != ERR_TIMED_OUT)
        report("Recv error: ", err);
    return AnswerText(raw);
}

bool LineTransport::WaitData(int ms)
{
    return m_fd >= 0 && pollIn(ms) > 0;
}

QString LineTransport::TakeLateAnswer(int waitMs)
{
    if (m_fd < 0)
        return {};
    const int timeout = qMax(0, m_recvTimeoutMs.load(std::memory_order_relaxed));
    const qint64 deadline = TickMs() + qMax(waitMs, timeout);
    QByteArray raw;
    // Several late answers may be waiting; take them all, within one
    // receive time-out, and leave errors to the exchange that follows.
    for (;;) {
        QByteArray part;
        const int err = readAnswer(part, raw.isEmpty() ? waitMs : 0, deadline);
        raw += part;
        if (err != 0 || part.isEmpty() || raw.size() >= MaxAnswerBytes || TickMs() >= deadline)
            break;
    }
    return AnswerText(raw);
}

int LineTransport::pollIn(int ms) const
{
    const qint64 deadline = TickMs() + ms;
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, ms);
        if (r >= 0 || errno != EINTR)
            return r;
        ms = int(qMax<qint64>(0, deadline - TickMs()));
    }
}

// Reads one answer: waits firstWaitMs for its first bytes, then goes on
// until it ends with a line feed or the deadline passes, so an answer that
// arrives in pieces is still taken whole.
int LineTransport::readAnswer(QByteArray &out, int firstWaitMs, qint64 deadline)
{
    if (m_fd < 0)
        return ENOTCONN;
    int r = pollIn(firstWaitMs);
    for (;;) {
        if (r < 0)
            return errno;
        if (r == 0)
            return out.isEmpty() ? ERR_TIMED_OUT : 0;
        bool closed = false;
        if (const int err = readWaiting(out, closed))
            return err;
        if (closed)
            return ERR_CLOSED;
        if (!out.isEmpty() && out.endsWith('\n') && !m_dropping)
            return 0;
        const qint64 left = deadline - TickMs();
        if (left <= 0)
            return out.isEmpty() ? ERR_TIMED_OUT : 0;
        r = pollIn(int(left));
    }
}

int LineTransport::readWaiting(QByteArray &out, bool &closed)
{
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            RecvBytes += n;
            keep(out, buf, n);
            return 0;
        }
        if (n == 0) {
            closed = true;
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno != EINTR)
            return mapErrno(errno);
    }
}

// Appends received bytes, keeping at most MaxAnswerBytes of one answer.
// Past that, bytes are dropped up to the end of the line, which then ends
// the answer; whatever came with it in the same read is dropped too.
void LineTransport::keep(QByteArray &out, const char *data, qsizetype n)
{
    if (m_dropping) {
        const char *lf = static_cast<const char *>(std::memchr(data, '\n', size_t(n)));
        if (!lf)
            return;
        m_dropping = false;
        if (!out.isEmpty()) {
            out += '\n';
            return;
        }
        // The tail of a line cut in an earlier read: keep what follows it.
        n -= lf + 1 - data;
        data = lf + 1;
    }
    const qsizetype room = MaxAnswerBytes - out.size();
    if (n <= room) {
        out.append(data, n);
        return;
    }
    out.append(data, room);
    m_dropping = true;
    keep(out, data + room, n - room);
}

void LineTransport::report(const char *prefix, int code)
{
    if (m_report)
        m_report(QLatin1String(prefix) + QString::number(code) + QLatin1Char('\t') + ErrorText(code));
}
