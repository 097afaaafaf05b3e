#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class BridgeHub;
class QTcpServer;
class QTcpSocket;

// The local SCPI bridge: a server on the loopback addresses (127.0.0.1 and
// ::1, never another interface) that speaks the supply's own line protocol,
// so a script connects to the program as it would to the supply. Each
// client's lines go through the hub to the session thread, one at a time: a
// client's socket is not read while its line waits, so a client that sends
// faster than the supply answers is slowed down rather than buffered. Runs on
// the main thread.
class BridgeServer : public QObject
{
    Q_OBJECT
public:
    // A line longer than this closes its client.
    static constexpr qsizetype MaxLineBytes = 64 * 1024;

    BridgeServer(std::shared_ptr<BridgeHub> hub, QObject *parent = nullptr);
    ~BridgeServer() override;

    // Log lines (and the texts of a port that cannot be used).
    std::function<void(const QString &)> log;
    // Called whenever the number of clients changes.
    std::function<void(int clients)> clientsChanged;

    // Listens on the port of both loopback addresses; false, with the reason
    // in Error(), when 127.0.0.1 cannot be had (a taken port above all).
    bool Start(quint16 port);
    void Stop();
    bool IsListening() const;
    QString Error() const { return m_error; }
    // The addresses and ports listened on, as "127.0.0.1:5025".
    QStringList BoundAddresses() const;
    int ClientCount() const { return int(m_clients.size()); }

private:
    struct Client
    {
        QTcpSocket *socket = nullptr;
        QString peer;
        QByteArray buffer; // read, not yet passed on
        bool waiting = false; // a line is with the session thread
    };

    void accept(QTcpServer *server);
    void readFrom(quint64 id);
    void finished(quint64 client, const QByteArray &answer, bool answered);
    void dropAll(const QString &why);
    void drop(quint64 id, const QString &why);
    void report();

    std::shared_ptr<BridgeHub> m_hub;
    QList<QTcpServer *> m_servers;
    std::map<quint64, Client> m_clients;
    quint64 m_lastId = 0;
    QString m_error;
};
