/*
 * Talks to the simulated supply over loopback sockets and checks its answers, load model, error
 * queue, watchdog, sequencer and faults, first in-process and at the end as a separate executable.
 * A test starts its own simulator on a port the system picks, so no state passes from one row of a
 * table to the next. Most tests use Client, whose roundTrip() sends a second, known query behind
 * the line under test; once that is answered, the line itself has been dealt with and the
 * simulator's snapshot can be compared. RawClient works on a plain socket where the way a
 * connection ends or stalls is what counts.
 */
#include "supplysimulator.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using psusim::SimOptions;
using psusim::SupplySimulator;

// Lets the options travel in a QVariant, which the opt column of faults_data() needs.
Q_DECLARE_METATYPE(psusim::SimOptions)

namespace {

// Sent after every line under test: its answer marks where that line's
// answer (if any) ends, so "no reply at all" can be told apart from "slow".
const QByteArray kSentinel = "*OPC?;*PUD?";
// Both queries stand in one line, so their answers come back in one line too, joined by a
// semicolon.
const QByteArray kSentinelAnswer = "1;Bench supply 1\n";
const QByteArray kIdn = "DELTA ELEKTRONIKA BV,SM70-AR-24,000012345678,P0150,0";
// Six fields in the order of the poll's queries: a whole number that may be negative, two readings
// with four decimals, three whole numbers. -1;0.0000;0.0000;0;0;0 fits.
const QString kPoll = QStringLiteral("^-?\\d+;\\d+\\.\\d{4};\\d+\\.\\d{4};\\d+;\\d+;\\d+$");

SimOptions quietOptions()
{
    SimOptions opt;
    // The system picks a free port; tests read it back with port().
    opt.port = 0;
    return opt;
}

// Returns null when the simulator cannot listen, so that the caller's QVERIFY fails that one test
// and the rest still run.
std::unique_ptr<SupplySimulator> startSim(const SimOptions &opt = quietOptions())
{
    auto sim = std::make_unique<SupplySimulator>(opt);
    if (!sim->start())
        return nullptr;
    return sim;
}

// A blocking client: its methods wait on the socket themselves and need no running event loop. It
// keeps its connection until it is destroyed.
class Client {
public:
    bool connectTo(quint16 port)
    {
        sock.connectToHost(QHostAddress::LocalHost, port);
        return sock.waitForConnected(3000);
    }

    void send(const QByteArray &bytes)
    {
        sock.write(bytes);
        // write() merely queues the bytes, so this pushes them out. A failed or timed-out wait
        // ends the loop without an error; the missing answer then shows it.
        while (sock.bytesToWrite() > 0 && sock.waitForBytesWritten(3000)) {
        }
    }

    // Reads until the buffer ends with `end` (or the peer closes / 5 s pass);
    // every chunk as it arrived lands in chunks.
    bool readUntil(const QByteArray &end, QByteArray &buf)
    {
        QElapsedTimer t;
        t.start();
        // The buffer must end exactly with the given bytes: anything that follows them keeps the
        // loop reading until the time is up. What had arrived stays in buf even when false is
        // returned.
        while (!buf.endsWith(end)) {
            // The wait gets what is left of the 5 s, at least 1 ms, because a negative timeout
            // would mean waiting without limit.
            if (sock.bytesAvailable() == 0 && !sock.waitForReadyRead(int(qMax<qint64>(1, 5000 - t.elapsed()))))
                return false;
            const QByteArray chunk = sock.readAll();
            chunks << chunk;
            buf += chunk;
        }
        return true;
    }

    // Sends the line plus the sentinel; returns whatever came back before
    // the sentinel's answer, without the final line feed.
    QByteArray roundTrip(const QByteArray &line)
    {
        // For outp? the buffer becomes 0, a line feed, then the sentinel's answer; cutting that
        // and one line feed leaves 0. A line without a reply leaves an empty array.
        send(line + '\n' + kSentinel + '\n');
        QByteArray buf;
        // The timeout comes back as text, so the caller's comparison fails and prints what did
        // arrive.
        if (!readUntil(kSentinelAnswer, buf))
            return "<timeout: " + buf + '>';
        buf.chop(kSentinelAnswer.size());
        // Just one line feed is cut; a surplus one stays in the result and spoils the comparison.
        if (buf.endsWith('\n'))
            buf.chop(1);
        return buf;
    }

    QTcpSocket sock;
    QList<QByteArray> chunks;
};

// A plain socket, where a test must tell a reset from an orderly close or see
// when its sends block.
struct RawClient {
    int fd = -1;
    QList<QByteArray> chunks; // as they arrived
    int endErr = -1;          // 0 after an orderly close, errno after a failure, -1 still open

    ~RawClient()
    {
        // Closing here covers tests that leave early through a failed check.
        if (fd >= 0)
            ::close(fd);
    }

    bool connectTo(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A blocking connect: it returns once the connection stands or has failed.
        return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }

    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would kill the test program. A failed QVERIFY leaves this function alone; the calling test
    // goes on but is marked failed.
    void send(const QByteArray &bytes) { QVERIFY(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size()); }

    // Reads until `enough` bytes came, the connection ended or quietMs passed without data.
    QByteArray read(qsizetype enough, int quietMs)
    {
        QByteArray all;
        // endErr is kept between calls, so once the connection has ended a further read returns at
        // once with nothing.
        while (all.size() < enough && endErr < 0) {
            pollfd p{fd, POLLIN, 0};
            // quietMs limits the silence before the next data, not the whole read. Running into it
            // leaves endErr at -1, which means still open.
            if (::poll(&p, 1, quietMs) <= 0)
                break;
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                chunks << QByteArray(buf, n);
                all.append(buf, n);
            } else {
                // recv() gives 0 after an orderly close and -1 after a failure such as ECONNRESET.
                endErr = n == 0 ? 0 : errno;
            }
        }
        return all;
    }

