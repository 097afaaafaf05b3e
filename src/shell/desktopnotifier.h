#pragma once

#include <QObject>
#include <QString>

struct DesktopNotice;

// Sends notices to the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Without a session bus
// or a service it sends nothing and says nothing; it never waits for an
// answer, so a missing or hung service costs the program no time.
class DesktopNotifier : public QObject
{
public:
    explicit DesktopNotifier(QObject *parent = nullptr);
    ~DesktopNotifier() override;

    void send(const DesktopNotice &notice);
    // Notices handed to the bus so far.
    int sentCount() const { return m_sent; }

private:
    bool connectBus();

    QString m_connection;
    bool m_tried = false;
    bool m_connected = false;
    int m_sent = 0;
};
