#include "shell/messages.h"
#include "shell/psustate.h"

#include <QCoreApplication>
#include <QSet>
#include <QTest>
#include <QThread>

// A worker that runs one function on its own thread.
class Worker : public QThread
{
public:
    explicit Worker(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void run() override { m_fn(); }

private:
    std::function<void()> m_fn;
};

class TestPsuState : public QObject
{
    Q_OBJECT
private slots:
    void fetchHandsOverOnceThenIdles_data();
    void fetchHandsOverOnceThenIdles();
    void fetchNeedsNoMainThread();
    void secondWriteBeforeFetchWins();
    void requestWriteWakesSession();
    void syncStateCopiesBothWays();
    void restartIsNotUndoneByAnOlderCount();
    void measuredBlocksQueuedForTheFrontPanel();
    void measuredStorageTradedNotAllocated();
    void addLogDropsLoneSemicolonAndJoins();
    void addLogGrowsWhileNoCommWindow();
    void workerSendRunsOnMainThreadAndWaits();
    void workerHandOverGivesUpWhenAbandoned();
    void handlesNameTheirProcess();
};

void TestPsuState::fetchHandsOverOnceThenIdles_data()
{
    QTest::addColumn<bool>("measureOff");
    QTest::addColumn<int>("idle");
    QTest::newRow("measuring") << false << REQ_POLL;
    QTest::newRow("measure off") << true << REQ_IDLE;
}

void TestPsuState::fetchHandsOverOnceThenIdles()
{
    QFETCH(bool, measureOff);
    QFETCH(int, idle);
    PsuState psu;
    psu.MeasureOff = measureOff;
    psu.ReqCode = REQ_QUERY;
    psu.ReqText = QStringLiteral("*idn?");

    FetchedRequest first, second;
    Worker w([&] {
        first = psu.FetchRequest();
        second = psu.FetchRequest();
    });
    w.start();
    QTRY_VERIFY(w.isFinished());
    QCOMPARE(first.code, REQ_QUERY);
    QCOMPARE(first.text, QStringLiteral("*idn?"));
    QCOMPARE(second.code, idle);
    QCOMPARE(psu.ReqText, QStringLiteral("*idn?"));  // the text keeps its value
}

// The session takes a request while the main thread handles nothing (it
// does not pump here, like a main thread busy drawing): an operator's
// request must not wait for the window's drawing. Text and sequencer action
// come with their code.
void TestPsuState::fetchNeedsNoMainThread()
{
    PsuState psu;
    auto fetchWithoutPumping = [&psu] {
        FetchedRequest got{-7, {}};
        Worker w([&] { got = psu.FetchRequest(); });
        w.start();
        if (!w.wait(2000))
            qFatal("the fetch waits for the main thread");
        return got;
    };

    QCOMPARE(fetchWithoutPumping().code, REQ_POLL);
    psu.Request(REQ_SEND_CHECKED, QStringLiteral("sour:volt 12.500"));
    const FetchedRequest sent = fetchWithoutPumping();
    QCOMPARE(sent.code, REQ_SEND_CHECKED);
    QCOMPARE(sent.text, QStringLiteral("sour:volt 12.500"));
    QCOMPARE(fetchWithoutPumping().code, REQ_POLL);

    psu.RequestSequencer(SEQ_RUN);
    const FetchedRequest run = fetchWithoutPumping();
    QCOMPARE(run.code, REQ_SEQUENCER);
    QCOMPARE(run.seqAction, SEQ_RUN);

    // An idle code that MeasureOff has made stale is taken once, then the new one.
    psu.MeasureOff = true;
    QCOMPARE(fetchWithoutPumping().code, REQ_POLL);
    QCOMPARE(int(psu.ReqCode), REQ_IDLE);
    QCOMPARE(fetchWithoutPumping().code, REQ_IDLE);
}

void TestPsuState::secondWriteBeforeFetchWins()
{
    PsuState psu;
    psu.ReqCode = REQ_SEND;
    psu.ReqCode = REQ_QUERY;
    QCOMPARE(psu.FetchRequest().code, REQ_QUERY);
    QCOMPARE(psu.FetchRequest().code, REQ_POLL);
}

// A window's request wakes a session waiting between polls (also when it
// was written before the wait began); the fetch's own reset does not.
void TestPsuState::requestWriteWakesSession()
{
    PsuState psu;
    QVERIFY(!psu.SessionWake.wait(0));
    psu.ReqCode = REQ_SEND;
    QVERIFY(psu.SessionWake.wait(0));
    QVERIFY(!psu.SessionWake.wait(0));
    QCOMPARE(psu.FetchRequest().code, REQ_SEND);
    QVERIFY(!psu.SessionWake.wait(0));

    std::atomic<bool> woken{false};
    Worker w([&] { woken = psu.SessionWake.wait(60000); });
    w.start();
    QThread::msleep(50);
    psu.ReqCode = REQ_QUERY;
    QVERIFY(w.wait(10000));
    QVERIFY(woken);
}

void TestPsuState::syncStateCopiesBothWays()
{
    PsuState psu;
    psu.Work.MeasVolt = NO_READING;
    psu.Work.StatRegA = NO_WORD;
    psu.Work.RunSeconds = 42;
    psu.Control.Counting = true;
    psu.Control.UserOutputs = 5;
    psu.Control.BlinkMask = 4;
    psu.SyncState();
    const LiveBlock live = psu.live();
    QCOMPARE(live.MeasVolt, NO_READING);
    QCOMPARE(live.StatRegA, NO_WORD);
    QCOMPARE(live.RunSeconds, 42);
    QVERIFY(psu.WorkControl.Counting);
    QCOMPARE(psu.WorkControl.BlinkMask, 4);
    QCOMPARE(psu.WorkUserOutputs.load(), 5);
}

void TestPsuState::restartIsNotUndoneByAnOlderCount()
{
    // The session counted on before it took the restart; the front panel
    // has already shown run second 0.
    PsuState psu;
    psu.Work.RunSeconds = 50;
    psu.ResetRunSeconds = true;
    psu.Live.RunSeconds = 0;
    psu.SyncState();
    QCOMPARE(psu.Live.RunSeconds, 0);
    QCOMPARE(psu.Work.RunSeconds, 0);
    QVERIFY(!psu.ResetRunSeconds);
    psu.Work.RunSeconds = 1;
    psu.SyncState();
    QCOMPARE(psu.Live.RunSeconds, 1);
}

// Every poll's block waits for the front panel, oldest first and at most
// MeasuredKept of them; without a front panel none is kept.
void TestPsuState::measuredBlocksQueuedForTheFrontPanel()
{
    PsuState psu;
    QList<LiveBlock> taken;
    psu.Work.MeasVolt = 1;
    psu.SyncState();
    psu.TakeMeasured(taken);
    QCOMPARE(taken.size(), 1); // the published block alone
    psu.FrontPanelWnd = 1;
    for (int n = 1; n <= 3; ++n) {
        psu.Work.MeasVolt = n;
        psu.SyncState();
    }
    QList<double> volts;
    psu.TakeMeasured(taken);
    for (const LiveBlock &b : taken)
        volts << b.MeasVolt;
    QCOMPARE(volts, (QList<double>{1, 2, 3}));
    psu.Work.MeasVolt = 9;
    psu.SyncState();
    psu.Work.MeasVolt = 4;
    {
        QMutexLocker lock(&psu.PsuLock);
        psu.Live = psu.Work;
    }
    psu.TakeMeasured(taken);
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.first().MeasVolt, 9.0);
    psu.TakeMeasured(taken);
    QCOMPARE(taken.size(), 1);
    QCOMPARE(taken.first().MeasVolt, 4.0);