    // Sends without blocking until the kernel takes no more; true when that
    // happened before `limit` bytes.
    bool sendsBlock(qsizetype limit)
    {
        const QByteArray block(64 * 1024, 'A');
        for (qsizetype sent = 0; sent < limit;) {
            // The kernel may take part of the block; n counts what it really took.
            const ssize_t n = ::send(fd, block.constData(), size_t(block.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                // An error other than a full buffer means the connection broke, which is not the
                // stall being looked for.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return false;
                // Still nothing taken a while later: the peer is not reading.
                pollfd p{fd, POLLOUT, 0};
                // poll() gives 0 when no room appeared within 500 ms. A peer that still reads
                // would have drained the buffer by then.
                return ::poll(&p, 1, 500) == 0;
            }
            sent += n;
        }
        return false;
    }
};

// The whole text has to fit the pattern, so 0 does not match 10, and an empty pattern accepts
// nothing but an empty reply.
bool matches(const QString &pattern, const QByteArray &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(QString::fromLatin1(text)).hasMatch();
}

// Makes the snapshot's fields reachable by name, so a table row can say which field it checks and
// with what value.
QVariantMap toMap(const SupplySimulator::Snapshot &s)
{
    return {{"outputOn", s.outputOn},
            {"voltSet", s.voltSet},
            {"ampSet", s.ampSet},
            {"cvMode", s.cvMode},
            {"ccMode", s.ccMode},
            {"watchdogMs", s.watchdogMs},
            {"userOutputs", s.userOutputs},
            {"selectedProgram", s.selectedProgram},
            {"seqState", s.seqState},
            {"seqStep", s.seqStep},
            {"errorQueueSize", s.errorQueueSize}};
}

} // namespace

// Qt Test runs the private slots in the order of their declaration; one with a _data partner runs
// once for each row that partner adds.
class TestPsuSim : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void loadModel_data();
    void loadModel();
    void settersShowInSnapshot_data();
    void settersShowInSnapshot();
    void errors_data();
    void errors();
    void errorQueueKeepsFirstTen();
    void watchdog();
    void catalogue_data();
    void catalogue();
    void sequencer();
    void sequencerTriggerAndEnd();
    void sequencerWaitsOnTriggerStep();
    void faults_data();
    void faults();
    void failsLikeARealSupply_data();
    void failsLikeARealSupply();
    void faultTexts_data();
    void faultTexts();
    void runtimeControls();
    void recordsReceivedLines();
    void overlongLineIsCapped();
    void executableServesAndStops();
    void executableCommandLine_data();
    void executableCommandLine();
};

void TestPsuSim::answers_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected"); // anchored pattern; empty = no reply at all

    // The identification contains characters that could have a meaning in a pattern, so it is
    // escaped before it serves as one.
    QTest::newRow("idn") << QByteArray("*IDN?") << QRegularExpression::escape(QString::fromLatin1(kIdn));
    QTest::newRow("cr stripped") << QByteArray("*idn?\r") << QRegularExpression::escape(QString::fromLatin1(kIdn));
    // Limits come back as whole numbers, whereas set-points have four decimals, as the next row
    // shows.
    QTest::newRow("limits as whole numbers") << QByteArray("sour:volt:max?;SOURce:CURRent:MAXimum?") << "70;24";
    QTest::newRow("set-points, long forms") << QByteArray("SOURce:VOLTage 12.5;SOURce:CURRent 1.25;sour:volt?;Sour:Curr?")
                                            << "12\\.5000;1\\.2500";
    QTest::newRow("leading colon") << QByteArray(":SOUR:VOLT 2;:SOUR:VOLT?") << "2\\.0000";
    QTest::newRow("half a long form is no keyword") << QByteArray("SOURc:VOLTag 2") << "";
    QTest::newRow("no query, no reply") << QByteArray("sour:volt 1;outp 1") << "";
    QTest::newRow("unknown query, no reply") << QByteArray("bogus?") << "";
    // A part that fails does not stop the line: the set-point keeps its 0 and the query after it
    // is still answered.
    QTest::newRow("bad value skipped, rest answered") << QByteArray("sour:volt abc;sour:volt?") << "0\\.0000";
    QTest::newRow("poll") << QByteArray("syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;UINP:COND?") << kPoll;
    // outp 1 sits between the queries and answers nothing. It must not leave an empty field
    // either, so the reply still has six.
    QTest::newRow("poll with output on")
        << QByteArray("syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;outp 1;stat:reg:b?;UINP:COND?") << kPoll;
    QTest::newRow("output") << QByteArray("output 1;OUTPut?;outp 0;outp?") << "1;0";
    QTest::newRow("remote modes") << QByteArray("syst:rem:cv:status rem;SYSTem:REMote:CC:STATus seq;"
                                                "syst:rem:cv:stat?;syst:rem:cc:stat?")
                                  << "REM;SEQ";
    QTest::newRow("user outputs and inputs") << QByteArray("UOUTP 5;uoutp?;UINP:COND?") << "5;0";
    QTest::newRow("date") << QByteArray("syst:date 2031,4,5;syst:dat?") << "2031,4,5";
    // The seconds are matched loosely, so a clock tick between setting and asking does not fail
    // the row.
    QTest::newRow("time") << QByteArray("syst:time 7,8,9;SYSTem:TIME?") << "7,8,\\d+";
    // The three values are first moved away from their defaults, so the answers show that *rst
    // brought them back.
    QTest::newRow("*rst") << QByteArray("sour:volt 5;outp 1;syst:rem:cv:stat rem;*rst;sour:volt?;outp?;syst:rem:cv:stat?")
                          << "0\\.0000;0;LOC";
}

void TestPsuSim::answers()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    auto sim = startSim();
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));
    const QByteArray got = c.roundTrip(line);
    // On failure the message shows the reply that was received, which a plain QVERIFY would not.
    QVERIFY2(matches(expected, got), got.constData());
}

void TestPsuSim::loadModel_data()
{
    QTest::addColumn<double>("volt");
    QTest::addColumn<double>("amp");
    QTest::addColumn<bool>("on");
    QTest::addColumn<double>("measVolt");
    QTest::addColumn<double>("measAmp");
    QTest::addColumn<int>("statusA");
    QTest::addColumn<bool>("remote");

    // Bits of status register A. Constant voltage with the output on is 1 + 8192 = 8193; the row
    // at the limits adds 8 and 16 and expects 8217.
    const int cv = 1 << 0, cc = 1 << 1, vLimit = 1 << 3, iLimit = 1 << 4, out = 1 << 13;
    // 10 ohm load throughout.
    QTest::newRow("constant voltage") << 12.0 << 2.0 << true << 12.0 << 1.2 << (cv | out) << true;
    // 30 V across 10 ohm would take 3 A, more than the 1 A set, so the current stays at 1 A and
    // the voltage drops to 10 V.
    QTest::newRow("constant current") << 30.0 << 1.0 << true << 10.0 << 1.0 << (cc | out) << true;
    // 20 V across 10 ohm takes exactly the 2 A set; equality counts as constant voltage.
    QTest::newRow("exactly at the knee is CV") << 20.0 << 2.0 << true << 20.0 << 2.0 << (cv | out) << true;
    QTest::newRow("output off reads zero") << 12.0 << 2.0 << false << 0.0 << 0.0 << 0 << true;
    // 70 V drives 7 A, far below the 24 A set, so the current limit bit reports the set-point and
    // not the load.
    QTest::newRow("set-points at the limits") << 70.0 << 24.0 << true << 70.0 << 7.0 << (cv | out | vLimit | iLimit)
                                              << true;
    // Under local control the output follows the supply's own knobs (at 0).
    QTest::newRow("local control ignores remote set-points") << 12.0 << 2.0 << true << 0.0 << 0.0 << (cv | out)
                                                             << false;
}

