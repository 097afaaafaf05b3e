/*
 * Drives the endpoint over real loopback TCP connections and judges it by the raw bytes that come
 * back, by whether the connection closes and by how often the source was asked. Most tests start a
 * Fixture on a port the system picks, connect a QTcpSocket, build a request with get() and pass it
 * to exchange(); the last two instead occupy ports first and check the outcome of start().
 * exchange() blocks without running the test thread's event loop, so an answer has to come from an
 * endpoint that does not depend on that loop.
 */
#include "recording/metricsendpoint.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>
#include <memory>
#include <vector>

// The monitoring endpoint's HTTP side with a stand-in source: what is
// answered, what is refused, the limits on requests, and the ports it takes.
class TestMetricsEndpoint : public QObject
{
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void oversizedRequestIsClosed();
    void slowClientIsClosed();
    void keepAliveRequestsAreCountedOneByOne();
    void takenPortIsSteppedPast();
    void takenRangeIsRefusedClearly();
};

namespace {

// The source callback captures this and counts in scrapes, so scrapes stands before endpoint:
// members are destroyed in reverse order, and the counter outlives the endpoint that may still
// call it.
struct Fixture
{
    std::atomic<int> scrapes{0};
    MetricsEndpoint endpoint{[this] {
        ++scrapes;
        return QByteArrayLiteral("# HELP up_total x\n# TYPE up_total counter\nup_total 1\n");
    }};

    // Port 0 lets the system choose a free port, so tests do not collide. A return of 0 means that
    // listening failed, which callers check before connecting.
    quint16 start()
    {
        const MetricsEndpoint::Outcome o = endpoint.start(QHostAddress(QHostAddress::LocalHost), 0);
        return o.listening ? o.port : 0;
    }
};

// Sends `request` and reads until the peer closes or a whole answer with
// its body (Content-Length) is in; empty when the peer closed first.
QByteArray exchange(QTcpSocket &s, const QByteArray &request)
{
    s.write(request);
    QByteArray got;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const int head = got.indexOf("\r\n\r\n");
        if (head >= 0) {
            // Lowering the case keeps every byte offset, so the position found also fits got
            // itself. The 15 is the length of "content-length:". With the blank line found at 100
            // and a length of 53, the answer is whole at 100 + 4 + 53 = 157 bytes.
            const int at = got.toLower().indexOf("content-length:");
            if (at >= 0) {
                const qsizetype length = got.mid(at + 15, got.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                if (got.size() >= head + 4 + length)
                    return got;
            }
        }
        // A closed socket can still hold unread bytes, so the loop ends only once these are used
        // up as well.
        if (s.state() != QAbstractSocket::ConnectedState && s.bytesAvailable() == 0)
            break;
        // Short waits let the loop look at the deadline again even when nothing arrives.
        s.waitForReadyRead(100);
        got += s.readAll();
    }
    // Reached on a close or after ten seconds, with whatever has come in so far, so a cut-off
    // answer is returned as it is.
    return got;
}

QByteArray get(const QByteArray &method, const QByteArray &path, const QByteArray &extraHeaders = {})
{
    // The last line end closes the request head, so each extra header must bring its own "\r\n". A
    // body is appended by the caller, as the POST row does.
    return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// Waits until the peer has closed the connection.
bool closedByPeer(QTcpSocket &s, int ms)
{
    return QTest::qWaitFor(
        [&] {
            // The wait lets the socket notice the close. What is read is thrown away, so an answer
            // must be checked before this call.
            s.waitForReadyRead(20);
            s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        },
        ms);
}

} // namespace

void TestMetricsEndpoint::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("scraped");
    QTest::newRow("GET /metrics") << get("GET", "/metrics") << QByteArray("HTTP/1.1 200") << true;
    QTest::newRow("with a query") << get("GET", "/metrics?name=x") << QByteArray("HTTP/1.1 200") << true;
    QTest::newRow("GET /") << get("GET", "/") << QByteArray("HTTP/1.1 404") << false;
    QTest::newRow("below it") << get("GET", "/metrics/x") << QByteArray("HTTP/1.1 404") << false;
    QTest::newRow("POST") << get("POST", "/metrics", "Content-Length: 3\r\n") + "a=1"
                          << QByteArray("HTTP/1.1 404") << false;
    QTest::newRow("PUT") << get("PUT", "/metrics", "Content-Length: 0\r\n") << QByteArray("HTTP/1.1 404") << false;
    QTest::newRow("DELETE") << get("DELETE", "/metrics") << QByteArray("HTTP/1.1 404") << false;
}

void TestMetricsEndpoint::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(bool, scraped);
    Fixture f;
    const quint16 port = f.start();
    QVERIFY(port != 0);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(s.waitForConnected(5000));
    const QByteArray answer = exchange(s, request);
    QVERIFY2(answer.startsWith(status), answer.constData());
    // The source must be asked only for the metrics path: a refused request that still ran it
    // would fail here.
    QCOMPARE(f.scrapes.load() > 0, scraped);
    if (scraped) {
        QVERIFY(answer.contains("text/plain; version=0.0.4"));
        QVERIFY(answer.endsWith("up_total 1\n"));
    }
}