    for (qsizetype n = 0; n < PsuState::MeasuredKept + 5; ++n) {
        psu.Work.MeasVolt = double(n);
        psu.SyncState();
    }
    psu.TakeMeasured(taken);
    QCOMPARE(taken.size(), PsuState::MeasuredKept);
    QCOMPARE(taken.first().MeasVolt, 5.0);
}

// The session appends under PsuLock at every poll, so the queue's storage
// is never allocated there: the front panel's list and the queue trade
// their storage at each take, and dropping the oldest at the cap keeps it.
void TestPsuState::measuredStorageTradedNotAllocated()
{
    PsuState psu;
    psu.FrontPanelWnd = 1;
    QList<LiveBlock> taken;
    psu.TakeMeasured(taken);
    const QSet<const LiveBlock *> storage{psu.Measured.constData(), taken.constData()};
    QCOMPARE(storage.size(), 2);
    for (int round = 1; round <= 4; ++round) {
        for (int n = 0; n < round; ++n)
            psu.SyncState();
        psu.TakeMeasured(taken);
        QCOMPARE(taken.size(), round);
        QVERIFY(psu.Measured.capacity() >= PsuState::MeasuredKept);
        QVERIFY(taken.capacity() >= PsuState::MeasuredKept);
        QCOMPARE((QSet<const LiveBlock *>{psu.Measured.constData(), taken.constData()}), storage);
    }

    const qsizetype capacity = psu.Measured.capacity();
    for (qsizetype n = 0; n < 3 * PsuState::MeasuredKept; ++n) {
        psu.Work.MeasVolt = double(n);
        psu.SyncState();
        if (psu.Measured.capacity() != capacity)
            QFAIL(qPrintable(QStringLiteral("storage grew at poll %1").arg(n)));
    }
    psu.TakeMeasured(taken);
    QCOMPARE(taken.size(), PsuState::MeasuredKept);
    QCOMPARE(taken.first().MeasVolt, double(2 * PsuState::MeasuredKept));
    QCOMPARE(taken.last().MeasVolt, double(3 * PsuState::MeasuredKept - 1));
    QVERIFY(storage.contains(psu.Measured.constData()));
}