void TestPsuSim::loadModel()
{
    QFETCH(double, volt);
    QFETCH(double, amp);
    QFETCH(bool, on);
    QFETCH(double, measVolt);
    QFETCH(double, measAmp);
    QFETCH(int, statusA);
    QFETCH(bool, remote);
    auto sim = startSim();
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));
    // Voltage and current are switched to remote separately; rows with false leave both under
    // local control.
    if (remote)
        QCOMPARE(c.roundTrip("syst:rem:cv:status rem;syst:rem:cc:status rem"), QByteArray());
    // All set-points, the output and the queries go in one line, so the readings must already
    // reflect the commands ahead of them.
    const QByteArray got = c.roundTrip("sour:volt " + QByteArray::number(volt) + ";sour:curr " + QByteArray::number(amp)
                                       + ";outp " + (on ? "1" : "0") + ";meas:volt?;meas:curr?;stat:reg:a?");
    const QList<QByteArray> f = got.split(';');
    QCOMPARE(f.size(), 3);
    QVERIFY2(matches("\\d+\\.\\d{4}", f[0]) && matches("\\d+\\.\\d{4}", f[1]), got.constData());
    // One per cent of the expected value plus 0.0001: at 12 V that allows 0.1201 V. The fixed part
    // keeps a margin where zero is expected.
    QVERIFY2(qAbs(f[0].toDouble() - measVolt) <= 0.01 * measVolt + 1e-4, got.constData());
    QVERIFY2(qAbs(f[1].toDouble() - measAmp) <= 0.01 * measAmp + 1e-4, got.constData());
    QCOMPARE(f[2].toInt(), statusA);
}

void TestPsuSim::settersShowInSnapshot_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("voltage") << QByteArray("sour:volt 12.5") << "voltSet" << QVariant(12.5);
    QTest::newRow("current") << QByteArray("SOURce:CURRent 3") << "ampSet" << QVariant(3.0);
    QTest::newRow("output") << QByteArray("outp 1") << "outputOn" << QVariant(true);
    QTest::newRow("cv remote") << QByteArray("syst:rem:cv:status rem") << "cvMode" << QVariant("REM");
    QTest::newRow("cc sequencer") << QByteArray("syst:rem:cc:status seq") << "ccMode" << QVariant("SEQ");
    QTest::newRow("watchdog armed") << QByteArray("SYST:COM:WAT SET,5000") << "watchdogMs" << QVariant(5000);
    // -1 stands for a watchdog that is not running, both here and in the answer to syst:com:wat?.
    QTest::newRow("watchdog stopped") << QByteArray("syst:com:wat set,5000;syst:com:wat stop") << "watchdogMs"
                                      << QVariant(-1);
    QTest::newRow("user outputs") << QByteArray("UOUTP 200") << "userOutputs" << QVariant(200);
    // 256 is refused as a whole, not cut down to eight bits, and the outputs keep their 0.
    QTest::newRow("user outputs out of range") << QByteArray("uoutp 256") << "userOutputs" << QVariant(0);
    QTest::newRow("program") << QByteArray("PROGram:SELected:NAMe RAMPUP") << "selectedProgram" << QVariant("RAMPUP");
}

void TestPsuSim::settersShowInSnapshot()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    auto sim = startSim();
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));
    // Setters answer nothing. The round trip is still needed, since it returns after the line has
    // been carried out and the snapshot below is then up to date.
    QCOMPARE(c.roundTrip(line), QByteArray());
    QCOMPARE(toMap(sim->snapshot()).value(field), value);
}

void TestPsuSim::errors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("error");

    // An empty line is no error, and neither is the sentinel that follows it.
    QTest::newRow("empty queue") << QByteArray() << QByteArray("0,None");
    QTest::newRow("unknown command") << QByteArray("bogus 1") << QByteArray("-100,Command error");
    // A known name used without its question mark is treated like an unknown command.
    QTest::newRow("query-only command set") << QByteArray("meas:volt 5") << QByteArray("-100,Command error");
    QTest::newRow("voltage above max") << QByteArray("sour:volt 70.5") << QByteArray("-222,Data out of range");
    QTest::newRow("negative current") << QByteArray("sour:curr -1") << QByteArray("-222,Data out of range");
    // 19 and 10001 probe both ends of the accepted range; watchdog() sets 10000 and 50 with
    // success.
    QTest::newRow("watchdog too short") << QByteArray("syst:com:wat set,19") << QByteArray("-222,Data out of range");
    QTest::newRow("watchdog too long") << QByteArray("syst:com:wat set,10001") << QByteArray("-222,Data out of range");
    QTest::newRow("not a number") << QByteArray("sour:volt abc") << QByteArray("-104,Data type error");
    QTest::newRow("bad mode word") << QByteArray("syst:rem:cv:status far") << QByteArray("-224,Illegal parameter value");
}

void TestPsuSim::errors()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, error);
    auto sim = startSim();
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));
    // The failing command itself stays silent; the error has to be fetched with a query.
    QCOMPARE(c.roundTrip(line), QByteArray());
    QCOMPARE(c.roundTrip("syst:err?"), error);
    // The first query took the error out of the queue. This one also proves that the line caused a
    // single error.
    QCOMPARE(c.roundTrip("SYSTem:ERRor?"), QByteArray("0,None"));
}