void TestMetricsEndpoint::oversizedRequestIsClosed()
{
    Fixture f;
    const quint16 port = f.start();
    QVERIFY(port != 0);
    // Just under the limit: answered.
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(5000));
        // The two pads bracket the limit: 7168 bytes plus a short head must pass, 9216 bytes must
        // not.
        const QByteArray pad(7 * 1024, 'a');
        QVERIFY(exchange(s, get("GET", "/metrics", "X-Pad: " + pad + "\r\n")).startsWith("HTTP/1.1 200"));
    }
    // Over it, whole and well-formed: closed without an answer.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(s.waitForConnected(5000));
    const QByteArray pad(9 * 1024, 'a');
    const QByteArray answer = exchange(s, get("GET", "/metrics", "X-Pad: " + pad + "\r\n"));
    QVERIFY2(answer.isEmpty(), answer.left(100).constData());
    QVERIFY(closedByPeer(s, 10000));
    // The one scrape belongs to the first request; the oversized one never reached the source.
    QCOMPARE(f.scrapes.load(), 1);
}

void TestMetricsEndpoint::slowClientIsClosed()
{
    Fixture f;
    const quint16 port = f.start();
    QVERIFY(port != 0);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(s.waitForConnected(5000));
    // The request line stays unfinished, so only the time limit can end this connection.
    s.write("GET /metr");
    s.flush();
    QVERIFY(closedByPeer(s, MetricsEndpoint::RequestTimeoutMs + 10000));
    QCOMPARE(f.scrapes.load(), 0);
}

void TestMetricsEndpoint::keepAliveRequestsAreCountedOneByOne()
{
    Fixture f;
    const quint16 port = f.start();
    QVERIFY(port != 0);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(s.waitForConnected(5000));
    // Many scrapes on one connection, together far over the limit of one request.
    const QByteArray request = get("GET", "/metrics", "User-Agent: " + QByteArray(400, 'u') + "\r\n");
    // Each answer is read whole before the next request goes out. The 40 requests exceed 16,000
    // bytes together, so a limit summed over the connection would break the loop early.
    for (int i = 0; i < 40; ++i)
        QVERIFY2(exchange(s, request).startsWith("HTTP/1.1 200"), qPrintable(QString::number(i)));
    QCOMPARE(f.scrapes.load(), 40);
}

void TestMetricsEndpoint::takenPortIsSteppedPast()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    Fixture f;
    const MetricsEndpoint::Outcome o = f.endpoint.start(QHostAddress(QHostAddress::LocalHost), taken.serverPort());
    QVERIFY2(o.listening, qPrintable(o.message));
    QVERIFY(o.port > taken.serverPort() && o.port < taken.serverPort() + MetricsEndpoint::PortSteps);
    QCOMPARE(o.message, QStringLiteral("Monitoring: live figures at http://127.0.0.1:%1/metrics (port %2 taken)")
                            .arg(o.port)
                            .arg(taken.serverPort()));
    QCOMPARE(f.endpoint.url(), QStringLiteral("http://127.0.0.1:%1/metrics").arg(o.port));
    // A second copy beside it takes the next one.
    Fixture g;
    // The first endpoint is still listening here. With port P taken, it holds P+1 at the lowest,
    // and the second has to go beyond it.
    const MetricsEndpoint::Outcome o2 = g.endpoint.start(QHostAddress(QHostAddress::LocalHost), taken.serverPort());
    QVERIFY(o2.listening);
    QVERIFY(o2.port > o.port);
}

void TestMetricsEndpoint::takenRangeIsRefusedClearly()
{
    // Sixteen ports in a row, all taken.
    std::vector<std::unique_ptr<QTcpServer>> held;
    quint16 first = 0;
    // Other programs may hold a port inside the run, so a broken run is released and a new start
    // tried, up to 50 times.
    for (int attempt = 0; attempt < 50 && held.size() < size_t(MetricsEndpoint::PortSteps); ++attempt) {
        held.clear();
        auto probe = std::make_unique<QTcpServer>();
        QVERIFY(probe->listen(QHostAddress::LocalHost, 0));
        first = probe->serverPort();
        // Keeps first + i within 16 bits: from 65530, the tenth step would wrap round to port 4.
        if (first > 65535 - MetricsEndpoint::PortSteps)
            continue;
        held.push_back(std::move(probe));
        for (int i = 1; i < MetricsEndpoint::PortSteps; ++i) {
            auto s = std::make_unique<QTcpServer>();
            if (!s->listen(QHostAddress::LocalHost, quint16(first + i)))
                break;
            held.push_back(std::move(s));
        }
    }
    // Without a full run the refusal below would prove nothing, so the test stops here.
    QCOMPARE(held.size(), size_t(MetricsEndpoint::PortSteps));
    Fixture f;
    const MetricsEndpoint::Outcome o = f.endpoint.start(QHostAddress(QHostAddress::LocalHost), first);
    QVERIFY(!o.listening);
    QVERIFY(!f.endpoint.listening());
    // The range named is inclusive: sixteen ports from 40000 end at 40015.
    QCOMPARE(o.message, QStringLiteral("Monitoring not offered: ports %1 to %2 on 127.0.0.1 are all taken")
                            .arg(first)
                            .arg(first + MetricsEndpoint::PortSteps - 1));
}

QTEST_GUILESS_MAIN(TestMetricsEndpoint)
#include "tst_metricsendpoint.moc"
