// Several running copies of the program, each a real process, placing their
// front panels side by side through the instance exchange.

#include "shell/instanceexchange.h"
#include "shell/instancemessage.h"
#include "shell/instanceregistry.h"
#include "shell/messages.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int StartTimeout = 30000;  // a copy starting on a loaded machine

// Every copy runs on one 1920 x 1080 screen (the offscreen default is 800
// pixels wide, too narrow for three panels side by side).
QString screenPlatform()
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("screen.json"));
    if (!QFile::exists(path)) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080,
                                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    }
    return QStringLiteral("offscreen:configfile=") + path;
}

struct CopyState
{
    qint64 pid = 0;
    int left = 0, top = 0, width = 0, maxPeerLeft = 0, hellos = 0, replies = 0;
};

// One copy of the program (the test peer: the program body reporting its state).
class Copy
{
public:
    explicit Copy(const QStringList &args)
    {
        m_process.setProgram(QStringLiteral(INSTANCE_PEER));
        m_process.setArguments(QStringList{QStringLiteral("/n")} + args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), screenPlatform());
        m_process.setProcessEnvironment(env);
        m_process.start();
    }
    ~Copy()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    // The latest state the copy reported; 0 as pid until it runs its loop.
    CopyState state()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> f = m_process.readLine().trimmed().split(' ');
            if (f.size() == 8 && f[0] == "state") {
                m_state = {f[1].toLongLong(), f[2].toInt(), f[3].toInt(), f[4].toInt(),
                           f[5].toInt(),      f[6].toInt(), f[7].toInt()};
                if (!m_first.pid)
                    m_first = m_state;
            }
        }
        return m_state;
    }
    CopyState first() { state(); return m_first; }
    bool running() { state(); return m_state.pid != 0 && m_process.state() == QProcess::Running; }
    void killHard() { m_process.kill(); m_process.waitForFinished(5000); }

private:
    QProcess m_process;
    CopyState m_state, m_first;
};

QString registryFolder()
{
    return InstanceRegistry::DefaultFolder(InstanceRegistry::SessionKey(QStringLiteral("offscreen"), {}));
}

QString entryPath(qint64 pid)
{
    return registryFolder() + QLatin1Char('/') + InstanceCaption(1) + QLatin1Char('.') + QString::number(pid);
}

bool sendRaw(qint64 pid, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(registryFolder()) + '/' + QByteArray::number(pid) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool ok = ::sendto(fd, bytes.constData(), size_t(bytes.size()), 0,
                             reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == bytes.size();
    ::close(fd);
    return ok;
}

} // namespace

class TestInstances : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void sideBySideTwoAndThree();
    void aCopyThatWouldLeaveTheScreenStartsAtItsLeftEdge();
    void commandLinePlacement_data();
    void commandLinePlacement();
    void killedCopyIsSkipped();
    void malformedMessagesAreDropped();
};

void TestInstances::init()
{
    // Entries a failed run left behind do not leak into the next case.
    QDir(registryFolder()).removeRecursively();
}

