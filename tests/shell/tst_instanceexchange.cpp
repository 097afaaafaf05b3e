/*
 * Tests the pieces a running copy uses to find, greet and answer other copies, from message bytes
 * and placement arithmetic up to real sockets. Codec, acceptance and placement are checked as
 * plain calls with invented ids. The registry and exchange tests work in a private temporary
 * folder that init() makes and cleanup() removes. There, FakePeer stands in for another copy by
 * binding a socket and writing an entry, and sendFromChild() forks so that messages arrive with
 * foreign credentials. Received messages pass through the event loop, so the last test has to let
 * it run before it looks at the results.
 */
#include "shell/instanceexchange.h"
#include "shell/instancemessage.h"
#include "shell/instanceregistry.h"
#include "shell/messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Process ids above the kernel's highest possible one: never a real process.
constexpr quint32 FakePid = 4200001;

WindowHandle handleOf(quint32 pid, quint32 number)
{
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
    // handleOf(100, 5) gives 100 * 4294967296 + 5 = 429496729605.
    return (WindowHandle(pid) << 32) | number;
}

// Builds a handle that names this process; no window with that number needs to exist.
WindowHandle ownHandle(quint32 number)
{
    return handleOf(quint32(::getpid()), number);
}

sockaddr_un addressOf(const QByteArray &path)
{
    // The braces zero sun_path, so the copied path ends in a null byte. The path must be shorter
    // than sun_path, as nothing here checks its length.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return addr;
}

// A copy that is not a process: a socket bound where a copy with that process
// id would listen, and its entry. It never reads unless asked.
struct FakePeer
{
    // The socket is bound before the entry is written, so whoever finds the entry finds a listener
    // behind it.
    FakePeer(InstanceRegistry &registry, quint32 pid, const QString &name = InstanceCaption(1))
        : pid(pid)
    {
        path = registry.socketPath(pid);
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = addressOf(path);
        ::unlink(path.constData());
        // bind() fails if the socket file already exists, hence the unlink() before it. The result
        // is kept for the test to check.
        bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
        // The low half 7 is the window number tests expect back, as in handleOf(FakePid + 1, 7).
        writeEntry(registry, name, pid, handleOf(pid, 7));
    }
    // Removes the socket but leaves the entry, which goes with the temporary folder in cleanup().
    ~FakePeer()
    {
        ::close(fd);
        ::unlink(path.constData());
    }

    // Writes a file named name.pid holding the handle in decimal. It is static, and takes pid and
    // handle separately, so a test can write an entry without a listener or one whose two process
    // ids disagree.
    static void writeEntry(InstanceRegistry &registry, const QString &name, quint32 pid, WindowHandle h)
    {
        QFile f(registry.folder() + QLatin1Char('/') + name + QLatin1Char('.') + QString::number(pid));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray::number(h) + '\n');
    }

    // Empties the queue without blocking and returns what decodes; other datagrams are discarded,
    // so a second call returns just what came since.
    QList<InstanceMessage> received()
    {
        QList<InstanceMessage> out;
        char data[64];
        ssize_t n;
        // An empty datagram makes recv() return 0, so the loop goes on at 0 and stops at -1, when
        // the queue is empty.
        while ((n = ::recv(fd, data, sizeof data, MSG_DONTWAIT)) >= 0)
            if (auto m = DecodeInstanceMessage(QByteArrayView(data, n)))
                out << *m;
        return out;
    }

    // Fills the socket's queue, as a copy that stopped reading would.
    void fillQueue()
    {
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = addressOf(path);
        ::connect(sender, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
        const QByteArray filler(InstanceMessageSize, 'x');
        // The socket is non-blocking: once the peer's queue is full, send() returns -1 and ends
        // the loop. A blocking socket would hang here, since nobody reads.
        while (::send(sender, filler.constData(), size_t(filler.size()), 0) > 0) {
        }
        ::close(sender);
    }

    quint32 pid;
    QByteArray path;
    int fd = -1;
    bool bound = false;
};

// Builds the same name.pid path as FakePeer::writeEntry(); the two must stay in step.
bool entryExists(InstanceRegistry &registry, const QString &name, quint32 pid)
{
    return QFile::exists(registry.folder() + QLatin1Char('/') + name + QLatin1Char('.') + QString::number(pid));
}