void TestPsuSim::errorQueueKeepsFirstTen()
{
    auto sim = startSim();
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));
    // The first error differs from the eleven that follow, so its place in the queue can be
    // recognised.
    QByteArray line = "sour:volt 99";
    for (int i = 0; i < 11; ++i)
        line += ";bogus" + QByteArray::number(i);
    QCOMPARE(c.roundTrip(line), QByteArray());
    // Twelve errors meet ten places: -222, the errors of bogus0 to bogus7, and the overflow mark.
    QCOMPARE(sim->snapshot().errorQueueSize, 10);
    QCOMPARE(c.roundTrip("syst:err?"), QByteArray("-222,Data out of range"));
    for (int i = 0; i < 8; ++i)
        QCOMPARE(c.roundTrip("syst:err?"), QByteArray("-100,Command error"));
    // The last place tells that errors were lost.
    QCOMPARE(c.roundTrip("syst:err?"), QByteArray("-350,Queue overflow"));
    QCOMPARE(c.roundTrip("syst:err?"), QByteArray("0,None"));
}

void TestPsuSim::watchdog()
{
    auto sim = startSim();
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));

    QCOMPARE(c.roundTrip("syst:com:wat?"), QByteArray("-1"));

    // Any valid line restarts it: the second query sees more time left.
    QCOMPARE(c.roundTrip("syst:com:wat set,10000"), QByteArray());
    // After 400 ms at most 9600 of the 10000 ms can be left, which is the upper bound checked for
    // the first query.
    QTest::qWait(400);
    const int first = c.roundTrip("syst:com:wat?").toInt();
    // The first query and its sentinel restarted the time, so this answer lies close to 10000
    // again.
    const int second = c.roundTrip("syst:com:wat?").toInt();
    QVERIFY2(first > 0 && first <= 9600, QByteArray::number(first).constData());
    QVERIFY2(second > first && second <= 10000, QByteArray::number(second).constData());

    QCOMPARE(c.roundTrip("syst:com:wat stop;syst:com:wat?"), QByteArray("-1"));

    // Left alone, it expires and takes the output down.
    QCOMPARE(c.roundTrip("outp 1;syst:com:wat set,50"), QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(!sim->snapshot().outputOn, 5000);
    // An expired watchdog answers -1 just like a stopped one; this flag tells the two apart.
    QVERIFY(sim->snapshot().watchdogExpired);
    QCOMPARE(c.roundTrip("syst:com:wat?;outp?"), QByteArray("-1;0"));
}

void TestPsuSim::catalogue_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer"); // the exact bytes, final line feed included

    // The default options supply the programs, so the exact bytes in the first row depend on those
    // defaults.
    const QStringList three = SimOptions().programs;
    // A line feed follows each name, and the answer's own line feed comes on top. That gives two
    // at the end, and a single one for an empty list.
    QTest::newRow("three") << three << QByteArray("prog:cat?") << QByteArray("WAVE1\nPROCESS4\nRAMPUP\n\n");
    QTest::newRow("empty") << QStringList() << QByteArray("PROGram:CATalog?") << QByteArray("\n");
    // The name keeps its line feed inside a joined answer, so the semicolon starts a new line.
    QTest::newRow("joined with another query") << QStringList{"A"} << QByteArray("prog:cat?;outp?")
                                               << QByteArray("A\n;0\n");
}

void TestPsuSim::catalogue()
{
    QFETCH(QStringList, programs);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    SimOptions opt = quietOptions();
    opt.programs = programs;
    auto sim = startSim(opt);
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));
    // The sentinel follows, so an answer with one line feed too many or too
    // few shows up as a mismatch here.
    c.send(line + '\n' + kSentinel + '\n');
    // Read raw, because roundTrip() would cut one of the line feeds that are counted here.
    QByteArray buf;
    QVERIFY(c.readUntil(kSentinelAnswer, buf));
    QCOMPARE(buf, answer + kSentinelAnswer);
}

void TestPsuSim::sequencer()
{
    SimOptions opt = quietOptions();
    // Short steps let the test watch several of them pass without a long wait.
    opt.programStepMs = 40;
    auto sim = startSim(opt);
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));

    // Register B is 0 while the program is stopped.
    QCOMPARE(c.roundTrip("prog:sel:nam PROCESS4;prog:sel:nam?;prog:sel:sta?;stat:reg:b?"), QByteArray("PROCESS4;STOP;0"));
    // 8 in register B means running, and the state carries the current step behind a comma.
    QCOMPARE(c.roundTrip("prog:sel:sta run;prog:sel:sta?;stat:reg:b?"), QByteArray("RUN,1;8"));
    // Asks the snapshot, so that waiting for the third step sends no further lines.
    QTRY_VERIFY_WITH_TIMEOUT(sim->snapshot().seqStep >= 3, 5000);

    // No changing programs under a running sequence.
    QCOMPARE(c.roundTrip("prog:sel:nam WAVE1;prog:sel:nam?;syst:err?"), QByteArray("PROCESS4;-221,Settings conflict"));

    // The step at which the pause takes hold depends on timing, so the pattern accepts any number.
    // Register B no longer shows running.
    const QByteArray paused = c.roundTrip("PROGram:SELected:STATe PAUSE;prog:sel:sta?;stat:reg:b?");
    QVERIFY2(matches("PAUSE,\\d+;0", paused), paused.constData());
    // For PAUSE,4;0 the text after the first six characters is 4;0, and the part before the
    // semicolon gives 4.
    const int pausedAt = paused.mid(6).split(';').first().toInt();
    QVERIFY(pausedAt >= 3);
    // 150 ms would be more than three steps of 40 ms; a program that still ran would have moved
    // on.
    QTest::qWait(150);
    QCOMPARE(c.roundTrip("prog:sel:sta?"), "PAUSE," + QByteArray::number(pausedAt));

    QCOMPARE(c.roundTrip("prog:sel:sta continue;stat:reg:b?"), QByteArray("8"));
    // Going past the paused step shows that the program went on from there and did not start again
    // at step 1.
    QTRY_VERIFY_WITH_TIMEOUT(sim->snapshot().seqStep > pausedAt, 5000);
    QCOMPARE(sim->snapshot().seqState, QStringLiteral("RUN"));

    QCOMPARE(c.roundTrip("prog:sel:sta stop;prog:sel:sta?;stat:reg:b?"), QByteArray("STOP;0"));
}

