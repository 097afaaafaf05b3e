/*
 * Starts simulators for the tests and searches the lines they received for pieces of text.
 * WaitForLine() and NeverSent() both build on IndexOfLine() and keep the event loop running: the
 * first stops at a match, the second waits out its full time and then looks once.
 */
#include "support/wire.h"

#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

std::unique_ptr<psusim::SupplySimulator> StartSimulator(psusim::SimOptions o)
{
    // Port 0 lets the system choose, so tests running side by side do not collide.
    o.port = 0;
    auto sim = std::make_unique<psusim::SupplySimulator>(o);
    if (!sim->start())
        qFatal("simulator did not start");
    return sim;
}

psusim::SimOptions WithoutNoise(psusim::SimOptions o)
{
    o.noise = 0;
    return o;
}

// Plain sockets: the tests that run the program body ask before any
// application object, and so before Qt's sockets can work, exists.
quint16 FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 0;
    // Bound to port 0, the socket gets a free port that getsockname() reads back; closing it frees
    // the port again, so it is not reserved for the caller.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

int IndexOfLine(const QList<psusim::ReceivedLine> &lines, const QString &text, int from)
{
    for (int i = qMax(0, from); i < lines.size(); ++i) {
        if (lines[i].text.contains(text))
            return i;
    }
    return -1;
}

int CountOfLines(const QList<psusim::ReceivedLine> &lines, const QString &text)
{
    int n = 0;
    for (const auto &l : lines)
        n += l.text.contains(text) ? 1 : 0;
    return n;
}

QStringList LineTexts(const QList<psusim::ReceivedLine> &lines, qsizetype from)
{
    QStringList texts;
    for (qsizetype i = qMax(qsizetype(0), from); i < lines.size(); ++i)
        texts << lines[i].text;
    return texts;
}

bool OnlyQueries(const QString &line)
{
    // sour:volt?;outp? passes and outp 1;outp? does not; an empty line or a trailing semicolon
    // leaves an empty part, which fails too.
    for (const QString &part : line.split(QLatin1Char(';')))
        if (!part.trimmed().endsWith(QLatin1Char('?')))
            return false;
    return true;
}

bool WaitForLine(const psusim::SupplySimulator &sim, const QString &text, int timeoutMs, int from)
{
    return QTest::qWaitFor([&] { return IndexOfLine(sim.received(), text, from) >= 0; }, timeoutMs);
}

bool NeverSent(const psusim::SupplySimulator &sim, const QString &text, int from, int waitMs)
{
    QTest::qWait(waitMs);
    return IndexOfLine(sim.received(), text, from) < 0;
}
