#include "discoveryresponder.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QMutex>
#include <QWaitCondition>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace psusim {

namespace {

constexpr quint16 RequestPort = 7024;
constexpr quint16 AnswerPort = 7025;
constexpr int AnswerLength = 128;

QString dotted(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 255).arg((a >> 8) & 255).arg(a & 255);
}

void putAddress(QByteArray &d, int offset, quint32 a)
{
    d[offset] = char(a >> 24);
    d[offset + 1] = char(a >> 16);
    d[offset + 2] = char(a >> 8);
    d[offset + 3] = char(a);
}

quint32 getAddress(const QByteArray &d, int offset)
{
    // Reading through quint8 keeps bytes above 127 from being sign-extended and spoiling the other
    // bytes of the result.
    const auto *p = reinterpret_cast<const quint8 *>(d.constData()) + offset;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

// Needs exactly four decimal fields of 0 to 255; an empty field fails the number conversion. When
// a later field is bad, out already holds a partial value, so use it only after a true result.
bool parseDotted(const QString &text, quint32 &out)
{
    const QStringList f = text.split(QLatin1Char('.'));
    if (f.size() != 4)
        return false;
    out = 0;
    for (const QString &s : f) {
        bool ok = false;
        const uint v = s.toUInt(&ok, 10);
        if (!ok || v > 255)
            return false;
        out = (out << 8) | v;
    }
    return true;
}

} // namespace

QStringList AddressesOutsideTestNet(QString *error)
{
    QStringList outside;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        // A non-empty list is what callers test for, so a failed read blocks them just as a
        // foreign address would. The error text lets run() tell the two cases apart.
        if (error)
            *error = QStringLiteral("cannot read the interface addresses: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        // Unknown counts as unsafe.
        return {QStringLiteral("(unknown)")};
    }
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // Entries without an address and IPv6 entries are skipped, so only IPv4 decides the
        // outcome.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        const quint32 a = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        if ((a >> 24) == 127)
            continue;
        if (!IsTestNetAddress(a))
            outside << QStringLiteral("%1 on %2").arg(dotted(a), QString::fromLocal8Bit(i->ifa_name));
    }
    ::freeifaddrs(list);
    return outside;
}

bool IsTestNetAddress(quint32 address)
{
    return (address >> 16) == 0x0A4D; // 10.77.0.0/16
}

bool MayListenOn(const QHostAddress &address)
{
    if (address.isLoopback())
        return true;
    bool ipv4 = false;
    const quint32 a = address.toIPv4Address(&ipv4);
    // Having a test address is not enough: one foreign address on any interface also refuses it.
    // The interfaces are read only once the cheaper checks pass.
    return ipv4 && IsTestNetAddress(a) && AddressesOutsideTestNet().isEmpty();
}

QByteArray AnswerDatagram(const ResponderSettings &s)
{
    // The zero fill pads short text fields and leaves the bytes after offset 107 at zero.
    QByteArray d(AnswerLength, '\0');
    for (int i = 0; i < 6; ++i)
        d[i] = char(s.mac[size_t(i)]);
    putAddress(d, 6, s.ip);
    putAddress(d, 10, s.mask);
    putAddress(d, 14, s.gateway);
    // The replaced length equals the inserted length, so the datagram stays at 128 bytes and later
    // offsets hold. A 5-byte serial fills 18 to 22 and leaves 23 to 37 zero; a longer one is cut
    // at 20, just before the user data at 38.
    d.replace(18, qMin<qsizetype>(s.serial.size(), 20), s.serial.left(20));
    d.replace(38, qMin<qsizetype>(s.userData.size(), 69), s.userData.left(69));
    d[107] = char(s.dhcp ? 1 : 0);
    return d;
}

// State used by both the owner and the responder thread. The options are set before the thread
// starts and only read afterwards, so they need no lock.
struct DiscoveryResponder::Shared {
    ResponderOptions options;
    // Guards `received` and `settings`, which the responder thread writes.
    mutable QMutex mutex;
    mutable QWaitCondition receivedCond;
    QList<ReceivedDatagram> received;
    ResponderSettings settings;
    std::atomic<bool> stopping{false};
    std::thread thread;
    QElapsedTimer clock;