void TestPsuSim::sequencerTriggerAndEnd()
{
    SimOptions opt = quietOptions();
    opt.programStepMs = 30;
    opt.programSteps = 3;
    // With this option the program waits right at its start, before step 1 has run out.
    opt.programWaitsForTrigger = true;
    auto sim = startSim(opt);
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));

    // 8 for running plus 16 for waiting on a trigger.
    QCOMPARE(c.roundTrip("prog:sel:sta run;stat:reg:b?"), QByteArray("24")); // running and waiting
    // Longer than three steps of 30 ms, so without the wait the program would already be over.
    QTest::qWait(100);
    QCOMPARE(c.roundTrip("prog:sel:sta?"), QByteArray("RUN,1"));
    // The trigger clears the 16 and leaves the 8.
    QCOMPARE(c.roundTrip("trig:imm;stat:reg:b?"), QByteArray("8"));
    // Three steps, then it ends by itself.
    QTRY_COMPARE_WITH_TIMEOUT(sim->snapshot().seqState, QStringLiteral("STOP"), 5000);
    QCOMPARE(c.roundTrip("prog:sel:sta?;stat:reg:b?"), QByteArray("STOP;0"));
}

// A step that waits for a trigger holds the program there, paused or not,
// and trig:imm lets it go on; a new run waits on that step again.
void TestPsuSim::sequencerWaitsOnTriggerStep()
{
    SimOptions opt = quietOptions();
    opt.programStepMs = 30;
    // The wait sits on step 3, so the program first runs through steps 1 and 2 by itself.
    opt.triggerStep = 3;
    auto sim = startSim(opt);
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));

    // The trigger comes before the run and must not be saved up: the program still has to stop at
    // step 3 below.
    QCOMPARE(c.roundTrip("trig:imm;prog:sel:sta run;stat:reg:b?"), QByteArray("8"));
    // The macro repeats the round trip until register B shows running and waiting, 8 + 16.
    QTRY_COMPARE_WITH_TIMEOUT(c.roundTrip("stat:reg:b?"), QByteArray("24"), 5000);
    // Five step times pass and the program must still be on step 3.
    QTest::qWait(150);
    QCOMPARE(c.roundTrip("prog:sel:sta?"), QByteArray("RUN,3"));
    // Pausing and continuing does not count as a trigger.
    QCOMPARE(c.roundTrip("prog:sel:sta pause;prog:sel:sta continue;prog:sel:sta?;stat:reg:b?"),
             QByteArray("RUN,3;24"));
    QCOMPARE(c.roundTrip("trig:imm;stat:reg:b?"), QByteArray("8"));
    // Step 5 lies two past the wait, so the program is really running again and not just moved on
    // by one.
    QTRY_VERIFY_WITH_TIMEOUT(sim->snapshot().seqStep >= 5, 5000);
    QCOMPARE(c.roundTrip("stat:reg:b?"), QByteArray("8"));

    // The trigger already used must not carry over into the new run, which starts at step 1 and
    // halts at step 3 again.
    QCOMPARE(c.roundTrip("prog:sel:sta stop;prog:sel:sta run;prog:sel:sta?"), QByteArray("RUN,1"));
    QTRY_COMPARE_WITH_TIMEOUT(c.roundTrip("prog:sel:sta?;stat:reg:b?"), QByteArray("RUN,3;24"), 5000);
}

void TestPsuSim::faults_data()
{
    QTest::addColumn<SimOptions>("opt");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected"); // anchored pattern for the line's answer; empty = none
    QTest::addColumn<int>("minMs");        // the answer cannot come sooner
    QTest::addColumn<bool>("split");       // the first piece must stop short of the line feed
    QTest::addColumn<bool>("closes");      // the sentinel line (the 2nd) is never answered
    QTest::addColumn<bool>("refused");

    const QString idn = QRegularExpression::escape(QString::fromLatin1(kIdn));
    SimOptions o = quietOptions();
    QTest::newRow("none") << o << QByteArray("*IDN?") << idn << 0 << false << false << false;

    // o starts from fresh options before each fault, or the previous row's fault would still be
    // set.
    o = quietOptions();
    o.answerDelayMs = 300;
    QTest::newRow("answer delay") << o << QByteArray("*IDN?") << idn << 300 << false << false << false;

    o = quietOptions();
    o.splitAnswers = true;
    o.splitGapMs = 300;
    // The gap between the pieces delays the line feed, so the complete answer needs at least these
    // 300 ms.
    QTest::newRow("split answers") << o << QByteArray("*IDN?") << idn << 300 << true << false << false;

    o = quietOptions();
    o.badVoltage = true;
    // Just the voltage turns into ERR; the current in the same line stays a proper reading.
    QTest::newRow("bad voltage") << o << QByteArray("meas:volt?;meas:curr?") << "ERR;\\d+\\.\\d{4}" << 0 << false
                                 << false << false;

    o = quietOptions();
    o.noIdnAnswer = true;
    // The identification query gets no line at all, not even an empty one, while the sentinel is
    // answered as usual.
    QTest::newRow("no idn answer") << o << QByteArray("*IDN?") << QString() << 0 << false << false << false;

    o = quietOptions();
    o.noMaker = true;
    QTest::newRow("idn without maker") << o << QByteArray("*IDN?") << "ACME,PS1,1,1" << 0 << false << false << false;

    o = quietOptions();
    o.maxVolt = 15;
    o.maxAmp = 100;
    // The model name is built from the two limits, so 15 V and 100 A give SM15-AR-100. The
    // remaining fields are left open.
    QTest::newRow("idn follows the model") << o << QByteArray("*IDN?;sour:volt:max?")
                                           << "DELTA ELEKTRONIKA BV,SM15-AR-100,[^;]*;15" << 0 << false << false << false;

    o = quietOptions();
    o.sequencerRunning = true;
    // Starting this way also puts voltage and current under the sequencer and switches the output
    // on.
    QTest::newRow("sequencer running from the start")
        << o << QByteArray("prog:sel:sta?;syst:rem:cv:status?;syst:rem:cc:status?;outp?") << "RUN,\\d+;SEQ;SEQ;1" << 0
        << false << false << false;

    o = quietOptions();
    o.serial = QStringLiteral("000099999999");
    QTest::newRow("another serial number") << o << QByteArray("*IDN?")
                                           << "DELTA ELEKTRONIKA BV,SM70-AR-24,000099999999,P0150,0" << 0 << false
                                           << false << false;

    o = quietOptions();
    o.alarmBitsA = (1u << 8) | (1u << 11);
    // Bit 8 is 256 and bit 11 is 2048, together 2304; with the output off no mode bit is added.
    QTest::newRow("alarm bits") << o << QByteArray("stat:reg:a?") << "2304" << 0 << false << false << false;

    o = quietOptions();
    o.closeAfterLines = 2;
    // The line under test is the first and is answered; the sentinel is the second and brings the
    // close.
    QTest::newRow("close after two lines") << o << QByteArray("*IDN?") << idn << 0 << false << true << false;

    o = quietOptions();
    o.refuseConnections = true;
    QTest::newRow("refuse connections") << o << QByteArray() << QString() << 0 << false << false << true;
}

