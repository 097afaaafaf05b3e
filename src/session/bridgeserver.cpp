/*
 * Accepts local TCP clients, cuts their bytes into lines and writes back what the supply answers.
 * Each client is an entry in m_clients under its own id; readFrom submits one line to the hub and
 * sets waiting, and finished clears it, writes the answer and calls readFrom for the next. The
 * hub's signals are queued onto this object's thread, so the client map needs no lock. Clients
 * leave through drop, which alone erases entries.
 */
#include "session/bridgeserver.h"

#include "session/bridgehub.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

QString peerText(const QTcpSocket *socket)
{
    QHostAddress address = socket->peerAddress();
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4)
        address = QHostAddress(ipv4);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QLatin1Char('[') + address.toString() + QLatin1String("]:") + QString::number(socket->peerPort());
    return address.toString() + QLatin1Char(':') + QString::number(socket->peerPort());
}

} // namespace

BridgeServer::BridgeServer(std::shared_ptr<BridgeHub> hub, QObject *parent) : QObject(parent), m_hub(std::move(hub))
{
    connect(m_hub.get(), &BridgeHub::finished, this, &BridgeServer::finished, Qt::QueuedConnection);
    // Whoever was connected spoke to the session that closed the hub; a
    // session that opened it again meanwhile has new clients to come.
    connect(
        m_hub.get(), &BridgeHub::closed, this, [this] { dropAll(QStringLiteral("no supply identified")); },
        Qt::QueuedConnection);
}

BridgeServer::~BridgeServer()
{
    // Dropping the remaining clients still calls log and clientsChanged, so whatever those
    // functions capture must outlive this object.
    Stop();
}

bool BridgeServer::Start(quint16 port)
{
    Stop();
    m_error.clear();
    // Loopback only, whatever else the machine has: the bridge is for local scripts.
    for (const QHostAddress &address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        auto *server = new QTcpServer(this);
        if (!server->listen(address, port)) {
            const bool ipv4 = address.protocol() == QAbstractSocket::IPv4Protocol;
            if (ipv4) {
                m_error = server->serverError() == QAbstractSocket::AddressInUseError
                              ? QStringLiteral("port %1 is taken by another program").arg(port)
                              : server->errorString();
                delete server;
                Stop();
                return false;
            }
            // A machine without IPv6 loopback still serves 127.0.0.1.
            delete server;
            continue;
        }
        server->setMaxPendingConnections(BridgeHub::MaxClients);
        connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
        m_servers << server;
    }
    return true;
}

void BridgeServer::Stop()
{
    dropAll(QStringLiteral("sharing ended"));
    qDeleteAll(m_servers);
    m_servers.clear();
}

bool BridgeServer::IsListening() const
{
    return !m_servers.isEmpty();
}

QStringList BridgeServer::BoundAddresses() const
{
    QStringList list;
    for (const QTcpServer *server : m_servers) {
        const QHostAddress a = server->serverAddress();
        const QString host = a.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + a.toString() + QLatin1Char(']')
                                                                          : a.toString();
        list << host + QLatin1Char(':') + QString::number(server->serverPort());
    }
    return list;
}

void BridgeServer::accept(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        const QString peer = peerText(socket);
        QString refused;
        if (!socket->peerAddress().isLoopback())
            refused = QStringLiteral("not a local client");
        else if (!m_hub->IsOpen())
            refused = QStringLiteral("no supply identified");
        else if (int(m_clients.size()) >= BridgeHub::MaxClients)
            refused = QStringLiteral("%1 clients are connected already").arg(BridgeHub::MaxClients);
        if (!refused.isEmpty()) {
            if (log)
                log(QStringLiteral("Bridge: refused %1: %2").arg(peer, refused));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const quint64 id = ++m_lastId;
        // A pending socket is a child of its QTcpServer; reparenting keeps it from being deleted
        // along with that server.
        socket->setParent(this);
        // Qt stops reading from the connection once this much waits, so a
        // client that sends faster than the supply answers is held back by
        // TCP instead of filling memory.
        socket->setReadBufferSize(MaxLineBytes + 1);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_clients[id] = Client{socket, peer, {}, false};
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        // A line already submitted stays in the hub when its client closes; finished then finds no
        // entry for the id and the answer is discarded.
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { drop(id, QStringLiteral("closed by the client")); });
        if (log)
            log(QStringLiteral("Bridge: %1 connected").arg(peer));
        report();
    }
}

// Passes the client's next whole line on, unless one is still with the
// session thread; reads from the socket only when no whole line is buffered.
void BridgeServer::readFrom(quint64 id)
{
    for (;;) {
        auto it = m_clients.find(id);
        if (it == m_clients.end())
            return;
        // The reference survives changes to other clients, as std::map keeps its elements in
        // place, but not a drop of this id, so the paths that drop return at once.
        Client &c = it->second;
        if (c.waiting)
            return;
        qsizetype end = c.buffer.indexOf('\n');
        if (end < 0 && c.buffer.size() <= MaxLineBytes) {
            // Reads at most one byte past the limit. With 65536 bytes buffered and no line feed,
            // one more byte is read: a line feed completes a line of exactly the limit, anything
            // else makes 65537 and drops the client.
            const QByteArray more = c.socket->read(MaxLineBytes + 1 - c.buffer.size());
            if (more.isEmpty())
                return;
            c.buffer += more;
            end = c.buffer.indexOf('\n');
        }
        if (end < 0) {
            if (c.buffer.size() > MaxLineBytes) {
                drop(id, QStringLiteral("line longer than %1 bytes").arg(MaxLineBytes));
                return;
            }
            continue;
        }
        QByteArray line = c.buffer.left(end);
        c.buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        if (!m_hub->Submit(id, c.peer, line)) {
            drop(id, QStringLiteral("no supply identified"));
            return;
        }
        // Setting this after Submit is no race: even if the session thread is done already, its
        // queued signal is delivered only once control is back in the event loop.
        c.waiting = true;
        return;
    }
}

void BridgeServer::finished(quint64 client, const QByteArray &answer, bool answered)
{
    auto it = m_clients.find(client);
    if (it == m_clients.end())
        return; // the client left meanwhile
    Client &c = it->second;
    c.waiting = false;
    // The answer goes out as it came, with no line feed added; an unanswered line writes nothing
    // but still frees the client for its next one.
    if (answered)
        c.socket->write(answer);
    // Lines that arrived during the wait may sit in the buffer with no further readyRead to come,
    // so reading is resumed here.
    readFrom(client);
}

void BridgeServer::dropAll(const QString &why)
{
    while (!m_clients.empty())
        drop(m_clients.begin()->first, why);
}

void BridgeServer::drop(quint64 id, const QString &why)
{
    auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    QTcpSocket *socket = it->second.socket;
    const QString peer = it->second.peer;
    m_clients.erase(it);
    // The connections are cut first because abort() emits disconnected at once, which would enter
    // drop a second time.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (log)
        log(QStringLiteral("Bridge: %1 disconnected: %2").arg(peer, why));
    report();
}

void BridgeServer::report()
{
    if (clientsChanged)
        clientsChanged(int(m_clients.size()));
}
