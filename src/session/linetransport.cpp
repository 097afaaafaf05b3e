#include "session/linetransport.h"

#include "discovery/discoveryprotocol.h"
#include "shell/helpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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
constexpr int SendTimeoutMs = 5000;
// Longest stretch a wait goes without looking at its abandon flag.
constexpr int SliceMs = 50;

std::mutex resolverMutex;
LineTransport::Resolver customResolver;

int systemResolve(const QString &host, quint32 &ipv4)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.toLocal8Bit().constData(), nullptr, &hints, &found) != 0 || !found)
        return ERR_HOST_NOT_FOUND;
    ipv4 = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 0;
}

struct LookUp
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int result = ERR_HOST_NOT_FOUND;
    quint32 ipv4 = 0;
};

// The system's look-up has no time limit of its own (an unreachable name
// server holds it for a long time), so it runs on a thread of its own, which
// is left to finish alone when the wait gives up.
int lookUp(const QString &host, qint64 deadline, const std::function<bool()> &abandon, quint32 &ipv4)
{
    LineTransport::Resolver resolve;
    {
        const std::lock_guard lock(resolverMutex);
        resolve = customResolver;
    }
    if (!resolve)
        resolve = systemResolve;
    auto job = std::make_shared<LookUp>();
    try {
        std::thread([job, resolve, host] {
            quint32 address = 0;
            const int result = resolve(host, address);
            const std::lock_guard lock(job->mutex);
            job->result = result;
            job->ipv4 = address;
            job->finished = true;
            job->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return resolve(host, ipv4);
    }
    std::unique_lock lock(job->mutex);
    for (;;) {
        if (job->finished) {
            ipv4 = job->ipv4;
            return job->result;
        }
        if (abandon && abandon())
            return ECANCELED;
        const qint64 left = deadline - TickMs();
        if (left <= 0)
            return ERR_TIMED_OUT;
        job->done.wait_for(lock, std::chrono::milliseconds(qMin<qint64>(left, SliceMs)));
    }
}

} // namespace

std::optional<QString> HostForLookUp(const QString &typed)
{
    const QString host = typed.trimmed();
    // The same reading as the discovery window's.
    if (const auto a = StrictAddress(host))
        return AddressText(*a);
    // The system reads these as numbers, some of them octal or hexadecimal;
    // a name whose last label is all digits is no name either.
    in_addr ignored{};
    const QByteArray bytes = host.toLocal8Bit();
    if (::inet_aton(bytes.constData(), &ignored) != 0)
        return std::nullopt;
    const QString last = host.section(QLatin1Char('.'), -1);
    bool digits = !last.isEmpty();
    for (QChar c : last)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (digits || host.isEmpty())
        return std::nullopt;
    return host;
}

QString AnswerText(const QByteArray &raw)
{
    QString text = QString::fromLatin1(raw);
    text.replace(QLatin1Char('\n'), QLatin1Char(';'));
    if (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return text;
}

QString ConnectFailedHint(int code, const QString &host, int port)
{
    const QString where = host + QLatin1Char(':') + QString::number(port);
    if (code == ECONNREFUSED)
        return QLatin1String("Nothing accepts connections at ") + where
               + QLatin1String(": check that the supply is switched on and that address and port are right, then press "
                               "Connect again");
    if (code == ERR_HOST_NOT_FOUND)
        return QLatin1String("The address ") + host + QLatin1String(" is not known: correct it, then press Connect again");
    return QLatin1String("No connection to ") + where
           + QLatin1String(": check the supply, the network, the address and the port, then press Connect again");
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

void LineTransport::SetResolver(Resolver resolver)
{
    const std::lock_guard lock(resolverMutex);
    customResolver = std::move(resolver);
}

int LineTransport::Connect(const QString &host, quint16 port, int timeoutMs, const std::function<bool()> &abandon)
{
    Close();
    const qint64 deadline = TickMs() + timeoutMs;
    quint32 ipv4 = 0;
    const std::optional<QString> lookFor = HostForLookUp(host);
    if (!lookFor)
        return ERR_HOST_NOT_FOUND;
    if (const int err = lookUp(*lookFor, deadline, abandon, ipv4))
        return err;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ipv4;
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
    bool gaveUp = false;
    qsizetype sent = 0;
    if (m_fd < 0) {
        err = ENOTCONN;
    } else {
        // Waits in slices, so a stop is seen while a supply that stopped
        // reading holds the line.
        const qint64 deadline = TickMs() + SendTimeoutMs;
        while (sent < data.size()) {
            const ssize_t n =
                ::send(m_fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                sent += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                err = mapErrno(errno);
                break;
            }
            if (abandoned()) {
                gaveUp = true;
                break;
            }
            const qint64 left = deadline - TickMs();
            if (left <= 0) {
                err = ERR_TIMED_OUT;
                break;
            }
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, int(qMin<qint64>(left, SliceMs)));
        }
    }
    if (gaveUp) {
        // Given up for a stop: not an error, but a cut line must not stay.
        LastErr = ERR_TIMED_OUT;
        if (sent > 0)
            abortConnection();
        return;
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
    return AnswerText(RecvRaw(qMax(0, m_recvTimeoutMs.load(std::memory_order_relaxed))));
}

QByteArray LineTransport::RecvRaw(int timeoutMs)
{
    timeoutMs = qMax(0, timeoutMs);
    QByteArray raw;
    const int err = readAnswer(raw, timeoutMs, TickMs() + timeoutMs);
    LastErr = err;
    if (err > 0 && err != ERR_TIMED_OUT)
        report("Recv error: ", err);
    return raw;
}

bool LineTransport::WaitData(int ms)
{
    return m_fd >= 0 && pollIn(ms) > 0;
}

QString LineTransport::TakeLateAnswer(int waitMs)
{
    return AnswerText(TakeLateRaw(waitMs));
}

QByteArray LineTransport::TakeLateRaw(int waitMs)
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
    return raw;
}

// Waits in slices while a stop may come, and reports a stop as a time-out.
int LineTransport::pollIn(int ms) const
{
    const qint64 deadline = TickMs() + ms;
    for (;;) {
        const qint64 left = qMax<qint64>(0, deadline - TickMs());
        const int wait = int(m_abandon ? qMin<qint64>(left, SliceMs) : left);
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r > 0 || (r < 0 && errno != EINTR))
            return r;
        if (TickMs() >= deadline || (r == 0 && wait == left) || abandoned())
            return 0;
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