// Sends bytes to path from a child process, so they carry another sender's
// credentials. The child only makes system calls before it ends.
void sendFromChild(const QByteArray &path, QByteArray bytes, bool putChildPidInLParam)
{
    const sockaddr_un addr = addressOf(path);
    const pid_t child = ::fork();
    // The child leaves through _exit(), so the exit handlers and buffered output it inherited from
    // the test program are not run or written a second time.
    if (child == 0) {
        if (putChildPidInLParam) {
            // lParam is a handle of the sender: its process id in the high half.
            const quint32 pid = quint32(::getpid());
            // Bytes 28 to 31 are the high half of lParam, lowest byte first: process id 0x1234 is
            // stored as 34 12 00 00.
            for (int i = 0; i < 4; ++i)
                bytes.data()[28 + i] = char((pid >> (8 * i)) & 0xff);
        }
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        ::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<const sockaddr *>(&addr),
                 sizeof addr);
        ::_exit(0);
    }
    // Waiting reaps the child and means its send is over before the next call starts, so messages
    // from successive calls arrive in order.
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

// Lets InstanceMessage be a test data column, as acceptance_data() and QFETCH need.
Q_DECLARE_METATYPE(InstanceMessage)

class TestInstanceExchange : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void captions();
    void codecRoundTripAndRejects();
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name once per
    // row.
    void acceptance_data();
    void acceptance();
    void placement();

    void refusesFoldersOthersCanWrite_data();
    void refusesFoldersOthersCanWrite();
    void sessionKeyIsAFileName();
    void findReturnsNewestLiveEntryAndRemovesStale();
    void greetingSkipsDeadAndNeverWaitsLong();
    void receivedMessagesAreCheckedBeforeDelivery();

private:
    // Owned from init() to cleanup(), so each test function and data row starts with a fresh
    // directory.
    QTemporaryDir *m_dir = nullptr;
    QString m_folder;
};

void TestInstanceExchange::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // The registry refuses a folder whose parent others can write to, so the parent is set to 0700
    // explicitly.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Just the path is set. The folder is left uncreated, because the "created" row expects open()
    // to make it.
    m_folder = m_dir->path() + QStringLiteral("/qvpsuctl-test");
}

// Qt Test calls this after a failed test too. Deleting the QTemporaryDir removes the folder with
// its entries and sockets.
void TestInstanceExchange::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

void TestInstanceExchange::captions()
{
    QCOMPARE(InstanceCaption(1), QStringLiteral("QuilvoDigPSU_msgw_001"));
    QCOMPARE(InstanceCaption(20), QStringLiteral("QuilvoDigPSU_msgw_020"));
    QCOMPARE(QString::fromLatin1(InstanceTmpCaption), QStringLiteral("QuilvoDigPSU_msgw_tmp"));
}

void TestInstanceExchange::codecRoundTripAndRejects()
{
    const InstanceMessage m{ownHandle(3), WM_INSTANCE, IN_HELLO, qint64(handleOf(77, 1))};
    const QByteArray bytes = EncodeInstanceMessage(m);
    QCOMPARE(bytes.size(), InstanceMessageSize);
    QVERIFY(DecodeInstanceMessage(bytes) == m);
    // A negative lParam shows that the sign survives the byte encoding.
    const InstanceMessage negative{1, WM_FRONTPANEL, FP_INSTANCE_REPLY, -1200};
    QVERIFY(DecodeInstanceMessage(EncodeInstanceMessage(negative)) == negative);

    QByteArray wrongMagic = bytes;
    wrongMagic[0] = 'X';
    // Covers empty, cut short, one byte too long, wrong first byte and far too long: the length
    // must match exactly.
    for (const QByteArray &bad : {QByteArray(), bytes.left(31), bytes + 'x', wrongMagic, QByteArray(4096, 'Q')})
        QVERIFY(!DecodeInstanceMessage(bad));
}