void TestPsuSim::faults()
{
    QFETCH(SimOptions, opt);
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    QFETCH(int, minMs);
    QFETCH(bool, split);
    QFETCH(bool, closes);
    QFETCH(bool, refused);

    auto sim = startSim(opt);
    QVERIFY(sim);
    // Even a simulator that refuses connections reports a port, which the refused row needs for
    // its attempt.
    QVERIFY(sim->port() != 0);
    Client c;
    if (refused) {
        QVERIFY(!c.connectTo(sim->port()));
        QCOMPARE(c.sock.error(), QAbstractSocket::ConnectionRefusedError);
        // A refused attempt does not count as a connection.
        QCOMPARE(sim->connectionCount(), 0);
        return;
    }
    QVERIFY(c.connectTo(sim->port()));

    QElapsedTimer t;
    t.start();
    // Both lines go out in one write, so the simulator has to separate them itself.
    c.send(line + '\n' + kSentinel + '\n');
    QByteArray buf;
    if (closes) {
        // Reading ends without the sentinel's answer, but buf holds what came before the close.
        QVERIFY(!c.readUntil(kSentinelAnswer, buf));
        QTRY_COMPARE_WITH_TIMEOUT(c.sock.state(), QAbstractSocket::UnconnectedState, 5000);
        // The second line was received and recorded even though nothing answered it.
        QCOMPARE(sim->received().size(), 2);
    } else {
        QVERIFY2(c.readUntil(kSentinelAnswer, buf), buf.constData());
        buf.chop(kSentinelAnswer.size());
    }
    // Checks a lower bound alone, so a slow machine cannot fail the test.
    if (minMs > 0)
        QVERIFY(t.elapsed() >= minMs);
    // The first piece has to hold something but no line feed; otherwise the answer was not split.
    if (split)
        QVERIFY2(!c.chunks.isEmpty() && !c.chunks.first().isEmpty() && !c.chunks.first().contains('\n'),
                 c.chunks.value(0).constData());

    if (expected.isEmpty()) {
        QCOMPARE(buf, QByteArray());
    } else {
        // The line feed is checked before it is cut, so an answer without one fails here.
        QVERIFY2(buf.endsWith('\n'), buf.constData());
        buf.chop(1);
        QVERIFY2(matches(expected, buf), buf.constData());
    }
}

// Selects the check in failsLikeARealSupply(); the fault itself is set from the text in the same
// table row.
enum SupplyFault { Reset, CloseMidAnswer, HugeAnswer, LoseAnswer, ErrorStorm, StopReading, Pause, NoFinalLf,
                   ByteByByte };

void TestPsuSim::failsLikeARealSupply_data()
{
    QTest::addColumn<QString>("faultText");
    QTest::addColumn<int>("fault");
    // The number behind the @ is the received line at which the fault strikes, counted from 1.
    QTest::newRow("reset") << "reset@2" << int(Reset);
    QTest::newRow("close halfway through an answer") << "close-mid-answer@1" << int(CloseMidAnswer);
    QTest::newRow("1 MB answer") << "huge-answer@1" << int(HugeAnswer);
    QTest::newRow("answer lost") << "lose-answer@1" << int(LoseAnswer);
    QTest::newRow("error storm") << "error-storm@1" << int(ErrorStorm);
    QTest::newRow("stops reading") << "stop-reading@2" << int(StopReading);
    QTest::newRow("pause past the watchdog") << "pause@2:400" << int(Pause);
    QTest::newRow("no final line feed") << "no-final-lf" << int(NoFinalLf);
    QTest::newRow("byte by byte") << "byte-by-byte" << int(ByteByByte);
}

// Each fault as a client on a plain socket sees it.
void TestPsuSim::failsLikeARealSupply()
{
    QFETCH(QString, faultText);
    QFETCH(int, fault);
    SimOptions opt = quietOptions();
    // Goes through the same text form that faultTexts() examines, so a text that is not understood
    // fails here and not later as a missing fault.
    QVERIFY(psusim::ParseFault(faultText, opt.faults));
    auto sim = startSim(opt);
    QVERIFY(sim);
    RawClient c;
    QVERIFY(c.connectTo(sim->port()));
    const QByteArray idn = kIdn + '\n';
    const QByteArray pud = "Bench supply 1\n";

    switch (fault) {
    case Reset:
        c.send("*IDN?\n");
        // The first answer is read before the second line goes out, which keeps it apart from the
        // reset.
        QCOMPARE(c.read(idn.size(), 2000), idn);
        c.send("*PUD?\n");
        QCOMPARE(c.read(1 << 20, 2000), QByteArray());
        // An orderly close would leave 0 here.
        QCOMPARE(c.endErr, ECONNRESET);
        break;
    case CloseMidAnswer:
        c.send("*IDN?\n*PUD?\n");
        // The answer has 53 bytes with its line feed, so 26 arrive. The second query, already
        // sent, gets nothing.
        QCOMPARE(c.read(1 << 20, 2000), idn.first(idn.size() / 2));
        QCOMPARE(c.endErr, 0);
        break;
    case HugeAnswer: {
        c.send("*IDN?\n*PUD?\n");
        // 1048576 bytes, one line feed and the next answer's 15 bytes: 1048592 in all. The answer
        // after the big one shows that the connection still works.
        const QByteArray got = c.read(1024 * 1024 + 1 + pud.size(), 2000);
        QCOMPARE(got.size(), 1024 * 1024 + 1 + pud.size());
        QVERIFY(got.startsWith("xxxx"));
        QVERIFY(got.endsWith('\n' + pud));
        break;
    }
    case LoseAnswer:
        c.send("*IDN?\n*PUD?\n");
        // Asks for far more than can come, so the read ends by 500 ms of silence and would also
        // catch a late first answer.
        QCOMPARE(c.read(1 << 20, 500), pud);
        break;
    case ErrorStorm:
        c.send("*CLS\n");
        // *CLS gives no answer to wait for, so the snapshot is asked until the queue is full.
        QTRY_COMPARE(sim->snapshot().errorQueueSize, 10);
        for (int i = 0; i < 9; ++i) {
            c.send("syst:err?\n");
            // A read for one byte returns with the first piece, which is expected to be the whole
            // short line.
            QCOMPARE(c.read(1, 2000), QByteArray("-100,Command error\n"));
        }
        c.send("syst:err?\n");
        // The tenth place holds the overflow mark, as in errorQueueKeepsFirstTen().
        QCOMPARE(c.read(1, 2000), QByteArray("-350,Queue overflow\n"));
        break;
    case StopReading:
        c.send("*IDN?\n*PUD?\n");
        QCOMPARE(c.read(1 << 20, 500), idn);
        // The buffers of both ends take some data even when nobody reads, so up to 64 MiB are
        // offered until they are full.
        QVERIFY(c.sendsBlock(64 << 20));
        break;
    case Pause: {
        // The 200 ms watchdog is shorter than the 400 ms pause that the next line brings, so it
        // must run out during the pause.
        c.send("syst:rem:cv:status rem;syst:rem:cc:status rem;sour:volt 5;sour:curr 1;outp 1;syst:com:wat set,200\n");
        QElapsedTimer t;
        t.start();
        c.send("outp?\n");
        // Held past the watchdog: the output went off before the query ran.
        QCOMPARE(c.read(2, 3000), QByteArray("0\n"));
        // A little less than the 400 ms, which leaves some slack for the timing.
        QVERIFY2(t.elapsed() >= 380, QByteArray::number(t.elapsed()).constData());
        QVERIFY(sim->snapshot().watchdogExpired);
        break;
    }
    case NoFinalLf:
        c.send("*PUD?\n*PUD?\n");
        // Without line feeds the two answers run straight into each other.
        QCOMPARE(c.read(1 << 20, 500), QByteArray("Bench supply 1Bench supply 1"));
        break;
    case ByteByByte: {
        c.send("*PUD?\n");
        QCOMPARE(c.read(pud.size(), 2000), pud);
        // The network may join bytes sent one by one, so three pieces are enough and not all 15
        // are demanded.
        QVERIFY2(c.chunks.size() >= 3, QByteArray::number(c.chunks.size()).constData());
        break;
    }
    }
}

