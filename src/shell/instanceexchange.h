#pragma once

#include "shell/instancemessage.h"
#include "shell/instanceregistry.h"

#include <QObject>

class QSocketNotifier;

// The route for window messages between running copies of the program: a
// Unix datagram socket per process in the registry folder, no network port.
// Messages to handles of other processes leave through send(); what arrives
// is checked (AcceptInstanceMessage) and posted to the local window it names.
// Main thread only.
class InstanceExchange : public QObject
{
public:
    explicit InstanceExchange(QObject *parent = nullptr);
    ~InstanceExchange() override;

    // Opens the registry in folder and listens there; from then on messages
    // to other processes' handles go through this exchange. False, with the
    // reason, when the folder is unsafe or no socket can be made: then
    // nothing is exchanged and nothing else fails.
    bool open(const QString &folder, QString *error = nullptr);
    bool isOpen() const { return m_fd >= 0; }
    InstanceRegistry &registry() { return m_registry; }

    // The local windows that take messages from other copies.
    void setTargets(WindowHandle instanceWnd, WindowHandle frontPanelWnd);
    // Answers whose left edge fails this check are dropped.
    void setLeftCheck(std::function<bool(qint64 left)> onScreens);

    // Greets, from the highest name down to the lowest, the copy the registry
    // finds under each name (never this process) with IN_HELLO and replyTo.
    // Never waits for an answer; a copy whose queue is full gets at most
    // about 100 ms in all. Returns the number of copies greeted.
    int greet(WindowHandle replyTo);

    // Makes this copy findable under name.
    bool publish(const QString &name, WindowHandle h);

    // Hands one message to the process that owns target, waiting at most
    // waitMs while its queue is full; false when it did not get there.
    bool send(WindowHandle target, int msg, qint64 wParam, qint64 lParam, int waitMs = 100);

    // Messages from other processes that were dropped.
    int dropped() const { return m_dropped; }

    // Checks and delivers what has arrived (the socket notifier calls this).
    void readPending();

private:
    void close();

    InstanceRegistry m_registry;
    InstanceInbox m_inbox;
    int m_fd = -1;
    QByteArray m_socketPath;
    QSocketNotifier *m_notifier = nullptr;
    int m_dropped = 0;
};