void TestInstances::sideBySideTwoAndThree()
{
    Copy a({QStringLiteral("/t"), QStringLiteral("A")});
    QTRY_VERIFY_WITH_TIMEOUT(a.running(), StartTimeout);
    QVERIFY2(a.first().left != 20 || a.first().top != 1, "the first copy must start elsewhere to show its move");

    // The first copy moves to 20, 1 and answers; the second stands right of it.
    Copy b({QStringLiteral("/t"), QStringLiteral("B")});
    QTRY_VERIFY_WITH_TIMEOUT(b.running(), StartTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(b.state().replies, 1, 10000);
    QTRY_COMPARE(QPoint(a.state().left, a.state().top), QPoint(20, 1));
    QTRY_COMPARE(QPoint(b.state().left, b.state().top), QPoint(20 + b.state().width + 30, 1));
    QCOMPARE(b.state().maxPeerLeft, 20);

    // A third copy greets only the copy the look-up returns first (the one
    // started last); that one keeps its left edge and answers it.
    Copy c({QStringLiteral("/t"), QStringLiteral("C")});
    QTRY_VERIFY_WITH_TIMEOUT(c.running(), StartTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(c.state().replies, 1, 10000);
    const int bLeft = 20 + b.state().width + 30;
    QTRY_COMPARE(QPoint(c.state().left, c.state().top), QPoint(bLeft + c.state().width + 30, 1));
    QCOMPARE(c.state().maxPeerLeft, bLeft);
    QTest::qWait(300);
    QCOMPARE(b.state().hellos, 1);
    QCOMPARE(QPoint(b.state().left, b.state().top), QPoint(bLeft, 1));
    QCOMPARE(a.state().hellos, 1);
    QCOMPARE(QPoint(a.state().left, a.state().top), QPoint(20, 1));
    QCOMPARE(c.state().hellos, 0);
}

// Each new copy is answered by the one started before it and stands to its
// right; the fifth 489-pixel panel would start at 2096, past the 1920-pixel
// screen, and goes to the screen's left edge instead.
void TestInstances::aCopyThatWouldLeaveTheScreenStartsAtItsLeftEdge()
{
    std::vector<std::unique_ptr<Copy>> copies;
    int expected = 20;
    bool wrapped = false;
    for (int n = 0; n < 5; ++n) {
        copies.push_back(std::make_unique<Copy>(QStringList{QStringLiteral("/t"), QString::number(n)}));
        Copy &c = *copies.back();
        QTRY_VERIFY_WITH_TIMEOUT(c.running(), StartTimeout);
        if (n == 0)
            continue;
        QTRY_COMPARE_WITH_TIMEOUT(c.state().replies, 1, 10000);
        const int width = c.state().width;
        expected += width + 30;
        if (expected + width > 1920) {
            expected = 0;
            wrapped = true;
        }
        QTRY_COMPARE(QPoint(c.state().left, c.state().top), QPoint(expected, 1));
        QVERIFY(c.state().left + width <= 1920);
    }
    QVERIFY(wrapped);
}

void TestInstances::commandLinePlacement_data()
{
    QTest::addColumn<QStringList>("firstArgs");
    QTest::addColumn<QStringList>("secondArgs");
    QTest::newRow("greeted copy placed") << QStringList{"/l", "300"} << QStringList{};
    QTest::newRow("starting copy placed") << QStringList{} << QStringList{"//upper=200"};
}

void TestInstances::commandLinePlacement()
{
    QFETCH(QStringList, firstArgs);
    QFETCH(QStringList, secondArgs);
    Copy first(firstArgs);
    QTRY_VERIFY_WITH_TIMEOUT(first.running(), StartTimeout);
    Copy second(secondArgs);
    QTRY_VERIFY_WITH_TIMEOUT(second.running(), StartTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(first.state().hellos, 1, 10000);
    // An answer that is due may take its time on a loaded machine.
    if (firstArgs.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(second.state().replies, 1, 10000);
    QTest::qWait(300);

    const CopyState f = first.state(), s = second.state();
    if (!firstArgs.isEmpty()) {
        // Placed by the command line: it neither moves nor answers.
        QCOMPARE(QPoint(f.left, f.top), QPoint(300, first.first().top));
        QCOMPARE(s.replies, 0);
        QCOMPARE(s.maxPeerLeft, 0);
        QCOMPARE(QPoint(s.left, s.top), QPoint(second.first().left, second.first().top));
    } else {
        // It greets, learns the answer, and stays where it was put.
        QCOMPARE(QPoint(f.left, f.top), QPoint(20, 1));
        QCOMPARE(s.replies, 1);
        QCOMPARE(s.maxPeerLeft, 20);
        QCOMPARE(QPoint(s.left, s.top), QPoint(second.first().left, 200));
    }
}

void TestInstances::killedCopyIsSkipped()
{
    Copy a({});
    QTRY_VERIFY_WITH_TIMEOUT(a.running(), StartTimeout);
    auto b = std::make_unique<Copy>(QStringList{});
    QTRY_VERIFY_WITH_TIMEOUT(b->running(), StartTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(b->state().replies, 1, 10000);
    const qint64 killed = b->state().pid;
    b->killHard();
    QVERIFY2(QFile::exists(entryPath(killed)), "a killed copy leaves its entry");

    // The newest entry is the dead one: it is skipped and removed, and the
    // live copy behind it is greeted and answers.
    Copy c({});
    QTRY_VERIFY_WITH_TIMEOUT(c.running(), StartTimeout);
    QVERIFY(!QFile::exists(entryPath(killed)));
    QTRY_COMPARE_WITH_TIMEOUT(c.state().replies, 1, 10000);
    QCOMPARE(a.state().hellos, 2);
    QTRY_COMPARE(QPoint(c.state().left, c.state().top), QPoint(20 + c.state().width + 30, 1));
    b.reset();
}

void TestInstances::malformedMessagesAreDropped()
{
    // The program itself, not the test peer.
    QProcess program;
    program.setProgram(QStringLiteral(QVPSUCTL));
    program.setArguments({QStringLiteral("/n")});
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start();
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(entryPath(pid)), StartTimeout);
    QFile entry(entryPath(pid));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const WindowHandle instance = entry.readAll().trimmed().toULongLong();
    QCOMPARE(HandleProcess(instance), quint32(pid));

    // This test answers as a copy would; anything the program took for a
    // hello would be answered here.
    QList<qint64> answers;
    MessageWindow panel([&](int msg, qintptr w, qintptr l) {
        if (msg == WM_FRONTPANEL && w == FP_INSTANCE_REPLY)
            answers << l;
    });
    InstanceExchange exchange;
    QVERIFY(exchange.open(registryFolder()));
    exchange.setTargets(0, panel.handle());

    // A proper greeting first: the program answers once its loop runs.
    QCOMPARE(exchange.greet(panel.handle()), 1);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, StartTimeout);

    const qint64 me = qint64(panel.handle());
    const QByteArray hello = EncodeInstanceMessage({instance, WM_INSTANCE, IN_HELLO, me});
    QByteArray wrongMagic = hello;
    wrongMagic[1] = 'X';
    const QList<QByteArray> malformed{
        QByteArray(),
        QByteArray(1, '\0'),
        hello.left(InstanceMessageSize - 1),
        hello + 'x',
        wrongMagic,
        QByteArray(60000, 'Q'),
        EncodeInstanceMessage({0, WM_INSTANCE, IN_HELLO, me}),
        EncodeInstanceMessage({instance + 1, WM_INSTANCE, IN_HELLO, me}),
        EncodeInstanceMessage({instance, WM_INSTANCE, IN_HELLO, qint64(WindowHandle(pid) << 32 | 1)}),
        EncodeInstanceMessage({instance, WM_COMMLINK, CL_CONNECT, me}),
        EncodeInstanceMessage({instance, WM_FRONTPANEL, FP_INSTANCE_REPLY, 20}),
    };
    for (const QByteArray &m : malformed)
        QVERIFY(sendRaw(pid, m));

    // The program lives on and answers the next proper greeting, once.
    // (The wait allows for its queue still holding the batch above.)
    QVERIFY(exchange.send(instance, WM_INSTANCE, IN_HELLO, me, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
    QTest::qWait(300);
    QCOMPARE(answers, (QList<qint64>{20, 20}));
    QCOMPARE(program.state(), QProcess::Running);

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(!QFile::exists(entryPath(pid)), "a copy that ends removes its entry");
}

QTEST_GUILESS_MAIN(TestInstances)
#include "tst_instances.moc"