void TestPsuSim::faultTexts_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("pauseAtLine");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("pause with time") << "pause@12:7000" << true << 12 << 7000;
    // Without a time the pause takes 6000 ms. The rows for the other faults and the refused texts
    // expect that same default.
    QTest::newRow("pause, default time") << "pause@3" << true << 3 << 6000;
    QTest::newRow("flag") << "byte-by-byte" << true << -1 << 6000;
    QTest::newRow("line missing") << "reset" << false << -1 << 6000;
    // Lines are counted from 1, so 0 names none.
    QTest::newRow("line zero") << "lose-answer@0" << false << -1 << 6000;
    // A time is accepted for pause alone.
    QTest::newRow("time on another fault") << "reset@2:100" << false << -1 << 6000;
    QTest::newRow("flag with a line") << "no-final-lf@2" << false << -1 << 6000;
    QTest::newRow("unknown") << "melt@2" << false << -1 << 6000;
}

void TestPsuSim::faultTexts()
{
    QFETCH(QString, fault);
    psusim::SimFaults f;
    QString why;
    // QTEST compares with the named column of the current row.
    QTEST(psusim::ParseFault(fault, f, &why), "ok");
    QTEST(f.pauseAtLine, "pauseAtLine");
    QTEST(f.pauseMs, "pauseMs");
    // A reason is given exactly when the text is refused. The accepted rows are known by a pause
    // line or by the byte-by-byte flag.
    QCOMPARE(why.isEmpty(), f.pauseAtLine != -1 || f.byteByByte);
}

void TestPsuSim::runtimeControls()
{
    auto sim = startSim();
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));

    // Fault options switch while connected.
    SimOptions opt = sim->options();
    opt.badVoltage = true;
    // setOptions() takes the complete options, so the test changes its copy and hands all of it
    // over.
    sim->setOptions(opt);
    QCOMPARE(sim->options().badVoltage, true);
    QCOMPARE(c.roundTrip("meas:volt?"), QByteArray("ERR"));
    opt.badVoltage = false;
    sim->setOptions(opt);
    QVERIFY(matches("\\d+\\.\\d{4}", c.roundTrip("meas:volt?")));

    // A late answer turns up on its own.
    sim->injectLateAnswer(QStringLiteral("12.5000"), 20);
    QByteArray buf;
    // Nothing was asked here; the line arrives by itself after the 20 ms.
    QVERIFY(c.readUntil("\n", buf));
    QCOMPARE(buf, QByteArray("12.5000\n"));

    // The newest connection wins; the old one is closed.
    Client second;
    QVERIFY(second.connectTo(sim->port()));
    // The first client notices the close only when its socket is served, which the repeated check
    // does while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(c.sock.state(), QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(second.roundTrip("outp?"), QByteArray("0"));
    // Counts the connections since the start, including the one already closed.
    QCOMPARE(sim->connectionCount(), 2);

    // Refusing does not touch the open connection; dropping it does.
    opt.refuseConnections = true;
    sim->setOptions(opt);
    Client third;
    QVERIFY(!third.connectTo(sim->port()));
    QCOMPARE(second.roundTrip("outp?"), QByteArray("0"));
    sim->dropConnection();
    // A drop ends the connection although the options stay as they are.
    QTRY_COMPARE_WITH_TIMEOUT(second.sock.state(), QAbstractSocket::UnconnectedState, 5000);

    // And the same port takes connections again.
    opt.refuseConnections = false;
    sim->setOptions(opt);
    Client fourth;
    QVERIFY(fourth.connectTo(sim->port()));
    // A full answer proves that the connection is served and not just accepted by the system.
    QCOMPARE(fourth.roundTrip("*IDN?"), kIdn);
}