void TestInstanceExchange::acceptance_data()
{
    // These ids must agree with the inbox that acceptance() fills in: own process 100, greeted
    // peer 200, user 1000, windows 5 and 1. Each refused row departs from an accepted one in a
    // single respect where it can, so a failure points at one check.
    const quint32 me = 100, peer = 200, uid = 1000;
    const WindowHandle inst = handleOf(me, 5), front = handleOf(me, 1);
    const qint64 peerPanel = qint64(handleOf(peer, 1));
    QTest::addColumn<InstanceMessage>("m");
    QTest::addColumn<quint32>("senderPid");
    QTest::addColumn<quint32>("senderUid");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("hello") << InstanceMessage{inst, WM_INSTANCE, IN_HELLO, peerPanel} << peer << uid << true;
    QTest::newRow("hello from another user")
        << InstanceMessage{inst, WM_INSTANCE, IN_HELLO, peerPanel} << peer << uid + 1 << false;
    // The handle names process 300 while the sender is 200; a hello may ask for an answer to the
    // sender's own window and no other.
    QTest::newRow("hello naming a third process")
        << InstanceMessage{inst, WM_INSTANCE, IN_HELLO, qint64(handleOf(300, 1))} << peer << uid << false;
    QTest::newRow("hello naming no window")
        << InstanceMessage{inst, WM_INSTANCE, IN_HELLO, qint64(handleOf(peer, 0))} << peer << uid << false;
    QTest::newRow("hello to the front panel")
        << InstanceMessage{front, WM_INSTANCE, IN_HELLO, peerPanel} << peer << uid << false;
    QTest::newRow("hello from this process")
        << InstanceMessage{inst, WM_INSTANCE, IN_HELLO, qint64(front)} << me << uid << false;
    QTest::newRow("other instance code")
        << InstanceMessage{inst, WM_INSTANCE, 1, peerPanel} << peer << uid << false;
    QTest::newRow("reply") << InstanceMessage{front, WM_FRONTPANEL, FP_INSTANCE_REPLY, 539} << peer << uid << true;
    QTest::newRow("reply at the screens' left end")
        << InstanceMessage{front, WM_FRONTPANEL, FP_INSTANCE_REPLY, 0} << peer << uid << true;
    QTest::newRow("reply from a copy not greeted")
        << InstanceMessage{front, WM_FRONTPANEL, FP_INSTANCE_REPLY, 539} << quint32(201) << uid << false;
    QTest::newRow("reply left of the screens")
        << InstanceMessage{front, WM_FRONTPANEL, FP_INSTANCE_REPLY, -1} << peer << uid << false;
    QTest::newRow("reply right of the screens")
        << InstanceMessage{front, WM_FRONTPANEL, FP_INSTANCE_REPLY, 3000} << peer << uid << false;
    // Cut to 32 bits this value would be 20, a valid left edge, so the range check has to see all
    // 64 bits.
    QTest::newRow("reply beyond 32 bits")
        << InstanceMessage{front, WM_FRONTPANEL, FP_INSTANCE_REPLY, (qint64(1) << 32) + 20} << peer << uid << false;
    QTest::newRow("reply to the instance window")
        << InstanceMessage{inst, WM_FRONTPANEL, FP_INSTANCE_REPLY, 539} << peer << uid << false;
    QTest::newRow("other front panel code")
        << InstanceMessage{front, WM_FRONTPANEL, FP_STARTUP, 0} << peer << uid << false;
    QTest::newRow("a connect request") << InstanceMessage{front, WM_COMMLINK, CL_CONNECT, 0} << peer << uid << false;
}

void TestInstanceExchange::acceptance()
{
    QFETCH(InstanceMessage, m);
    QFETCH(quint32, senderPid);
    QFETCH(quint32, senderUid);
    QFETCH(bool, accepted);
    InstanceInbox inbox;
    inbox.ownPid = 100;
    inbox.ownUid = 1000;
    inbox.instanceWnd = handleOf(100, 5);
    inbox.frontPanelWnd = handleOf(100, 1);
    inbox.greeted = {200};
    // Stands for screens covering 0 to 2559, both ends included, which makes 3000 and -1 fall
    // outside.
    inbox.leftOnScreens = [](qint64 left) { return left >= 0 && left <= 2559; };
    QCOMPARE(AcceptInstanceMessage(m, senderPid, senderUid, inbox), accepted);
}

