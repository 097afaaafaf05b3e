/*
 * Moves the test program into a network namespace of its own and builds the links and the second
 * namespace that the discovery tests send over. EnterPrivateNetwork() comes first, since it
 * replaces the process by exec and brings loopback up; setUp() then creates the supplies'
 * namespace, and inSupplyNamespace() relies on the descriptor stored there. Namespaces are held by
 * open descriptors, and shell commands reach them through nsenter. Setup errors come back as text,
 * but a thread that cannot return to its namespace ends the process.
 */
#include "support/testnet.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void failLoudly(const std::string &why)
{
    std::fprintf(stderr,
                 "FAIL!  : the discovery tests need a private network namespace and could not make one: %s\n"
                 "         (unshare -rn must work; CI runs the tests as root)\n",
                 why.c_str());
    std::exit(1);
}

QString nsPath(int fd)
{
    // The path names this process by its number, because the descriptors are close-on-exec and a
    // child's own /proc/self would not show them.
    return QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd);
}

// A new network namespace held by a file descriptor; the calling thread
// stays where it was.
int newNamespace(QString &error)
{
    // thread-self, because a network namespace belongs to a thread and unshare() moves the calling
    // one alone.
    const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (here < 0 || ::unshare(CLONE_NEWNET) != 0) {
        // errno is turned into text before close() can overwrite it.
        error = QStringLiteral("unshare(CLONE_NEWNET): %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (here >= 0)
            ::close(here);
        return -1;
    }
    // The open descriptor keeps the new namespace alive once the thread has left it.
    const int made = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (::setns(here, CLONE_NEWNET) != 0)
        failLoudly("cannot return to the test namespace");
    ::close(here);
    return made;
}

} // namespace

void EnterPrivateNetwork(int argc, char **argv)
{
    // The variable marks the second run: the first sets it and starts the program again under
    // unshare, the second finds it and goes on to the checks below.
    if (!std::getenv("QVPSU_PRIVATE_NETNS")) {
        ::setenv("QVPSU_PRIVATE_NETNS", "1", 1);
        // -r maps the user to root in a new user namespace, which gives the right to configure
        // interfaces; -n adds the network namespace.
        std::vector<char *> args{const_cast<char *>("unshare"), const_cast<char *>("-rn"), const_cast<char *>("--")};
        char self[4096];
        // readlink() writes no terminator, so one byte is kept back for it.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            failLoudly("cannot find the test program's own path");
        self[n] = '\0';
        args.push_back(self);
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
        // execvp() returns only when it failed.
        failLoudly(std::string("cannot run unshare: ") + std::strerror(errno));
    }
    // A fresh namespace has nothing but its loopback interface; anything else
    // means this is not the namespace made for the test.
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
        if (!i.flags().testFlag(QNetworkInterface::IsLoopBack))
            failLoudly("unexpected interface " + i.name().toStdString() + " in the new namespace");
    QString error;
    if (!RunCommand(QStringLiteral("ip link set lo up"), error))
        failLoudly(error.toStdString());
}

bool RunCommand(const QString &command, QString &error)
{
    // 2>&1 puts the error messages into the pipe, so they can be reported in error.
    const QByteArray c = (QStringLiteral("PATH=/usr/sbin:/sbin:/usr/bin:/bin:$PATH; ") + command + QStringLiteral(" 2>&1"))
                             .toLocal8Bit();
    FILE *p = ::popen(c.constData(), "r");
    if (!p) {
        error = QStringLiteral("cannot run %1").arg(command);
        return false;
    }
    QByteArray out;
    char buf[512];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, qsizetype(got));
    // Nonzero covers a failing exit code, a death by signal and a failed pclose() alike.
    const int status = ::pclose(p);
    if (status != 0) {
        error = QStringLiteral("%1 failed: %2").arg(command, QString::fromLocal8Bit(out).trimmed());
        return false;
    }
    return true;
}

TestNet::~TestNet()
{
    if (m_supplyNs >= 0)
        ::close(m_supplyNs);
    if (m_foreignNs >= 0)
        ::close(m_foreignNs);
}

bool TestNet::setUp(int links, QString &error)
{
    m_supplyNs = newNamespace(error);
    if (m_supplyNs < 0)
        return false;
    const QString supply = QStringLiteral("nsenter --net=%1 ").arg(nsPath(m_supplyNs));
    QStringList commands{supply + QStringLiteral("ip link set lo up")};
    for (int n = 0; n < links; ++n) {
        const QString ours = QStringLiteral("dq%1a").arg(n);
        const QString theirs = QStringLiteral("dq%1b").arg(n);
        commands << QStringLiteral("ip link add %1 type veth peer name %2 netns %3").arg(ours, theirs, nsPath(m_supplyNs))
                 << QStringLiteral("ip addr add 10.77.%1.1/24 dev %2").arg(n).arg(ours)
                 << QStringLiteral("ip link set %1 up").arg(ours)
                 << supply + QStringLiteral("ip addr add 10.77.%1.2/24 dev %2").arg(n).arg(theirs)
                 << supply + QStringLiteral("ip addr add 10.77.%1.3/24 dev %2").arg(n).arg(theirs)
                 << supply + QStringLiteral("ip link set %1 up").arg(theirs);
    }
    // A limited broadcast needs a route, or the send fails with ENETUNREACH.
    commands << QStringLiteral("ip route add default dev dq0a");
    for (const QString &c : commands)
        if (!RunCommand(c, error))
            return false;

    // The links carry traffic once both ends are up.
    QElapsedTimer t;
    t.start();
    for (;;) {
        int running = 0;
        for (const QNetworkInterface &i : QNetworkInterface::allInterfaces())
            if (i.name().startsWith(QLatin1String("dq")) && i.flags().testFlag(QNetworkInterface::IsRunning))
                ++running;
        // The far ends live in the other namespace and are not listed here, so a link counts once.
        if (running == links)
            return true;
        if (t.elapsed() > 5000) {
            error = QStringLiteral("the veth links did not come up");
            return false;
        }
        QThread::msleep(20);
    }
}

bool TestNet::makeForeignNamespace(QString &error)
{
    m_foreignNs = newNamespace(error);
    if (m_foreignNs < 0)
        return false;
    const QString in = QStringLiteral("nsenter --net=%1 ").arg(nsPath(m_foreignNs));
    for (const QString &c : {in + QStringLiteral("ip link add dq9 type veth peer name dq8"),
                             in + QStringLiteral("ip addr add 192.0.2.1/24 dev dq9"),
                             in + QStringLiteral("ip link set dq9 up")})
        if (!RunCommand(c, error))
            return false;
    return true;
}

void TestNet::inSupplyNamespace(const std::function<void()> &fn) const
{
    // The switch affects the calling thread alone, and the descriptor opened here is its way back.
    const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (here < 0 || ::setns(m_supplyNs, CLONE_NEWNET) != 0)
        failLoudly("cannot enter the supplies' namespace");
    fn();
    if (::setns(here, CLONE_NEWNET) != 0)
        failLoudly("cannot return to the test namespace");
    ::close(here);
}

QStringList TestNet::outsideAddresses()
{
    QStringList outside;
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback())
            continue;
        if ((a.toIPv4Address() >> 16) != 0x0A4D)
            outside << a.toString();
    }
    return outside;
}
