/*
 * Serves the figures over HTTP from a thread of its own. start() builds the server, moves it to
 * that thread and blocks until a port is bound or the search has failed. From then on
 * GuardedTcpServer accepts a connection, puts a ConnectionGuard on it and passes it to
 * MetricsHttpServer, which calls the source and writes the bytes it returns. stop() has the server
 * deleted on its own thread and joins that thread. m_server, m_port and m_address are used without
 * a lock, so start(), stop() and the getters belong on one calling thread.
 */
#include "recording/metricsendpoint.h"

#include "recording/metricsexposition.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Watches one connection for the limits the HTTP server does not keep: the
// size of a request and the time it takes to arrive. Its first readyRead
// slot runs before the server's, its second after it, so the bytes a
// request brought are counted whether the server reads them at once or not.
class ConnectionGuard : public QObject
{
public:
    explicit ConnectionGuard(QTcpSocket *socket) : QObject(socket), m_socket(socket)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { close(); });
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::arrived);
        connect(socket, &QTcpSocket::bytesWritten, this, &ConnectionGuard::answered);
        // The guard is a child of the socket, so this deferred deletion takes the guard and its
        // timer along.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_timer.start(MetricsEndpoint::IdleTimeoutMs);
    }

private:
    void arrived()
    {
        if (!m_afterConnected) {
            // Connected now, behind the server's own slot.
            m_afterConnected = true;
            connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_leftBuffered = m_socket->bytesAvailable(); });
        }
        // Counts only what is new since the server last read: with 3000 bytes left in the buffer
        // and 5000 there now, 2000 have arrived.
        const qint64 fresh = m_socket->bytesAvailable() - m_leftBuffered;
        // Started by the first bytes of a request only; later ones do not restart it, so a request
        // sent in small pieces gets no extra time.
        if (m_requestBytes == 0 && fresh > 0)
            m_timer.start(MetricsEndpoint::RequestTimeoutMs);
        m_requestBytes += qMax<qint64>(0, fresh);
        if (m_requestBytes > MetricsEndpoint::MaxRequestBytes)
            close();
    }

    void answered()
    {
        m_requestBytes = 0;
        m_timer.start(MetricsEndpoint::IdleTimeoutMs);
    }

    // Called by the timer or from within arrived(). In the second case the server's readyRead slot
    // is still due in the same emission, and the disconnect keeps it from running on the oversized
    // request. abort() then raises disconnected, which deletes the socket.
    void close()
    {
        // Nothing of this connection is handled any more.
        disconnect(m_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        m_timer.stop();
        m_socket->abort();
    }

    QTcpSocket *m_socket;
    QTimer m_timer;
    qint64 m_requestBytes = 0;
    qint64 m_leftBuffered = 0;
    bool m_afterConnected = false;
};

class GuardedTcpServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The new socket is already a child and counts itself: with 32 others the size is 33, and
        // it is refused. A closed socket counts until its deferred deletion has run.
        if (findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly).size() > MetricsEndpoint::MaxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // Must come before addPendingConnection(), so that the guard's readyRead slot is connected
        // ahead of the server's.
        new ConnectionGuard(socket);
        addPendingConnection(socket);
    }
};

class MetricsHttpServer : public QAbstractHttpServer
{
public:
    explicit MetricsHttpServer(MetricsEndpoint::Source source) : m_source(std::move(source)) {}

protected:
    // Returning false hands the request to missingHandler(). Only the path is compared, so a query
    // after /metrics makes no difference.
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        if (request.method() != QHttpServerRequest::Method::Get || request.url().path() != QLatin1String("/metrics"))
            return false;
        makeResponder(request, socket).write(m_source(), MetricsContentType());
        return true;
    }

    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        makeResponder(request, socket)
            .write(QByteArrayLiteral("Not found: only GET /metrics is offered.\n"), QByteArrayLiteral("text/plain"),
                   QHttpServerResponder::StatusCode::NotFound);
    }

private:
    MetricsEndpoint::Source m_source;
};

} // namespace

MetricsEndpoint::MetricsEndpoint(Source source) : m_source(std::move(source))
{
    m_thread.setObjectName(QStringLiteral("metrics"));
}

MetricsEndpoint::~MetricsEndpoint()
{
    // The thread must have ended before m_thread is destroyed; destroying a running QThread aborts
    // the program.
    stop();
}

QString MetricsEndpoint::url() const
{
    if (!listening())
        return {};
    const QString host = m_address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + m_address.toString() + QLatin1Char(']')
                             : m_address.toString();
    return QStringLiteral("http://%1:%2/metrics").arg(host).arg(m_port);
}

MetricsEndpoint::Outcome MetricsEndpoint::start(const QHostAddress &address, quint16 port)
{
    stop();
    m_thread.start();
    auto *server = new MetricsHttpServer(m_source);
    server->moveToThread(&m_thread);
    Outcome outcome;
    const QString where = address.toString();
    // The server and its sockets belong to the endpoint's thread, so the
    // listening socket is made there too; the main thread waits only for that.
    QMetaObject::invokeMethod(
        server,
        [&] {
            QString error;
            const int steps = port == 0 ? 1 : PortSteps;
            // Port 9000 tries 9000 to 9015; port 65530 stops at 65535 after six tries. Only a port
            // in use leads on to the next one, any other error ends the search.
            for (int i = 0; i < steps && int(port) + i <= 65535; ++i) {
                auto *tcp = new GuardedTcpServer(server);
                if (tcp->listen(address, quint16(port + i))) {
                    server->bind(tcp);
                    outcome.listening = true;
                    outcome.port = tcp->serverPort();
                    return;
                }
                const bool taken = tcp->serverError() == QAbstractSocket::AddressInUseError;
                error = tcp->errorString();
                delete tcp;
                if (!taken) {
                    outcome.message = QStringLiteral("Monitoring not offered: %1 port %2: %3").arg(where).arg(port + i).arg(error);
                    return;
                }
            }
            const int last = qMin(65535, int(port) + steps - 1);
            outcome.message = last == port
                                  ? QStringLiteral("Monitoring not offered: port %1 on %2 is taken").arg(port).arg(where)
                                  : QStringLiteral("Monitoring not offered: ports %1 to %2 on %3 are all taken")
                                        .arg(port)
                                        .arg(last)
                                        .arg(where);
        },
        Qt::BlockingQueuedConnection);
    // Set before the outcome is checked, because the stop() on failure needs it to delete the
    // server.
    m_server = server;
    if (!outcome.listening) {
        stop();
        return outcome;
    }
    // listening() tests m_port, and url() is empty without it, so port and address are stored
    // before the message is made.
    m_port = outcome.port;
    m_address = address;
    outcome.message = QStringLiteral("Monitoring: live figures at %1").arg(url());
    if (port != 0 && outcome.port != port)
        outcome.message += QStringLiteral(" (port %1 taken)").arg(port);
    return outcome;
}

// The deletion is posted before quit(), and wait() returns once the thread has carried it out. A
// source call still running is waited for, so one that waits for the caller would deadlock here.
// Harmless when nothing was started.
void MetricsEndpoint::stop()
{
    if (m_server) {
        // Deleted on its own thread, with its sockets, as that thread ends.
        m_server->deleteLater();
        m_server = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
    m_port = 0;
}
