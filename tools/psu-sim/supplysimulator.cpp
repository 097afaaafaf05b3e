/*
 * Runs a simulated supply behind a TCP server on its own thread and lets the caller's thread steer
 * and inspect it. Received bytes pass through readFrom(), process() and handleLine(), which logs a
 * line, applies the faults set for its number, has the model execute it and hands the answer to
 * send(). SimShared holds what both threads reach, with one mutex for options and model and
 * another for the log. Sockets, timers and the record file belong to SimServer and are worked from
 * the simulator's thread once start() has moved it there, so the public methods pass such work
 * over with invokeMethod().
 */
#include "supplysimulator.h"

#include "discoveryresponder.h"

#include "supplymodel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <deque>
#include <sys/socket.h>
#include <time.h>

namespace psusim {

namespace {

// CLOCK_MONOTONIC is common to the processes of one host, so these stamps can be compared with
// another process's. Nanoseconds are cut off, not rounded: 2 s and 5,000,999 ns give 2,005,000.
qint64 monotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

// State reached from both the caller's thread and the simulator's thread.
struct SimShared {
    explicit SimShared(const SimOptions &opt) : options(opt), model(opt) {}

    QElapsedTimer clock; // started by start(); read-only afterwards

    mutable QMutex stateMutex; // guards options and model
    SimOptions options;
    SupplyModel model;

    mutable QMutex receivedMutex; // guards the received-line log
    QWaitCondition receivedCond;
    QList<ReceivedLine> received;
    qint64 receivedTotal = 0; // lines ever appended, so waiters survive trimming

    // Counts accepted connections and is not lowered when one ends. This and the port are atomic
    // so that the caller's thread can read them without a mutex.
    std::atomic<int> connections{0};
    std::atomic<quint16> port{0};
    QThread thread;
};

// Owns the sockets; lives on SimShared::thread.
class SimServer : public QObject {
public:
    // Runs on the caller's thread, before start() moves the object. The options are copied so that
    // the socket code can read them without taking stateMutex for each line.
    explicit SimServer(SimShared *shared) : m_shared(shared), m_opt(shared->options)
    {
        m_sendTimer.setSingleShot(true);
        m_sendTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_sendTimer, &QTimer::timeout, this, &SimServer::sendDue);
        connect(&m_server, &QTcpServer::newConnection, this, &SimServer::acceptAll);
        m_pauseTimer.setSingleShot(true);
        m_pauseTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_pauseTimer, &QTimer::timeout, this, &SimServer::resumeAfterPause);
    }

    // Must run on the simulator's thread, after the move. applyListening() comes last: with
    // refuseConnections already set, the server first has to obtain a port number before the
    // placeholder can hold it.
    bool listen()
    {
        if (!MayListenOn(m_opt.bindAddress)) {
            qWarning("psu-sim: refusing to listen on non-loopback address %s",
                     qPrintable(m_opt.bindAddress.toString()));
            return false;
        }
        if (!m_server.listen(m_opt.bindAddress, m_opt.port)) {
            qWarning("psu-sim: cannot listen on %s:%u: %s", qPrintable(m_opt.bindAddress.toString()),
                     unsigned(m_opt.port), qPrintable(m_server.errorString()));
            return false;
        }
        m_port = m_server.serverPort();
        m_shared->port = m_port;
        openRecordFile();
        applyListening();
        return true;
    }

    // Must run on the simulator's thread, just before the server is deleted there.
    void shutdown()
    {
        m_server.close();
        delete m_placeholder;
        m_placeholder = nullptr;
        if (m_client) {
            // abort() can emit disconnected(), whose handler clears m_client. The delete below
            // then gets null, and the socket goes with its parent, this server.
            m_client->abort();
            delete m_client;
        }
        m_record.close();
    }

    void applyOptions(const SimOptions &opt)
    {
        const QString oldRecord = m_opt.recordFile;
        m_opt = opt;
        // Reopened only when the name changes, so other option changes leave the open file alone.
        if (opt.recordFile != oldRecord)
            openRecordFile();
        applyListening();
    }

    // The client is looked up when the timer fires, so the data goes to whoever is connected then,
    // or nowhere. It bypasses m_outbox and can overtake answers still waiting there.
    void inject(const QByteArray &data, int delayMs)
    {
        QTimer::singleShot(qMax(0, delayMs), Qt::PreciseTimer, this, [this, data] {
            if (m_client)
                m_client->write(data);
        });
    }