void TestPsuSim::recordsReceivedLines()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimOptions opt = quietOptions();
    opt.recordFile = dir.filePath(QStringLiteral("lines.txt"));
    auto sim = startSim(opt);
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));

    // Nothing has been sent yet, so this has to run into its 50 ms.
    QVERIFY(!sim->waitForReceived(QStringLiteral("volt"), 50));
    // Three lines: the carriage return of the first is dropped, and the last is empty but recorded
    // like the others.
    c.send("*RST\r\nSOUR:VOLT 1\n\n");
    QVERIFY(sim->waitForReceived(QStringLiteral("VOLT 1"), 5000));
    QVERIFY(sim->waitForReceived(QStringLiteral("RST"), 0)); // earlier lines count too
    QCOMPARE(c.roundTrip("outp?"), QByteArray("0"));

    // The round trip adds two entries, its own line and the sentinel.
    const QStringList expected = {"*RST", "SOUR:VOLT 1", "", "outp?", QString::fromLatin1(kSentinel)};
    const QList<psusim::ReceivedLine> got = sim->received();
    QStringList texts;
    qint64 last = 0;
    for (const psusim::ReceivedLine &r : got) {
        texts << r.text;
        // Times may be equal but must not run backwards.
        QVERIFY(r.msSinceStart >= last);
        last = r.msSinceStart;
    }
    QCOMPARE(texts, expected);

    QFile file(opt.recordFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> fileLines = file.readAll().split('\n');
    // Five lines, each ending in a line feed, split into six parts, the last of them empty.
    QCOMPARE(fileLines.size(), expected.size() + 1); // ends with a line feed
    // A file line is the milliseconds, a tab and the text, with the same time that received()
    // reports.
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(fileLines[i], QByteArray::number(got[i].msSinceStart) + '\t' + expected[i].toLatin1());

    sim->clearReceived();
    QVERIFY(sim->received().isEmpty());
    // Waiting looks at the same list, so a cleared line no longer counts.
    QVERIFY(!sim->waitForReceived(QStringLiteral("RST"), 0));
}

void TestPsuSim::overlongLineIsCapped()
{
    auto sim = startSim();
    QVERIFY(sim);
    Client c;
    QVERIFY(c.connectTo(sim->port()));

    // 1 MiB without a line feed: the simulator has to limit what it keeps long before the line
    // ends.
    c.send(QByteArray(1024 * 1024, 'A'));
    c.send("\n");
    // The line feed ended the long line, so the next one is understood normally on the same
    // connection.
    QCOMPARE(c.roundTrip("*IDN?"), kIdn);
    const QList<psusim::ReceivedLine> got = sim->received();
    QVERIFY(!got.isEmpty());
    // The recorded text is cut at the limit; the rest of the line is dropped and not taken as
    // another line.
    QCOMPARE(got.first().text.size(), SimOptions().maxLineBytes);
    QCOMPARE(c.roundTrip("syst:err?"), QByteArray("-363,Input buffer overrun"));
}

void TestPsuSim::executableServesAndStops()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("rec.txt"));
    QProcess p;
    // PSUSIM_EXE comes from the build. With port 0 the real port is known only from what the
    // program prints.
    p.start(QStringLiteral(PSUSIM_EXE),
            {"--port", "0", "--model", "30x5", "--record", record, "--idn-serial", "42", "--sequencer-running"});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    // Output may come in pieces, so it is gathered until the first line is complete.
    while (!out.contains('\n') && p.waitForReadyRead(5000))
        out += p.readAllStandardOutput();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^psu-sim listening on 127\\.0\\.0\\.1:(\\d+)\n")).match(QString::fromLatin1(out));
    QVERIFY2(m.hasMatch(), out.constData());

    Client c;
    QVERIFY(c.connectTo(quint16(m.captured(1).toUInt())));
    QCOMPARE(c.roundTrip("sour:volt:max?;sour:curr:max?"), QByteArray("30;5"));
    // Shows that model, serial number and sequencer options all reached the simulator.
    QCOMPARE(c.roundTrip("*IDN?;syst:rem:cv:status?;syst:rem:cc:status?;outp?"),
             QByteArray("DELTA ELEKTRONIKA BV,SM30-AR-5,42,P0150,0;SEQ;SEQ;1"));

    // On Unix this sends SIGTERM. A normal exit with code 0 means the program handled it and was
    // not killed by it.
    p.terminate();
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Two round trips make four lines, each with its time and a tab. The file is read after the
    // exit, when it has been written out.
    QVERIFY(matches("\\d+\tsour:volt:max\\?;sour:curr:max\\?\n\\d+\t\\*OPC\\?;\\*PUD\\?\n"
                    "\\d+\t\\*IDN\\?;[^\n]*\n\\d+\t\\*OPC\\?;\\*PUD\\?\n",
                    file.readAll()));
}

void TestPsuSim::executableCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("mentions"); // in stdout + stderr

    // An option added to the program but not to this list is not noticed here.
    QTest::newRow("help lists every option")
        << QStringList{"--help"} << 0
        << QStringList{"--port", "--bind", "--model", "--load", "--delay", "--split", "--bad-voltage", "--no-idn",
                       "--no-maker", "--close-after", "--refuse", "--alarm", "--record", "--record-monotonic", "--step-ms", "--steps",
                       "--trigger-step", "--user-inputs", "--fault", "--idn", "--idn-serial", "--sequencer-running",
                       "REM", "LOC", "SEQ"};
    // Refused before anything is bound.
    QTest::newRow("non-loopback bind") << QStringList{"--bind", "192.0.2.1"} << 2 << QStringList{"loopback"};
    // An address covering all interfaces includes loopback but is refused like a foreign one.
    QTest::newRow("any-address bind") << QStringList{"--bind", "0.0.0.0"} << 2 << QStringList{"loopback"};
    // The model needs both numbers, as in 30x5.
    QTest::newRow("bad model") << QStringList{"--model", "70"} << 2 << QStringList{"--model"};
    QTest::newRow("bad port") << QStringList{"--port", "70000"} << 2 << QStringList{"--port"};
    QTest::newRow("bad user inputs") << QStringList{"--user-inputs", "256"} << 2 << QStringList{"--user-inputs"};
    QTest::newRow("bad trigger step") << QStringList{"--trigger-step", "x"} << 2 << QStringList{"--trigger-step"};
    // A comma would add a field to the comma-separated identification.
    QTest::newRow("serial with a comma") << QStringList{"--idn-serial", "1,2"} << 2 << QStringList{"--idn-serial"};
    QTest::newRow("unknown fault") << QStringList{"--fault", "melt@2"} << 2 << QStringList{"--fault", "melt"};
}

void TestPsuSim::executableCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, mentions);
    QProcess p;
    p.start(QStringLiteral(PSUSIM_EXE), args);
    // If the program wrongly accepted its arguments, it would go on serving and fail here after 5
    // s.
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    // Both outputs are searched together, so a message may appear on either.
    const QString text = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    for (const QString &word : mentions)
        QVERIFY2(text.contains(word), qPrintable(word + QStringLiteral(" missing in: ") + text));
}

// A main function with a core application object, which sockets and processes need, but without a
// display. The .moc include below brings in the code for the Q_OBJECT class defined in this source
// file.
QTEST_GUILESS_MAIN(TestPsuSim)
#include "tst_psusim.moc"