    // A DHCP-mode datagram with the right code opens a change; the address
    // datagram fills it in and the closing datagram applies it.
    bool changeOpen = false;
    // True once an address datagram has arrived in the open change; without it the closing
    // datagram leaves the addresses alone.
    bool pendingAddress = false;
    quint32 newIp = 0, newMask = 0, newGateway = 0;

    void run(std::promise<QString> started);
    void handle(int fd, const QByteArray &d, quint32 from);
    void sendAnswer(int fd, const QByteArray &d, const sockaddr_in &to) const;
};

// Body of the responder thread. Every path sets the promise exactly once, because start() blocks
// on it: an empty string means running, any other text is the reason for giving up.
void DiscoveryResponder::Shared::run(std::promise<QString> started)
{
    // setns() moves only the calling thread, so the rest of the process keeps its namespace. It
    // must come before the address check and the socket, which both act on the thread's current
    // namespace.
    if (options.netnsFd >= 0 && ::setns(options.netnsFd, CLONE_NEWNET) != 0) {
        started.set_value(QStringLiteral("cannot enter the test network namespace: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    QString readError;
    const QStringList outside = AddressesOutsideTestNet(&readError);
    if (!outside.isEmpty()) {
        started.set_value(readError.isEmpty()
                              ? QStringLiteral("refusing to answer discovery outside a test network namespace; "
                                               "addresses outside 10.77.0.0/16: %1")
                                    .arg(outside.join(QStringLiteral(", ")))
                              : readError);
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The address stays zero, which binds to all interfaces.
    a.sin_port = htons(RequestPort);
    // Several responders may share the port inside one namespace; each
    // gets every broadcast.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        started.set_value(QStringLiteral("cannot bind UDP port %1: %2")
                              .arg(RequestPort)
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Reported only after the bind, so a datagram sent once start() has returned is queued by the
    // socket even if the loop has not begun.
    started.set_value(QString());

    // Larger than any UDP payload, so no datagram is truncated.
    QByteArray buffer(65536, '\0');
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit is what lets the loop notice the stopping flag when no traffic arrives.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // poll() can report a datagram that the kernel then drops, for example on a bad checksum;
        // MSG_DONTWAIT keeps the thread from blocking there and missing the stopping flag.
        const ssize_t n = ::recvfrom(fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            continue;
        const QByteArray d = buffer.left(n);
        const quint32 sender = ntohl(from.sin_addr.s_addr);
        {
            // The scope releases the mutex before handle(), which locks it again; QMutex is not
            // recursive by default. A waiter can therefore wake before handle() has applied the
            // datagram to the settings.
            QMutexLocker lock(&mutex);
            received.append({clock.elapsed(), d, sender, ntohs(from.sin_port)});
            receivedCond.wakeAll();
        }
        handle(fd, d, sender);
    }
    ::close(fd);
}

void DiscoveryResponder::Shared::sendAnswer(int fd, const QByteArray &d, const sockaddr_in &to) const
{
    iovec iov{const_cast<char *>(d.constData()), size_t(d.size())};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in *>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // The source address of the answer, as a host answering in another's name would choose it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // IP_PKTINFO sets the source address for this one datagram through ipi_spec_dst. With
    // answerFrom at zero no control data is attached and the kernel chooses the source.
    if (options.answerFrom != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(options.answerFrom);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    ::sendmsg(fd, &msg, 0);
}

// Tells datagrams apart by length and, beyond one byte, by the first byte and the MAC at offsets 1
// to 6. Anything else, including an empty datagram, is ignored.
void DiscoveryResponder::Shared::handle(int fd, const QByteArray &d, quint32 from)
{
    QMutexLocker lock(&mutex);
    // Reads up to d[6], so each condition below tests the size first.
    const auto macMatches = [&] {
        for (int i = 0; i < 6; ++i)
            if (quint8(d[1 + i]) != settings.mac[size_t(i)])
                return false;
        return true;
    };
    if (d.size() == 1) {
        // Answer only a test-network sender, and only while this namespace
        // still has nothing but test addresses.
        if (!IsTestNetAddress(from) || !AddressesOutsideTestNet().isEmpty())
            return;
        if (options.answerOnlyTo != 0 && from != options.answerOnlyTo)
            return;
        // The answer is built under the lock as a consistent snapshot, then the lock is dropped so
        // that the delay and the sends do not hold up callers of settings() or received(). The
        // delay still occupies this thread: later datagrams queue in the socket and stop() waits
        // it out.
        const QByteArray answer = AnswerDatagram(settings);
        lock.unlock();
        if (options.answerDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.answerDelayMs));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(from);
        // Answers go to the fixed answer port, not to the port the request came from.
        to.sin_port = htons(AnswerPort);
        QList<QByteArray> out{answer};
        if (options.answerTwice)
            out << answer;
        out << options.extraDatagrams;
        for (const QByteArray &o : out)
            sendAnswer(fd, o, to);
    } else if (d.size() == 15 && d[0] == 4 && macMatches()) {
        // The layout is type, 6 MAC bytes, mode at 7 and a 7-byte code from 8, in total 15. A
        // wrong code leaves any change already open as it was.
        if (d.mid(8, 7) != options.accessCode)
            return;
        // The DHCP mode takes effect here at once; only the addresses wait for the closing
        // datagram.
        settings.dhcp = d[7] == 1;
        changeOpen = true;
        pendingAddress = false;
    } else if (d.size() == 19 && d[0] == 1 && macMatches() && changeOpen) {
        // Three 4-byte addresses follow the 7-byte header, which gives 7 + 12 = 19. They are held
        // aside, and a repeated address datagram replaces them.
        newIp = getAddress(d, 7);
        newMask = getAddress(d, 11);
        newGateway = getAddress(d, 15);
        pendingAddress = true;
    } else if (d.size() == 7 && d[0] == 2 && macMatches() && changeOpen) {
        if (pendingAddress) {
            settings.ip = newIp;
            settings.mask = newMask;
            settings.gateway = newGateway;
        }
        changeOpen = false;
        pendingAddress = false;
    }
}

DiscoveryResponder::DiscoveryResponder(ResponderOptions options) : m_shared(std::make_shared<Shared>())
{
    m_shared->options = options;
    // The settings are a working copy that datagrams change. A stop and restart keeps those
    // changes, since start() does not reset them.
    m_shared->settings = options.settings;
}

DiscoveryResponder::~DiscoveryResponder()
{
    // Destroying a std::thread that is still joinable terminates the program, and the thread uses
    // a raw pointer to the shared state, so it must be joined first.
    stop();
}

// Returns true without effect if the thread already exists. It blocks until run() has bound its
// port or failed; error may be null.
bool DiscoveryResponder::start(QString *error)
{
    if (m_shared->thread.joinable())
        return true;
    // Cleared before the thread exists, or a restart after stop() would leave the loop at once.
    // The clock restarts too, so recorded times count from the latest start.
    m_shared->stopping = false;
    m_shared->clock.start();
    std::promise<QString> started;
    std::future<QString> result = started.get_future();
    Shared *s = m_shared.get();
    m_shared->thread = std::thread([s, p = std::move(started)]() mutable { s->run(std::move(p)); });
    const QString problem = result.get();
    if (!problem.isEmpty()) {
        // Joining makes the thread non-joinable again, so a later start() can retry and stop()
        // does nothing.
        m_shared->thread.join();
        if (error)
            *error = problem;
        return false;
    }
    return true;
}

void DiscoveryResponder::stop()
{
    if (!m_shared->thread.joinable())
        return;
    m_shared->stopping = true;
    m_shared->thread.join();
}

QList<ReceivedDatagram> DiscoveryResponder::received() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->received;
}

// Counts everything recorded since the last clearReceived(), not just new arrivals, so call that
// first to wait for fresh datagrams.
bool DiscoveryResponder::waitForReceived(int count, int timeoutMs) const
{
    QElapsedTimer t;
    t.start();
    QMutexLocker lock(&m_shared->mutex);
    // Each datagram wakes the waiter, so the count is tested again and the remaining time
    // recomputed: with 1000 ms and a wake-up after 300 ms, the next wait lasts at most 700 ms. The
    // wait releases the mutex, which lets run() append.
    while (m_shared->received.size() < count) {
        const qint64 left = timeoutMs - t.elapsed();
        if (left <= 0)
            return false;
        m_shared->receivedCond.wait(&m_shared->mutex, QDeadlineTimer(left));
    }
    return true;
}

void DiscoveryResponder::clearReceived()
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->received.clear();
}

ResponderSettings DiscoveryResponder::settings() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->settings;
}

// The option names must match those DiscoveryOptionsFrom() looks up. Entries with a value name
// take an argument; discovery and dhcp are plain flags.
void AddDiscoveryOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("discovery"),
         QStringLiteral("Also answer UDP discovery on port 7024. Starts only inside a test network namespace "
                        "(every non-loopback IPv4 address in 10.77.0.0/16).")},
        {QStringLiteral("mac"), QStringLiteral("Discovery: MAC address (default 00-1A-2B-3C-4D-5E)."), QStringLiteral("MAC")},
        {QStringLiteral("ip"), QStringLiteral("Discovery: IP address reported (default 10.77.0.2)."), QStringLiteral("ADDR")},
        {QStringLiteral("mask"), QStringLiteral("Discovery: subnet mask reported (default 255.255.255.0)."), QStringLiteral("ADDR")},
        {QStringLiteral("gateway"), QStringLiteral("Discovery: gateway reported (default 10.77.0.1)."), QStringLiteral("ADDR")},
        {QStringLiteral("serial"), QStringLiteral("Discovery: serial number (up to 13 characters)."), QStringLiteral("TEXT")},
        {QStringLiteral("user-data"), QStringLiteral("Discovery: user data (up to 69 characters)."), QStringLiteral("TEXT")},
        {QStringLiteral("dhcp"), QStringLiteral("Discovery: report DHCP as on.")},
    });
}

