#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

// One line a local script sent through the bridge, tagged with the client it
// came from (ids are never reused) and the session that takes it.
struct BridgeLine
{
    quint64 client = 0;
    QString peer;      // "127.0.0.1:40312", for the log
    QByteArray text;   // without its line feed
    quint32 session = 0;
};

// A line of a client is a query (an answer is read for it) when any of its
// joined commands asks with "?".
bool IsBridgeQuery(const QByteArray &line);

// A line with a part that is no query may have changed the supply's
// set-points ("sour:volt 5", "*rst", "sour:volt 5;meas:volt?").
bool MayChangeSetpoints(const QByteArray &line);

// What the log shows of a client's line: outside text, so control
// characters are replaced and an over-long line is cut.
QString BridgeLogText(const QString &peer, const QByteArray &line);

// The hand-over between the bridge's server (main thread) and the session
// thread, which alone talks to the supply. Lines wait here in arrival order;
// the queue is bounded because the server passes at most one line per client
// at a time. Lines are taken only while an identified session has opened the
// hub, and an answer (or the end of a line without one) is handed back only
// when the session that took the line is still the open one, so nothing of an
// old session reaches a client, and the server drops what belongs to a client
// that left.
class BridgeHub : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxClients = 8;

    explicit BridgeHub(QObject *parent = nullptr);

    // Wakes the session thread when a line arrives; set before any line comes.
    void SetWake(std::function<void()> wake) { m_wake = std::move(wake); }

    // Server side (main thread). False when no session takes lines now.
    bool Submit(quint64 client, const QString &peer, const QByteArray &line);
    bool IsOpen() const;

    // Session side: an identified session opens the hub; it closes it when
    // it ends or loses its link (a close by another session does nothing).
    void Open(quint32 session);
    void Close(quint32 session);
    bool HasLines(quint32 session) const;
    // The next line, if any, for this session.
    std::optional<BridgeLine> Take(quint32 session);
    // The line was carried out; `answer` holds what the supply answered
    // (empty for a line without a query or a query left unanswered).
    void Done(const BridgeLine &line, const QByteArray &answer, bool answered);

signals:
    // Queued to the server's thread.
    void closed();
    void finished(quint64 client, QByteArray answer, bool answered);

private:
    mutable QMutex m_mutex;
    quint32 m_session = 0; // the session that takes lines; 0: none
    std::deque<BridgeLine> m_lines;
    std::function<void()> m_wake;
};