void TestPsuState::addLogDropsLoneSemicolonAndJoins()
{
    PsuState psu;
    QStringList delivered;
    MessageWindow comm([&](int msg, qintptr code, qintptr) {
        if (msg == WM_COMMLINK && code == CL_LOG) {
            delivered << psu.LogPending;
            psu.LogPending.clear();
        }
    });
    psu.CommWnd = comm.handle();
    Worker w([&] {
        psu.AddLog(QStringLiteral(";"));
        psu.AddLog(QStringLiteral(""));
        psu.AddLog(QStringLiteral("Running..."));
    });
    w.start();
    QTRY_VERIFY(w.isFinished());
    QCOMPARE(delivered, (QStringList{QString(), QStringLiteral("Running...")}));
}

void TestPsuState::addLogGrowsWhileNoCommWindow()
{
    PsuState psu;
    psu.AddLog(QStringLiteral("one"));
    psu.AddLog(QStringLiteral(";"));
    psu.AddLog(QStringLiteral("two"));
    QCOMPARE(psu.LogPending, QStringLiteral("one\r\ntwo"));
}

void TestPsuState::workerSendRunsOnMainThreadAndWaits()
{
    QThread *handledOn = nullptr;
    bool returnedAfterHandler = false;
    bool handlerDone = false;
    MessageWindow target([&](int, qintptr, qintptr) {
        handledOn = QThread::currentThread();
        QThread::msleep(30);
        handlerDone = true;
    });
    Worker w([&] {
        SendMessage(target.handle(), WM_FRONTPANEL, FP_MEASURED, 0);
        returnedAfterHandler = handlerDone;
    });
    w.start();
    QTRY_VERIFY(w.isFinished());
    QCOMPARE(handledOn, QCoreApplication::instance()->thread());
    QVERIFY(returnedAfterHandler);
}

void TestPsuState::workerHandOverGivesUpWhenAbandoned()
{
    // The main thread does not pump here, like a main thread busy waiting
    // for the worker to finish (a log line while the session ends); the
    // worker must not hang, and the abandoned call must not run late.
    std::atomic<bool> stop{false};
    bool ran = false;
    bool handedOver = true;
    Worker w([&] { handedOver = RunOnMainThread([&] { ran = true; }, [&] { return stop.load(); }); });
    w.start();
    QThread::msleep(50);
    stop = true;
    QVERIFY(w.wait(5000));
    QVERIFY(!handedOver);
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

void TestPsuState::handlesNameTheirProcess()
{
    int received = 0;
    MessageWindow a([&](int, qintptr, qintptr) { ++received; }), b({});
    QVERIFY(a.handle() != b.handle());
    QVERIFY(IsLocalHandle(a.handle()));
    QCOMPARE(HandleProcess(a.handle()), quint32(QCoreApplication::applicationPid()));
    QVERIFY(!IsLocalHandle(0));
    // Another process's window with the same number as ours.
    const WindowHandle foreign = (WindowHandle(HandleProcess(a.handle()) + 1) << 32) | (a.handle() & 0xffffffffu);
    QVERIFY(!IsLocalHandle(foreign));

    // Without a route to other processes it goes nowhere, least of all to ours.
    PostMessage(foreign, WM_INSTANCE, IN_HELLO, 0);
    QCoreApplication::processEvents();
    QCOMPARE(received, 0);

    // With one, it takes that route, and still not the local window.
    QList<WindowHandle> routed;
    SetRemotePoster([&](WindowHandle h, int msg, qintptr w, qintptr) {
        if (msg == WM_INSTANCE && w == IN_HELLO)
            routed << h;
    });
    PostMessage(foreign, WM_INSTANCE, IN_HELLO, 0);
    SendMessage(foreign, WM_INSTANCE, IN_HELLO, 0);
    SetRemotePoster({});
    QCoreApplication::processEvents();
    QCOMPARE(routed, (QList<WindowHandle>{foreign, foreign}));
    QCOMPARE(received, 0);
}

QTEST_GUILESS_MAIN(TestPsuState)
#include "tst_psustate.moc"