    void dropClient()
    {
        if (m_client)
            m_client->disconnectFromHost();
    }

private:
    // While refusing, a bound but not listening socket keeps the port ours,
    // so connects are refused by the kernel instead of hanging.
    void applyListening()
    {
        // Acts only when the wanted and the actual state differ, so it can be called after any
        // option change. Each branch frees the port before the other socket takes it, and both use
        // m_port, the number really obtained, because the configured port may be 0.
        if (m_opt.refuseConnections && m_server.isListening()) {
            m_server.close();
            m_placeholder = new QTcpSocket(this);
            if (!m_placeholder->bind(m_opt.bindAddress, m_port, QAbstractSocket::ReuseAddressHint))
                qWarning("psu-sim: could not hold port %u while refusing", unsigned(m_port));
        } else if (!m_opt.refuseConnections && !m_server.isListening()) {
            delete m_placeholder;
            m_placeholder = nullptr;
            if (!m_server.listen(m_opt.bindAddress, m_port))
                qWarning("psu-sim: cannot listen again on port %u: %s", unsigned(m_port),
                         qPrintable(m_server.errorString()));
        }
    }

    void openRecordFile()
    {
        m_record.close();
        if (m_opt.recordFile.isEmpty())
            return;
        m_record.setFileName(m_opt.recordFile);
        if (!m_record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            qWarning("psu-sim: cannot write %s", qPrintable(m_opt.recordFile));
    }

    void acceptAll()
    {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            ++m_shared->connections;
            // One client at a time: the newest one wins.
            // abort() emits disconnected(), whose handler forgets and deletes the old one.
            if (QTcpSocket *old = m_client) {
                m_client = nullptr;
                old->abort();
                old->deleteLater();
            }
            m_client = s;
            s->setParent(this);
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Everything from here to the timers belongs to one connection. Line numbers start
            // again at 1, so faults tied to a line strike anew on each connection, and no half
            // line or queued answer of the previous client reaches this one.
            m_pending.clear();
            m_pendingOverflow = false;
            m_linesThisConnection = 0;
            m_held.clear();
            m_stopReading = false;
            m_pauseDone = false;
            m_pauseTimer.stop();
            m_outbox.clear();
            m_sendTimer.stop();
            // The socket is captured so that readFrom() can tell a late signal of a replaced
            // client from one of the current client.
            connect(s, &QTcpSocket::readyRead, this, [this, s] { readFrom(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                if (m_client == s)
                    m_client = nullptr;
                s->deleteLater();
            });
        }
    }

    void readFrom(QTcpSocket *s)
    {
        // During a pause or after stopReading() the bytes stay in the socket. Reading them here
        // would let later lines run before the one in m_held.
        if (s != m_client || m_stopReading || m_pauseTimer.isActive())
            return;
        QByteArray data = s->readAll();
        if (!m_held.isEmpty()) {
            data.prepend(m_held);
            m_held.clear();
        }
        process(data);
    }

    // Cuts the data into lines and runs them in order until one stops the loop. What follows the
    // last line feed waits in m_pending for the next read. The views point into data, so whatever
    // must outlive this call is copied.
    void process(const QByteArray &data)
    {
        QByteArrayView rest(data);
        for (;;) {
            const qsizetype nl = rest.indexOf('\n');
            if (nl < 0)
                break;
            const QByteArrayView line = rest.first(nl);
            const QByteArrayView after = rest.sliced(nl + 1);
            Outcome outcome;
            if (!m_pending.isEmpty() || m_pendingOverflow) {
                appendPending(line);
                const QByteArray whole = m_pending;
                m_pending.clear();
                m_pendingOverflow = false;
                outcome = handleLine(whole);
                // The line is put back whole, with its line feed. m_pending is already empty, so
                // the next attempt finds a complete line and does not report an overflow a second
                // time.
                if (outcome == Outcome::Held)
                    m_held = whole + '\n' + after.toByteArray();
            } else {
                outcome = handleLine(line);
                if (outcome == Outcome::Held)
                    m_held = rest.toByteArray();
            }
            if (outcome != Outcome::Go)
                return;
            rest = after;
        }
        appendPending(rest);
    }

    // Takes the held bytes first, then what arrived during the pause, which keeps the lines in
    // order. If the client left meanwhile there is nothing to do; the next connection clears
    // m_held.
    void resumeAfterPause()
    {
        if (!m_client)
            return;
        QByteArray data = m_held + m_client->readAll();
        m_held.clear();
        process(data);
    }

    // Keeps a line without its line feed bounded, however much arrives.
    void appendPending(QByteArrayView bytes)
    {
        // With a limit of 10 and 8 bytes pending, 5 more bytes leave room for 2: those are kept, 3
        // are dropped and -363 is queued once for this line. The shortened line still runs when
        // its line feed comes.
        const qsizetype room = qMax(0, m_opt.maxLineBytes) - m_pending.size();
        if (bytes.size() <= room) {
            m_pending.append(bytes);
            return;
        }
        m_pending.append(bytes.first(qMax<qsizetype>(0, room)));
        if (!m_pendingOverflow) {
            m_pendingOverflow = true;
            QMutexLocker lock(&m_shared->stateMutex);
            m_shared->model.pushError(-363);
        }
    }

    // Go means the line is done and the next may follow. Closed means the client was given up, so
    // the remaining data is dropped. Held means the line was not carried out and must be kept
    // together with everything after it.
    enum class Outcome { Go, Closed, Held };

    Outcome handleLine(QByteArrayView line)
    {
        const SimFaults &f = m_opt.faults;
        // Counting starts at 1, so a fault whose line is 0 or negative never strikes.
        const int number = ++m_linesThisConnection;
        if (number == f.pauseAtLine && !m_pauseDone) {
            // Nothing is read or carried out meanwhile; the line counts when it runs.
            --m_linesThisConnection;
            m_pauseDone = true;
            m_pauseTimer.start(qMax(0, f.pauseMs));
            return Outcome::Held;
        }
        // No timer ends this one: the line stays held until a new connection resets the state.
        if (number == f.stopReadingAtLine) {
            --m_linesThisConnection;
            stopReading();
            return Outcome::Held;
        }

        if (line.endsWith('\r'))
            line.chop(1);
        // One time serves the log, the model and the due time of the answer, so a delay counts
        // from the moment the line was taken up.
        const qint64 now = m_shared->clock.elapsed();
        // Logged before it is executed, so lines that trigger a reset or close appear in the log
        // too. A caller woken by waitForReceived() may therefore still see a snapshot from before
        // the line took effect.
        record(now, line);

        if (number == f.resetAtLine) {
            resetClient();
            return Outcome::Closed;
        }
        // 0 and 1 both close at the first line. The closing line is logged but not executed.
        if (m_opt.closeAfterLines >= 0 && number >= m_opt.closeAfterLines) {
            QTcpSocket *s = m_client;
            // Cleared before closing, so that nothing more is read from or sent to this socket;
            // its disconnected handler still deletes it.
            m_client = nullptr;
            s->disconnectFromHost();
            return Outcome::Closed;
        }

        bool answered;
        {
            // The caller's thread reaches the same model through operate(), snapshot() and
            // setOptions(). The storm comes after execute() under the same lock, so this line's
            // own answer does not show it yet.
            QMutexLocker lock(&m_shared->stateMutex);
            answered = m_shared->model.execute(line, now, m_answer);
            if (number == f.errorStormAtLine)
                m_shared->model.errorStorm();
        }
        // A lost answer still leaves the line's effect in the model. Lines without an answer end
        // here, so the two answer faults below have no effect on them.
        if (!answered || number == f.loseAnswerAtLine)
            return Outcome::Go;
        if (number == f.closeMidAnswerAtLine) {
            QTcpSocket *s = m_client;
            m_client = nullptr;
            // Half is rounded down: of 11 bytes, 5 are sent. They go straight to the socket, past
            // any delay or queue.
            s->write(m_answer.first(m_answer.size() / 2));
            s->disconnectFromHost(); // sends what was written, then closes
            return Outcome::Closed;
        }
        if (number == f.hugeAnswerAtLine)
            m_answer = QByteArray(1024 * 1024, 'x') + '\n';
        send(m_answer, now);
        return Outcome::Go;
    }

    // A reset instead of an orderly close: linger with a zero time-out.
    void resetClient()
    {
        QTcpSocket *s = m_client;
        m_client = nullptr;
        // On with a time of 0 makes closing discard unsent data and send a reset. It has to be set
        // before abort(), which gives up the descriptor.
        const linger abortive{1, 0};
        ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        s->abort();
        s->deleteLater();
    }

    // Leaves what arrives in the kernel's (shrunken) buffers, so the peer's
    // sends soon block.
    void stopReading()
    {
        m_stopReading = true;
        const int small = 4096;
        ::setsockopt(int(m_client->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // 1 is the smallest real limit, since Qt takes 0 as unlimited and would go on emptying the
        // kernel's buffer.
        m_client->setReadBufferSize(1);
    }

    void record(qint64 ms, QByteArrayView line)
    {
        // Latin-1 maps each byte to one character, so bytes that are not valid text survive in the
        // log.
        const QString text = QString::fromLatin1(line);
        if (m_record.isOpen()) {
            const qint64 stamp = m_opt.recordMonotonicUs ? monotonicUs() : ms;
            m_record.write(QByteArray::number(stamp) + '\t' + line.toByteArray() + '\n');
            // Flushed per line so that another process can follow the file while the simulator
            // runs.
            m_record.flush();
        }
        QMutexLocker lock(&m_shared->receivedMutex);
        m_shared->received.append(ReceivedLine{ms, text});
        ++m_shared->receivedTotal;
        const int keep = qMax(1, m_opt.keepReceived);
        while (m_shared->received.size() > keep)
            m_shared->received.removeFirst();
        m_shared->receivedCond.wakeAll();
    }

    // Writes at once when there is no delay, no splitting and nothing queued; otherwise the answer
    // goes into m_outbox with due times. byteByByte wins over splitAnswers, and an answer of one
    // byte is not divided.
    void send(QByteArray answer, qint64 now)
    {
        if (!m_client)
            return;
        if (m_opt.faults.noFinalLineFeed && answer.endsWith('\n'))
            answer.chop(1);
        const bool bytes = m_opt.faults.byteByByte && answer.size() > 1;
        const bool split = m_opt.splitAnswers && answer.size() > 1 && !bytes;
        if (m_opt.answerDelayMs <= 0 && !split && !bytes && m_outbox.empty()) {
            m_client->write(answer);
            return;
        }
        // Answers stay in order even when the delay changes in between.
        qint64 due = now + qMax(0, m_opt.answerDelayMs);
        // If the last queued piece is due at 100 and the delay is then set to 0, an answer at 40
        // also waits until 100 instead of overtaking.
        if (!m_outbox.empty())
            due = qMax(due, m_outbox.back().due);
        if (bytes) {
            // One byte per millisecond: 5 bytes due from 200 leave at 200 to 204, and the next
            // answer is due at 204 at the earliest.
            for (qsizetype i = 0; i < answer.size(); ++i)
                m_outbox.push_back({due + i, answer.sliced(i, 1)});
        } else if (split) {
            const qsizetype half = answer.size() / 2;
            m_outbox.push_back({due, answer.first(half)});
            m_outbox.push_back({due + qMax(0, m_opt.splitGapMs), answer.sliced(half)});
        } else {
            m_outbox.push_back({due, answer});
        }
        scheduleSend();
    }

    void scheduleSend()
    {
        if (m_outbox.empty())
            return;
        const qint64 wait = m_outbox.front().due - m_shared->clock.elapsed();
        // An overdue piece gives a wait of 0. The upper bound keeps the value within int; should
        // the timer fire before the piece is due, sendDue() sends nothing and arms it again.
        m_sendTimer.start(int(std::clamp<qint64>(wait, 0, 1000000)));
    }

    void sendDue()
    {
        const qint64 now = m_shared->clock.elapsed();
        while (!m_outbox.empty() && m_outbox.front().due <= now) {
            // Without a client the pieces are still removed, so the queue drains instead of
            // keeping answers for nobody.
            if (m_client) {
                m_client->write(m_outbox.front().data);
                // One piece per segment, as a slow supply would send them.
                if (m_opt.faults.byteByByte)
                    m_client->flush();
            }
            m_outbox.pop_front();
        }
        scheduleSend();
    }

    // due is in milliseconds of SimShared::clock, and due times never decrease from front to back
    // of the queue, so only the front needs checking.
    struct Outgoing {
        qint64 due;
        QByteArray data;
    };

    SimShared *m_shared;
    SimOptions m_opt; // this thread's copy, refreshed by applyOptions()
    // The server and both timers are children of this object, so moveToThread() takes them along.
    QTcpServer m_server{this};
    QTcpSocket *m_placeholder = nullptr;
    quint16 m_port = 0;
    // Turns null by itself when the socket is deleted, so a plain test is enough before use.
    QPointer<QTcpSocket> m_client;
    QByteArray m_pending;
    bool m_pendingOverflow = false;
    int m_linesThisConnection = 0;
    QByteArray m_held;          // received, not carried out yet (pause, stopped reading)
    bool m_stopReading = false;
    bool m_pauseDone = false;
    QTimer m_pauseTimer{this};
    QByteArray m_answer;
    std::deque<Outgoing> m_outbox;
    QTimer m_sendTimer{this};
    QFile m_record;
};

namespace {

// Runs fn on the simulator's thread and waits for it.
template <typename Fn>
void onSimThread(SimServer *server, SimShared *shared, Fn fn)
{
    // A blocking queued call to one's own thread would wait for itself forever, hence the direct
    // call.
    if (QThread::currentThread() == &shared->thread)
        fn();
    else
        QMetaObject::invokeMethod(server, fn, Qt::BlockingQueuedConnection);
}

// Simulators running in this process. Their thread delivers events only while
// an application object exists, so those still running when it ends are
// stopped from its destructor, not left with their server undeleted.
QMutex runningMutex;
QList<SupplySimulator *> running;

void stopRunningSimulators()
{
    // Works on a copy, because stop() locks runningMutex itself and would deadlock if it were
    // still held here.
    QList<SupplySimulator *> left;
    {
        QMutexLocker lock(&runningMutex);
        left = running;
    }
    for (SupplySimulator *sim : left)
        sim->stop();
}

} // namespace

SupplySimulator::SupplySimulator(SimOptions opt) : m_shared(std::make_unique<SimShared>(opt))
{
    m_shared->thread.setObjectName(QStringLiteral("psu-sim"));
}

// The thread must have ended before SimShared, which owns it, is destroyed.
SupplySimulator::~SupplySimulator()
{
    stop();
}

// Does nothing when already running. The clock starts before the thread, which only reads it.
// After a stop, a new start counts milliseconds from 0 again and takes the options stored by then,
// while the log and the connection count carry on.
bool SupplySimulator::start()
{
    if (m_server)
        return true;
    m_shared->clock.start();
    m_shared->thread.start();
    m_server = new SimServer(m_shared.get());
    m_server->moveToThread(&m_shared->thread);
    bool ok = false;
    SimServer *server = m_server;
    QMetaObject::invokeMethod(server, [server] { return server->listen(); }, Qt::BlockingQueuedConnection, &ok);
    // m_server is already set, so stop() can end the thread and delete the server just as after a
    // normal run.
    if (!ok) {
        stop();
        return false;
    }
    {
        QMutexLocker lock(&runningMutex);
        running.append(this);
    }
    if (QCoreApplication::instance())
        qAddPostRoutine(stopRunningSimulators);
    return true;
}

void SupplySimulator::stop()
{
    if (!m_server)
        return;
    {
        QMutexLocker lock(&runningMutex);
        running.removeOne(this);
    }
    SimServer *server = m_server;
    // Sockets and timers have to be closed and deleted on the thread they live on, while its event
    // loop still runs; only then may the thread quit. SimShared remains, so the log and options
    // can still be read afterwards.
    onSimThread(server, m_shared.get(), [server] {
        server->shutdown();
        delete server;
    });
    m_server = nullptr;
    m_shared->thread.quit();
    m_shared->thread.wait();
}

bool SupplySimulator::isRunning() const
{
    return m_server != nullptr;
}

quint16 SupplySimulator::port() const
{
    return m_shared->port;
}

QList<ReceivedLine> SupplySimulator::received() const
{
    QMutexLocker lock(&m_shared->receivedMutex);
    return m_shared->received;
}

// receivedTotal is left alone, so a waiter's absolute line numbers stay valid.
void SupplySimulator::clearReceived()
{
    QMutexLocker lock(&m_shared->receivedMutex);
    m_shared->received.clear();
}

// Lines already in the log count as well, so a match that came before the call is found at once.
// With a time-out of 0 or less the log is searched once without waiting.
bool SupplySimulator::waitForReceived(const QString &substring, int timeoutMs)
{
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    QMutexLocker lock(&m_shared->receivedMutex);
    qint64 next = 0; // absolute number of the next line to look at
    for (;;) {
        const QList<ReceivedLine> &lines = m_shared->received;
        const qint64 first = m_shared->receivedTotal - lines.size();
        for (qint64 i = qMax(next, first); i < m_shared->receivedTotal; ++i)
            if (lines.at(qsizetype(i - first)).text.contains(substring))
                return true;
        next = m_shared->receivedTotal;
        if (deadline.hasExpired() || !m_shared->receivedCond.wait(&m_shared->receivedMutex, deadline))
            return false;
    }
}

int SupplySimulator::connectionCount() const
{
    return m_shared->connections;
}

// When the simulator is stopped, only the shared copy and the model change; the next start()
// builds its server from that copy.
void SupplySimulator::setOptions(const SimOptions &opt)
{
    {
        QMutexLocker lock(&m_shared->stateMutex);
        m_shared->options = opt;
        m_shared->model.setOptions(opt);
    }
    // stateMutex is released by now. The simulator's thread takes it in handleLine(), so holding
    // it during this blocking call could leave both threads waiting for each other.
    if (m_server) {
        SimServer *server = m_server;
        onSimThread(server, m_shared.get(), [server, opt] { server->applyOptions(opt); });
    }
}

SimOptions SupplySimulator::options() const
{
    QMutexLocker lock(&m_shared->stateMutex);
    return m_shared->options;
}

// Returns without waiting, and the text is copied into the call, so it need not outlive it. The
// delay starts when the simulator's thread takes the call up.
void SupplySimulator::injectLateAnswer(const QString &text, int delayMs)
{
    if (!m_server)
        return;
    SimServer *server = m_server;
    const QByteArray data = text.toLatin1() + '\n';
    QMetaObject::invokeMethod(server, [server, data, delayMs] { server->inject(data, delayMs); }, Qt::QueuedConnection);
}

void SupplySimulator::dropConnection()
{
    if (!m_server)
        return;
    SimServer *server = m_server;
    onSimThread(server, m_shared.get(), [server] { server->dropClient(); });
}

// Runs the line directly in the model on the caller's thread: it is not logged, not counted and
// meets no faults, and its answer is dropped. Before the first start() the time is 0.
void SupplySimulator::operate(const QString &line)
{
    QMutexLocker lock(&m_shared->stateMutex);
    QByteArray ignored;
    m_shared->model.execute(line.toLatin1(), m_shared->clock.isValid() ? m_shared->clock.elapsed() : 0, ignored);
}

// Adds one fault to those already in faults, so several texts can be parsed in turn. On failure
// faults is unchanged, and error, which may be null, gets the reason.
bool ParseFault(const QString &text, SimFaults &faults, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString name = text.section(QLatin1Char('@'), 0, 0).trimmed();
    const bool hasLine = text.contains(QLatin1Char('@'));
    if (name == QLatin1String("no-final-lf") || name == QLatin1String("byte-by-byte")) {
        if (hasLine)
            return fail(QStringLiteral("%1 takes no line number").arg(name));
        (name == QLatin1String("byte-by-byte") ? faults.byteByByte : faults.noFinalLineFeed) = true;
        return true;
    }
    // Maps each word to the field that takes its line number, so the loop below checks the form of
    // all of them alike.
    const std::pair<const char *, int SimFaults::*> atLine[] = {
        {"reset", &SimFaults::resetAtLine},
        {"close-mid-answer", &SimFaults::closeMidAnswerAtLine},
        {"huge-answer", &SimFaults::hugeAnswerAtLine},
        {"lose-answer", &SimFaults::loseAnswerAtLine},
        {"error-storm", &SimFaults::errorStormAtLine},
        {"stop-reading", &SimFaults::stopReadingAtLine},
        {"pause", &SimFaults::pauseAtLine},
    };
    for (const auto &[word, member] : atLine) {
        if (name != QLatin1String(word))
            continue;
        if (!hasLine)
            return fail(QStringLiteral("%1 wants a line number: %1@N").arg(name));
        const QString where = text.section(QLatin1Char('@'), 1);
        bool ok = false;
        const int line = where.section(QLatin1Char(':'), 0, 0).toInt(&ok);
        if (!ok || line < 1)
            return fail(QStringLiteral("%1 wants a line number of 1 or more").arg(name));
        if (where.contains(QLatin1Char(':'))) {
            const int ms = where.section(QLatin1Char(':'), 1).toInt(&ok);
            if (member != &SimFaults::pauseAtLine || !ok || ms < 0)
                return fail(QStringLiteral("only pause takes a time: pause@N:MS"));
            faults.pauseMs = ms;
        }
        faults.*member = line;
        return true;
    }
    return fail(QStringLiteral("unknown fault %1").arg(name));
}

SupplySimulator::Snapshot SupplySimulator::snapshot() const
{
    QMutexLocker lock(&m_shared->stateMutex);
    // The model's snapshot() is not const, since it may first have to catch up with time that has
    // passed, so it needs the same lock as execute().
    return m_shared->model.snapshot(m_shared->clock.isValid() ? m_shared->clock.elapsed() : 0);
}

} // namespace psusim
