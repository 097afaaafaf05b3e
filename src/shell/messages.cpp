/*
 * Delivers numbered messages to handler objects addressed by 64-bit handles. The upper half of a
 * handle is a process id, which decides the path: foreign handles go to the remote poster, local
 * ones are looked up in a mutex-guarded table. PostMessage() queues an event that event() later
 * dispatches, while SendMessage() waits for a local window's handler to run on the main thread.
 * RunOnMainThread() does that hand-over and lets a waiting thread give up.
 */
#include "shell/messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>
#include <unistd.h>

namespace {

const QEvent::Type MessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct MessageEvent : QEvent
{
    MessageEvent(int m, qintptr w, qintptr l) : QEvent(MessageEventType), msg(m), wParam(w), lParam(l) {}
    int msg;
    qintptr wParam;
    qintptr lParam;
};

// Protects the handle registry; held while posting so a window cannot be
// destroyed between the look-up and the post.
QMutex registryMutex;
QHash<WindowHandle, MessageWindow *> registry;
quint32 nextLocalNumber = 1;

RemotePoster remotePoster;
MessageTrace messageTrace;

quint32 ownPid()
{
    static const quint32 pid = static_cast<quint32>(::getpid());
    return pid;
}

// Without an application object there is no event loop to hand work to, so the caller counts as
// the main thread and runs the work in place.
bool onMainThread()
{
    auto *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

// For example, 30064771075 is (7 << 32) | 3, which gives process 7.
quint32 HandleProcess(WindowHandle h)
{
    return static_cast<quint32>(h >> 32);
}

bool IsLocalHandle(WindowHandle h)
{
    return h != 0 && HandleProcess(h) == ownPid();
}

MessageWindow::MessageWindow(MessageHandler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
    QMutexLocker lock(&registryMutex);
    // Numbering starts at 1 because the checks on messages and entries from other processes refuse
    // a handle whose lower half is 0.
    m_handle = (static_cast<WindowHandle>(ownPid()) << 32) | nextLocalNumber++;
    registry.insert(m_handle, this);
}

MessageWindow::~MessageWindow()
{
    QMutexLocker lock(&registryMutex);
    registry.remove(m_handle);
}

void MessageWindow::dispatch(int msg, qintptr wParam, qintptr lParam)
{
    if (messageTrace)
        messageTrace(m_handle, msg, wParam, lParam);
    if (m_handler)
        m_handler(msg, wParam, lParam);
}

bool MessageWindow::event(QEvent *e)
{
    if (e->type() == MessageEventType) {
        auto *m = static_cast<MessageEvent *>(e);
        dispatch(m->msg, m->wParam, m->lParam);
        return true;
    }
    return QObject::event(e);
}

void PostMessage(WindowHandle h, int msg, qintptr wParam, qintptr lParam)
{
    if (h == 0)
        return;
    if (!IsLocalHandle(h)) {
        if (remotePoster)
            remotePoster(h, msg, wParam, lParam);
        return;
    }
    QMutexLocker lock(&registryMutex);
    if (MessageWindow *w = registry.value(h))
        QCoreApplication::postEvent(w, new MessageEvent(msg, wParam, lParam));
}

void SendMessage(WindowHandle h, int msg, qintptr wParam, qintptr lParam)
{
    if (h == 0)
        return;
    if (!IsLocalHandle(h)) {
        // Across processes there is no waiting for the handler; the call becomes a post.
        PostMessage(h, msg, wParam, lParam);
        return;
    }
    RunOnMainThread([=] {
        // The lock is released before the dispatch because a handler may post messages or create
        // windows, which take the same non-recursive mutex.
        MessageWindow *w;
        {
            QMutexLocker lock(&registryMutex);
            w = registry.value(h);
        }
        // On the main thread no window can disappear between look-up and call.
        if (w)
            w->dispatch(msg, wParam, lParam);
    });
}

bool RunOnMainThread(const std::function<void()> &fn, const std::function<bool()> &abandon)
{
    if (onMainThread()) {
        fn();
        return true;
    }

    // Both threads compete to leave Pending and one wins: either the main thread runs fn or the
    // caller cancels it. A false result therefore means fn never runs, and fn may refer to the
    // caller's local variables.
    enum { Pending, Running, Done, Cancelled };
    struct HandOver
    {
        std::function<void()> fn;
        std::atomic<int> state{Pending};
        QSemaphore finished;
    };
    // Shared ownership, because after a cancel the queued call still reads the state when the
    // caller may have returned.
    auto h = std::make_shared<HandOver>();
    h->fn = fn;

    auto *app = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        app,
        [h] {
            int expected = Pending;
            if (!h->state.compare_exchange_strong(expected, Running))
                return;
            h->fn();
            h->state = Done;
            h->finished.release();
        },
        Qt::QueuedConnection);

    // Wait in short slices so a thread asked to stop never hangs on a main
    // thread that no longer runs its event loop.
    while (!h->finished.tryAcquire(1, 20)) {
        const bool giveUp = (abandon && abandon()) || QCoreApplication::closingDown()
                            || QCoreApplication::instance() == nullptr;
        if (giveUp) {
            int expected = Pending;
            if (h->state.compare_exchange_strong(expected, Cancelled))
                return false;
            // Already running on the main thread: it finishes shortly.
        }
    }
    return true;
}

void SetRemotePoster(RemotePoster poster)
{
    remotePoster = std::move(poster);
}

void SetMessageTrace(MessageTrace trace)
{
    messageTrace = std::move(trace);
}