void TestInstanceExchange::placement()
{
    // The running copy greeted first goes to 20, 1; one that had an answer
    // itself keeps its left edge; one placed by the command line stays.
    QCOMPARE(PlaceOnHello(false, 0, {300, 400}).value_or(QPoint()), QPoint(20, 1));
    // A missing move turns into QPoint(0, 0) here. Expected points all have y = 1, so it cannot
    // pass for a real move.
    QCOMPARE(PlaceOnHello(false, 20, {539, 400}).value_or(QPoint()), QPoint(539, 1));
    QVERIFY(!PlaceOnHello(true, 0, {300, 400}));

    // 489-pixel panels: 20 + 489 + 30; a smaller answer keeps the larger left edge.
    ReplyPlacement r = PlaceOnReply(false, 0, 20, 489);
    QCOMPARE(r.maxPeerLeft, 20);
    QCOMPARE(r.move.value_or(QPoint()), QPoint(539, 1));
    r = PlaceOnReply(false, 900, 600, 489);
    // The larger of 900 and 600 is kept, and the panel goes to 900 + 489 + 30 = 1419.
    QCOMPARE(r.maxPeerLeft, 900);
    QCOMPARE(r.move.value_or(QPoint()), QPoint(1419, 1));
    r = PlaceOnReply(true, 20, 539, 489);
    // A panel placed by the command line still records the peer's left edge, though it does not
    // move.
    QCOMPARE(r.maxPeerLeft, 539);
    QVERIFY(!r.move);
    // A panel that would not fit on its screen starts again at that screen's
    // left edge: on 1920 pixels the fourth copy would reach to 2066, the
    // fifth start at 2096.
    const QRect screen(0, 0, 1920, 1080);
    QCOMPARE(PlaceOnReply(false, 0, 539, 489, screen).move.value_or(QPoint()), QPoint(1058, 1));
    QCOMPARE(PlaceOnReply(false, 0, 1058, 489, screen).move.value_or(QPoint()), QPoint(0, 1));
    QCOMPARE(PlaceOnReply(false, 0, 1577, 489, screen).move.value_or(QPoint()), QPoint(0, 1));
    // The exact fit: 912 + 489 + 30 = 1431, and 1431 + 489 = 1920 just reaches the edge. One pixel
    // more, in the next case, gives 1921 and wraps.
    QCOMPARE(PlaceOnReply(false, 0, 912, 489, screen).move.value_or(QPoint()), QPoint(1920 - 489, 1));
    QCOMPARE(PlaceOnReply(false, 0, 913, 489, screen).move.value_or(QPoint()), QPoint(0, 1));
    // A second screen to the right of the first: its own left edge.
    const QRect right(1920, 0, 1280, 1024);
    // 2500 + 519 = 3019 would end at 3508, past this screen's end at 3200, so the panel returns to
    // 1920 and not to 0.
    QCOMPARE(PlaceOnReply(false, 0, 2500, 489, right).move.value_or(QPoint()), QPoint(1920, 1));
    QVERIFY(!PlaceOnReply(true, 0, 1577, 489, screen).move);
    // No wrap-around at the ends of the 32-bit range.
    r = PlaceOnReply(false, 0, qint64(1) << 40, 489);
    // Both the remembered edge and the new position stop at the 32-bit maximum instead of
    // overflowing.
    QCOMPARE(r.maxPeerLeft, std::numeric_limits<qint32>::max());
    QCOMPARE(r.move->x(), std::numeric_limits<int>::max());
}

