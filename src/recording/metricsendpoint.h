#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QThread>

#include <functional>

class QObject;

// The monitoring endpoint: an HTTP server (Qt HTTP Server) on its own thread
// that answers GET /metrics with what `source` builds, and 404 to anything
// else. Nothing it receives changes anything. A request larger than
// MaxRequestBytes, or one that takes longer than RequestTimeoutMs to arrive,
// has its connection closed; so has a connection idle for IdleTimeoutMs, and
// one beyond MaxConnections.
class MetricsEndpoint
{
public:
    static constexpr int PortSteps = 16;
    static constexpr qint64 MaxRequestBytes = 8 * 1024;
    static constexpr int RequestTimeoutMs = 5000;
    static constexpr int IdleTimeoutMs = 300000;
    static constexpr int MaxConnections = 32;

    // Called on the endpoint's thread for every scrape; it must only copy
    // what it needs under short locks, never wait for the main thread.
    using Source = std::function<QByteArray()>;

    struct Outcome
    {
        bool listening = false;
        quint16 port = 0;
        QString message;  // for the log: where it listens, or why it does not
    };

    explicit MetricsEndpoint(Source source);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint &) = delete;
    MetricsEndpoint &operator=(const MetricsEndpoint &) = delete;

    // Listens on address at the first free port from `port` on (at most
    // PortSteps ports; port 0 takes any free one). Stops a running server first.
    Outcome start(const QHostAddress &address, quint16 port);
    void stop();

    bool listening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QHostAddress address() const { return m_address; }
    // "http://<address>:<port>/metrics"; empty while not listening.
    QString url() const;

private:
    Source m_source;
    QThread m_thread;
    QObject *m_server = nullptr;  // lives on m_thread
    quint16 m_port = 0;
    QHostAddress m_address;
};
