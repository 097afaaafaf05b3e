#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

struct DesktopNotice;
class NoticeSender;
class QThread;

// Sends notices to the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Without a session bus
// or a service it sends nothing and says nothing. The bus is reached from a
// thread of its own and never waited for, so a missing or hung bus or service
// costs the program no time.
class DesktopNotifier : public QObject
{
public:
    explicit DesktopNotifier(QObject *parent = nullptr);
    ~DesktopNotifier() override;

    void send(const DesktopNotice &notice);
    // Ends the bus thread, waiting at most boundMs; false when the thread is
    // still held by the bus and was left running. Nothing is sent after it.
    bool stop(int boundMs);
    // Notices handed to the bus so far.
    int sentCount() const { return m_sent->load(); }

private:
    // Shared with the sender, which may outlive this object on a hung bus.
    std::shared_ptr<std::atomic<int>> m_sent;
    QThread *m_thread = nullptr;
    NoticeSender *m_sender = nullptr;
    bool m_stopped = false;
    bool m_threadEnded = false;
};
