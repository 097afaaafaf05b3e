/*
 * Passes lines from bridge clients to the session thread and hands the outcomes back as signals. A
 * line goes through Submit, Take and Done, stamped on entry with the session then open; each step
 * checks m_session, and zero refuses new lines. The mutex is released before the wake function or
 * a signal runs.
 */
#include "session/bridgehub.h"

namespace {

// A client's line is logged up to this length.
constexpr qsizetype LogChars = 200;

} // namespace

bool IsBridgeQuery(const QByteArray &line)
{
    return line.contains('?');
}

bool MayChangeSetpoints(const QByteArray &line)
{
    // Empty parts do not count: "meas:volt?;" splits into a query and nothing, so the result is
    // false.
    for (const QByteArray &part : line.split(';'))
        if (!part.trimmed().isEmpty() && !part.contains('?'))
            return true;
    return false;
}

QString BridgeLogText(const QString &peer, const QByteArray &line)
{
    QString text = QString::fromUtf8(line.left(LogChars));
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar(0xFFFD);
    }
    if (line.size() > LogChars)
        text += QStringLiteral("... (%1 bytes)").arg(line.size());
    return QLatin1String("BRIDGE ") + peer + QLatin1String("> ") + text;
}

BridgeHub::BridgeHub(QObject *parent) : QObject(parent) {}

bool BridgeHub::Submit(quint64 client, const QString &peer, const QByteArray &line)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_session == 0)
            return false;
        m_lines.push_back({client, peer, line, m_session});
    }
    // Runs after the lock is released, since QMutex is not recursive and a wake function that
    // calls back into the hub would deadlock.
    if (m_wake)
        m_wake();
    return true;
}

bool BridgeHub::IsOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_session != 0;
}

void BridgeHub::Open(quint32 session)
{
    {
        QMutexLocker lock(&m_mutex);
        m_session = session;
        // Take compares only the hub's session, not the line's, so lines left from a session
        // replaced without a Close would otherwise go to the new one.
        m_lines.clear();
    }
}

void BridgeHub::Close(quint32 session)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_session != session)
            return;
        m_session = 0;
        // Nothing waiting is carried out later, by this session or another.
        m_lines.clear();
    }
    emit closed();
}

bool BridgeHub::HasLines(quint32 session) const
{
    QMutexLocker lock(&m_mutex);
    return m_session == session && !m_lines.empty();
}

std::optional<BridgeLine> BridgeHub::Take(quint32 session)
{
    QMutexLocker lock(&m_mutex);
    if (m_session != session || m_lines.empty())
        return std::nullopt;
    BridgeLine line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
}

void BridgeHub::Done(const BridgeLine &line, const QByteArray &answer, bool answered)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_session != line.session)
            return;
    }
    emit finished(line.client, answer, answered);
}