void TestInstanceExchange::refusesFoldersOthersCanWrite_data()
{
    // The setup word selects the steps in the test body; "none" matches no step, so the folder
    // does not exist when open() is called.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("usable");
    QTest::newRow("created") << "none" << true;
    QTest::newRow("own, 0700") << "0700" << true;
    QTest::newRow("group can write") << "0770" << false;
    QTest::newRow("others can write") << "0703" << false;
    QTest::newRow("a link to a private folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("parent others can write") << "parent" << false;
    QTest::newRow("another user's") << "owner" << false;
}

void TestInstanceExchange::refusesFoldersOthersCanWrite()
{
    QFETCH(QString, setup);
    QFETCH(bool, usable);
    const QByteArray path = QFile::encodeName(m_folder);
    if (setup == QLatin1String("0700") || setup == QLatin1String("0770") || setup == QLatin1String("0703")
        || setup == QLatin1String("owner")) {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        // mkdir() applies the umask, which could turn 0770 into 0750, so chmod() sets the exact
        // bits. The row's text is read as octal.
        QCOMPARE(::chmod(path.constData(), mode_t(setup == QLatin1String("owner") ? 0700 : setup.toUInt(nullptr, 8))), 0);
    }
    if (setup == QLatin1String("owner")) {
        // Giving a folder away takes root, so the row is skipped for ordinary users.
        if (::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    }
    if (setup == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/real")));
        QVERIFY(QFile::link(m_dir->path() + QStringLiteral("/real"), m_folder));
    }
    if (setup == QLatin1String("file")) {
        QFile f(m_folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    if (setup == QLatin1String("parent"))
        QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0777) == 0);

    InstanceRegistry registry;
    QString why;
    QCOMPARE(registry.open(m_folder, &why), usable);
    // A reason is given exactly when the folder is refused.
    QCOMPARE(why.isEmpty(), usable);
    if (usable) {
        struct stat st {};
        QCOMPARE(::lstat(path.constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }
    // A refused folder leaves the exchange off and nothing else fails.
    InstanceExchange exchange;
    QCOMPARE(exchange.open(m_folder), usable);
    // Zero in both cases: a refused folder turns greeting off, and a usable one holds no other
    // copy yet.
    QCOMPARE(exchange.greet(ownHandle(1)), 0);
}

void TestInstanceExchange::sessionKeyIsAFileName()
{
    QCOMPARE(InstanceRegistry::SessionKey(QStringLiteral("xcb"), QStringLiteral(":100")), QStringLiteral("xcb-_100"));
    QCOMPARE(InstanceRegistry::SessionKey(QStringLiteral("offscreen"), {}), QStringLiteral("offscreen"));
    // The key becomes part of a path, so a display name with slashes must not be able to lead into
    // another folder.
    const QString odd = InstanceRegistry::SessionKey(QStringLiteral("wayland"), QStringLiteral("../../x/y"));
    QVERIFY(!odd.contains(QLatin1Char('/')));
    QVERIFY(!InstanceRegistry::SessionKey({}, {}).isEmpty());
}

void TestInstanceExchange::findReturnsNewestLiveEntryAndRemovesStale()
{
    InstanceRegistry registry;
    QVERIFY(registry.open(m_folder));
    const QString name = InstanceCaption(1);
    // Zero means that no copy was found.
    QCOMPARE(registry.find(name), WindowHandle(0));

    FakePeer older(registry, FakePid);
    // The pause puts time between the entries so that they can be ordered by age.
    QTest::qWait(20);
    FakePeer newer(registry, FakePid + 1);
    QVERIFY(older.bound && newer.bound);
    QTest::qWait(20);
    // Newest of all: a copy that was killed (its entry stays, nobody listens),
    // and an entry whose handle names another process.
    FakePeer::writeEntry(registry, name, FakePid + 2, handleOf(FakePid + 2, 1));
    // The file name says FakePid + 3 but the handle inside says FakePid + 4.
    FakePeer::writeEntry(registry, name, FakePid + 3, handleOf(FakePid + 4, 1));
    // This process's own entry is never found.
    QVERIFY(registry.publish(name, ownHandle(9)));

    // Three newer entries are passed over: the two bad ones, which are deleted on the way, and
    // this process's own, which stays.
    QCOMPARE(registry.find(name), handleOf(FakePid + 1, 7));
    QVERIFY(!entryExists(registry, name, FakePid + 2));
    QVERIFY(!entryExists(registry, name, FakePid + 3));
    QVERIFY(entryExists(registry, name, quint32(::getpid())));
    QCOMPARE(registry.find(InstanceCaption(2)), WindowHandle(0));

    registry.withdraw();
    QVERIFY(!entryExists(registry, name, quint32(::getpid())));
}

void TestInstanceExchange::greetingSkipsDeadAndNeverWaitsLong()
{
    InstanceExchange exchange;
    QVERIFY(exchange.open(m_folder));
    InstanceRegistry &registry = exchange.registry();
    FakePeer live(registry, FakePid);
    QTest::qWait(20);
    FakePeer::writeEntry(registry, InstanceCaption(1), FakePid + 2, handleOf(FakePid + 2, 1));  // killed
    FakePeer high(registry, FakePid + 5, InstanceCaption(20));
    // Together with the peer under number 20, this shows that greet() looks beyond the first
    // caption.
    FakePeer hung(registry, FakePid + 6, InstanceCaption(7));
    hung.fillQueue();

    QElapsedTimer clock;
    clock.start();
    const WindowHandle replyTo = ownHandle(1);
    // Counts the copies that took the greeting, live and high. The killed one has no listener and
    // the hung one's queue is full.
    QCOMPARE(exchange.greet(replyTo), 2);
    // Only the hung copy may cost a wait, and only its short hand-over time:
    // never an answer's wait, never a wait per name.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));

    const QList<InstanceMessage> toLive = live.received();
    QCOMPARE(toLive.size(), 1);
    QVERIFY(toLive[0] == (InstanceMessage{handleOf(FakePid, 7), WM_INSTANCE, IN_HELLO, qint64(replyTo)}));
    QCOMPARE(high.received().size(), 1);
    QVERIFY(!entryExists(registry, InstanceCaption(1), FakePid + 2));

    // A reply to a copy that is gone is dropped at once.
    QVERIFY(!exchange.send(handleOf(FakePid + 2, 1), WM_FRONTPANEL, FP_INSTANCE_REPLY, 20));
}

void TestInstanceExchange::receivedMessagesAreCheckedBeforeDelivery()
{
    // Each pair holds msg * 10000 + wParam and then lParam, so one comparison checks both message
    // and code.
    QList<std::pair<int, qint64>> atInstance, atPanel;
    MessageWindow panel([&](int msg, qintptr w, qintptr l) { atPanel << std::pair<int, qint64>(msg * 10000 + int(w), l); });
    MessageWindow instance(
        [&](int msg, qintptr w, qintptr l) { atInstance << std::pair<int, qint64>(msg * 10000 + int(w), l); });
    InstanceExchange exchange;
    QVERIFY(exchange.open(m_folder));
    exchange.setTargets(instance.handle(), panel.handle());
    // The children send straight to this process's own socket, bypassing the sending side of the
    // exchange.
    const QByteArray own = exchange.registry().socketPath(quint32(::getpid()));

    // lParam's high half is replaced by the sending child's process id.
    auto hello = [&](WindowHandle target, qint64 window) {
        return EncodeInstanceMessage({target, WM_INSTANCE, IN_HELLO, window});
    };
    sendFromChild(own, hello(instance.handle(), 1), true);
    sendFromChild(own, hello(instance.handle(), qint64(handleOf(FakePid, 1))), false);  // names a third process
    sendFromChild(own, hello(panel.handle(), 1), true);
    // Well formed, but this exchange has greeted nobody, so no reply is expected from anyone.
    sendFromChild(own, EncodeInstanceMessage({panel.handle(), WM_FRONTPANEL, FP_INSTANCE_REPLY, 539}), false);
    sendFromChild(own, EncodeInstanceMessage({panel.handle(), WM_COMMLINK, CL_CONNECT, 0}), false);
    sendFromChild(own, QByteArray("garbage"), false);
    sendFromChild(own, hello(instance.handle(), 1) + QByteArray(100, 'x'), true);

    // Seven messages are sent and one is valid, leaving six to drop. The macro runs the event loop
    // while it waits, which lets the exchange read its socket.
    QTRY_COMPARE(exchange.dropped(), 6);
    QCoreApplication::processEvents();
    QCOMPARE(atInstance.size(), 1);
    QCOMPARE(atInstance[0].first, WM_INSTANCE * 10000 + IN_HELLO);
    // The high half is the child's process id, which the test does not know, so just the window
    // number 1 is compared.
    QCOMPARE(atInstance[0].second & 0xffffffff, 1);
    QVERIFY(atPanel.isEmpty());
}

// Uses QCoreApplication, which gives the tests an event loop without needing a display.
QTEST_GUILESS_MAIN(TestInstanceExchange)
#include "tst_instanceexchange.moc"