// Options that are absent leave the existing setting in place, except dhcp, which is always
// overwritten. On false, error is set and options may already be partly changed.
bool DiscoveryOptionsFrom(const QCommandLineParser &parser, bool &enabled, ResponderOptions &options, QString &error)
{
    enabled = parser.isSet(QStringLiteral("discovery"));
    ResponderSettings &s = options.settings;
    if (parser.isSet(QStringLiteral("mac"))) {
        const QStringList parts = parser.value(QStringLiteral("mac")).split(QRegularExpression(QStringLiteral("[-:]")));
        bool ok = parts.size() == 6;
        for (int i = 0; ok && i < 6; ++i) {
            // The conversion resets ok, so the range test is combined with it and the loop ends at
            // the first bad part. For example, 1FF parses as 511 and is refused.
            const uint b = parts[i].toUInt(&ok, 16);
            ok = ok && b <= 255;
            s.mac[size_t(i)] = quint8(b);
        }
        if (!ok) {
            error = QStringLiteral("--mac wants six hexadecimal bytes, e.g. 00-1A-2B-3C-4D-5E");
            return false;
        }
    }
    for (auto [name, target] : {std::pair{"ip", &s.ip}, std::pair{"mask", &s.mask}, std::pair{"gateway", &s.gateway}}) {
        const QString option = QLatin1String(name);
        if (parser.isSet(option) && !parseDotted(parser.value(option), *target)) {
            error = QStringLiteral("--%1 wants a dotted address").arg(option);
            return false;
        }
    }
    // Latin-1 gives one byte per character, so the cut at 13 counts characters; longer text is
    // shortened without an error.
    if (parser.isSet(QStringLiteral("serial")))
        s.serial = parser.value(QStringLiteral("serial")).toLatin1().left(13);
    if (parser.isSet(QStringLiteral("user-data")))
        s.userData = parser.value(QStringLiteral("user-data")).toLatin1().left(69);
    s.dhcp = parser.isSet(QStringLiteral("dhcp"));
    return true;
}

} // namespace psusim
