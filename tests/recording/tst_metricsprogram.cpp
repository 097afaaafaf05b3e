// The monitoring endpoint in the whole program, against the simulator: a
// scrape while it polls passes promtool and shows the supply's alarm bits,
// its counters only grow, it listens on loopback unless told otherwise, a
// taken range of ports is refused clearly, and a real Prometheus server
// follows the supply's voltage and sees the program go.
#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/configuration.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/commwindow.h"
#include "support/runprogram.h"
#include "support/wire.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

extern char **environ;

namespace {

// Bits 8, 10 and 11 of status register A, that is 0x100, 0x400 and 0x800. The simulator is given
// them, and the scraped alarm series must show the same ones.
constexpr quint32 OverTemperature = 1u << 8;
constexpr quint32 AcFail = 1u << 10;
constexpr quint32 Interlock = 1u << 11;

void writeConfiguration(const QByteArray &config)
{
    PsuState scratch;
    InitProgramValues(scratch);
    // The old folder goes first, so a key missing from `config` can't come from a file left by an
    // earlier test. A failed check here returns only from this helper, which is why callers look
    // at currentTestFailed() before they go on.
    QDir(SettingsDir()).removeRecursively();
    QVERIFY(QDir().mkpath(SettingsDir()));
    QFile f(ConfigurationPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(config), config.size());
}

// GET over loopback with a blocking socket; the body, or an empty text.
QByteArray httpGet(quint16 port, const QByteArray &target)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return {};
    s.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray got;
    QDeadlineTimer deadline(10000);
    // Ends when the body is complete, the peer closes or 10 s have passed. The waits don't run the
    // event loop, so a server living in the calling thread couldn't answer meanwhile.
    while (!deadline.hasExpired() && s.state() == QAbstractSocket::ConnectedState) {
        s.waitForReadyRead(100);
        got += s.readAll();
        // Our endpoint keeps the connection; its answer has a length.
        const int head = got.indexOf("\r\n\r\n");
        const int at = got.toLower().indexOf("content-length:");
        if (head >= 0 && at >= 0 && at < head) {
            // 15 is the length of "content-length:"; the number runs from there to the end of its
            // line. With a head ending at offset 100 and a length of 2000, the answer is complete
            // at 100 + 4 + 2000 = 2104 bytes, the 4 being the CR LF CR LF after the head.
            const qsizetype length = got.mid(at + 15, got.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (got.size() >= head + 4 + length)
                break;
        }
    }
    got += s.readAll();
    const int head = got.indexOf("\r\n\r\n");
    // Any status but 200 gives an empty text, the same as no connection, so callers can simply ask
    // again.
    if (!got.startsWith("HTTP/1.1 200") || head < 0)
        return {};
    return got.mid(head + 4);
}

// The value of one sample line of an exposition: `name{labels...` with the
// given label among them; NaN when there is none.
double seriesValue(const QByteArray &text, const QByteArray &name, const QByteArray &label = {})
{
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith(name + '{') || (!label.isEmpty() && !line.contains(label)))
            continue;
        return line.mid(line.lastIndexOf(' ') + 1).toDouble();
    }
    // NaN compares false with every number, so a wait for >= 5 or == 1.0 goes on while the series
    // is absent.
    return qQNaN();
}

// promtool's verdict on a text; empty when it passes.
QString promtoolComplaint(const QByteArray &text)
{
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("promtool")),
            {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!p.waitForStarted(10000))
        return QStringLiteral("promtool did not start");
    p.write(text);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return QStringLiteral("promtool did not finish");
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Whether something listens on exactly this IPv4 address and port, from
// the kernel's table of TCP sockets.
bool listensOn(quint32 address, quint16 port)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Addresses are in network order, printed as a host-order word.
    const QByteArray local = QByteArray::number(qFromBigEndian(address), 16).rightJustified(8, '0').toUpper() + ':'
                             + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    for (const QByteArray &line : f.readAll().split('\n')) {
        // simplified() removes the leading blanks and runs of blanks, which would otherwise shift
        // the columns. Column 1 is the local address, column 3 the socket state, where 0A means
        // listening.
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 3 && cols[1] == local && cols[3] == "0A")
            return true;
    }
    return false;
}

// A Prometheus server of the test's own, on loopback, ended (SIGTERM, then
// SIGKILL) whatever way the test leaves.
class PrometheusServer
{
public:
    ~PrometheusServer() { stop(); }

    // Writes the configuration, then spawns the server with its output in prometheus.log. True
    // says only that the process was created: it may not answer queries yet, so callers have to
    // poll.
    bool start(const QString &folder, quint16 target, quint16 webPort)
    {
        const QString config = folder + QStringLiteral("/prometheus.yml");
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // The timeout stays below the interval because Prometheus rejects a configuration where it
        // is longer.
        f.write(QStringLiteral("global:\n"
                               "  scrape_interval: 1s\n"
                               "  scrape_timeout: 900ms\n"
                               "scrape_configs:\n"
                               "  - job_name: qvpsu\n"
                               "    static_configs:\n"
                               "      - targets: ['127.0.0.1:%1']\n")
                    .arg(target)
                    .toUtf8());
        f.close();
        // posix_spawn takes a path and doesn't search PATH, so the full one is looked up here.
        const QByteArray exe = QStandardPaths::findExecutable(QStringLiteral("prometheus")).toLocal8Bit();
        // `args` owns the bytes that `argv` points into, so it has to live, unchanged, until
        // posix_spawn returns.
        const QList<QByteArray> args{exe,
                                     "--config.file=" + config.toLocal8Bit(),
                                     "--storage.tsdb.path=" + (folder + QStringLiteral("/data")).toLocal8Bit(),
                                     "--web.listen-address=127.0.0.1:" + QByteArray::number(webPort),
                                     "--log.level=warn"};
        std::vector<char *> argv;
        for (const QByteArray &a : args)
            argv.push_back(const_cast<char *>(a.constData()));
        argv.push_back(nullptr);
        const QByteArray log = (folder + QStringLiteral("/prometheus.log")).toLocal8Bit();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Actions run in the order added: descriptor 1 is opened on the log first, then 2 is made
        // a copy of it. Swapped, errors would go to the test's own output.
        posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&m_pid, exe.constData(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number, and after a failure the stored pid is unspecified;
        // 0 marks that there is nothing to stop.
        if (rc != 0)
            m_pid = 0;
        return m_pid != 0;
    }

    // Asks with SIGTERM and polls for up to 100 × 50 ms = 5 s, then kills and waits without limit.
    // waitpid also reaps the child. Setting m_pid to 0 makes a second call do nothing, so a pid
    // that the system has since reused isn't signalled.
    void stop()
    {
        if (m_pid == 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return;
            }
            QThread::msleep(50);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

// One instant query of Prometheus's HTTP API: the first result's value.
double promQuery(quint16 webPort, const QString &query)
{
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("query"), query);
    // Full encoding turns the braces and quotes of a query such as up{job="qvpsu"} into percent
    // codes, which keeps the request line valid.
    const QByteArray body =
        httpGet(webPort, "/api/v1/query?" + q.toString(QUrl::FullyEncoded).toLatin1());
    // An empty or failed answer parses to an empty object and ends as an empty array, so it gives
    // NaN like a query without results.
    const QJsonArray result = QJsonDocument::fromJson(body).object()[QStringLiteral("data")][QStringLiteral("result")].toArray();
    if (result.isEmpty())
        return qQNaN();
    return result[0][QStringLiteral("value")][1].toString().toDouble();
}

} // namespace

class TestMetricsProgram : public QObject
{
    Q_OBJECT
private slots:
    void scrapeWhilePolling();
    void menuItemAndTakenPorts();
    void prometheusFollowsTheProgram();
};

void TestMetricsProgram::scrapeWhilePolling()
{
    if (QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty())
        QSKIP("promtool is not installed (scripts/setup-deps.sh installs it)");
    // Enabled, the rest left to the defaults.
    writeConfiguration("[Metrics]\r\nEnabled=1\r\n");
    if (QTest::currentTestFailed())
        return;
    // Declared outside the hooks so that the simulator lives through the whole run; it is created
    // only once the application object exists.
    std::unique_ptr<psusim::SupplySimulator> sim;
    StartupHooks hooks;
    hooks.afterApplication = [&] {
        psusim::SimOptions o;
        o.alarmBitsA = OverTemperature | AcFail;
        sim = StartSimulator(o);
    };
    hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        QObject::connect(&fp, &QObject::destroyed, [&] { sim->stop(); });
        PostConnect(psu, comm, sim->port());
        QTimer::singleShot(0, &fp, [&] {
            // A failed check returns from this lambda alone. The guard closes the front panel on
            // each way out, so the program ends and RunProgramWith returns.
            const auto end = qScopeGuard([&fp] { fp.closeWithoutQuestion(); });
            const quint16 port = comm.metricsPort();
            // Sixteen ports count from 9462, so 9462 to 9477 are all right; another program may
            // hold the first.
            QVERIFY2(port >= 9462 && port < 9462 + 16, qPrintable(comm.metricsText()));
            // Loopback only, by default.
            QVERIFY(listensOn(QHostAddress(QHostAddress::LocalHost).toIPv4Address(), port));
            QVERIFY(!listensOn(0, port));
            const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(port);
            QVERIFY(CommLog(comm).contains(QStringLiteral("Monitoring: live figures at ") + url));
            QVERIFY(QTest::qWaitFor([&] { return fp.findChild<QLabel *>(QStringLiteral("metricsst"))->text().contains(url); }, 5000));

            QVERIFY(QTest::qWaitFor([&] { return psu.Connected && psu.live().StatRegA != 0; }, 10000));
            QByteArray first;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    first = httpGet(port, "/metrics");
                    return seriesValue(first, "qvpsu_polls_total") >= 5;
                },
                10000));
            const QString complaint = promtoolComplaint(first);
            QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
            QVERIFY(first.contains("model=\"SM70-AR-24\",serial=\"000012345678\",title=\"Rack 2 \\\"left\\\"\""));
            QCOMPARE(seriesValue(first, "qvpsu_link_up"), 1.0);
            QCOMPARE(seriesValue(first, "qvpsu_status_alarm", "alarm=\"over_temperature\""), 1.0);
            QCOMPARE(seriesValue(first, "qvpsu_status_alarm", "alarm=\"ac_fail\""), 1.0);
            QCOMPARE(seriesValue(first, "qvpsu_status_alarm", "alarm=\"interlock\""), 0.0);
            QCOMPARE(seriesValue(first, "qvpsu_output_on"), 0.0);

            // Another alarm at the supply: the series follow.
            psusim::SimOptions o = sim->options();
            // The new value replaces both earlier alarm bits, so once interlock shows, the other
            // two series must read 0.
            o.alarmBitsA = Interlock;
            sim->setOptions(o);
            QByteArray second;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    second = httpGet(port, "/metrics");
                    return seriesValue(second, "qvpsu_status_alarm", "alarm=\"interlock\"") == 1.0;
                },
                10000));
            QCOMPARE(seriesValue(second, "qvpsu_status_alarm", "alarm=\"over_temperature\""), 0.0);
            QCOMPARE(seriesValue(second, "qvpsu_status_alarm", "alarm=\"ac_fail\""), 0.0);

            // Counters only grow.
            for (const QByteArray name : {"qvpsu_polls_total", "qvpsu_late_answers_total", "qvpsu_receive_timeouts_total",
                                          "qvpsu_reconnects_total", "qvpsu_samples_recorded_total",
                                          "qvpsu_samples_lost_total", "qvpsu_poll_interval_seconds_count"}) {
                // A series missing from either scrape is NaN and fails this comparison too.
                QVERIFY2(seriesValue(second, name) >= seriesValue(first, name), name.constData());
            }
            QVERIFY(seriesValue(second, "qvpsu_polls_total") > seriesValue(first, "qvpsu_polls_total"));
            QVERIFY(seriesValue(second, "qvpsu_poll_interval_seconds_count") > 0);

            // No request reached the supply: only the session's own lines.
            for (const psusim::ReceivedLine &line : sim->received())
                QVERIFY2(!line.text.contains(QLatin1String("metrics")), qPrintable(line.text));
        });
    };
    QCOMPARE(RunProgramWith({QStringLiteral("/t"), QStringLiteral("Rack 2 \"left\"")}, std::move(hooks)), 0);
    sim.reset();
}

void TestMetricsProgram::menuItemAndTakenPorts()
{
    // Sixteen ports in a row, all taken, for the second run.
    std::vector<std::unique_ptr<QTcpServer>> held;
    quint16 first = 0;
    // Looks for a free run: the system picks the first port and the next 15 are tried. If one is
    // taken, the inner loop stops short and the next attempt drops what was held and starts anew.
    for (int attempt = 0; attempt < 50 && held.size() < 16; ++attempt) {
        held.clear();
        auto probe = std::make_unique<QTcpServer>();
        QVERIFY(probe->listen(QHostAddress::LocalHost, 0));
        first = probe->serverPort();
        // Keeps the whole run in range: the highest start is 65519, whose last port is 65534.
        if (first > 65535 - 16)
            continue;
        held.push_back(std::move(probe));
        for (int i = 1; i < 16; ++i) {
            auto s = std::make_unique<QTcpServer>();
            if (!s->listen(QHostAddress::LocalHost, quint16(first + i)))
                break;
            held.push_back(std::move(s));
        }
    }
    QCOMPARE(held.size(), size_t(16));

    // No [Metrics] keys: off; the menu item starts it, the saver writes the keys.
    writeConfiguration("[Device]\r\nResetOnConnect=0\r\n");
    if (QTest::currentTestFailed())
        return;
    QString saved;
    StartupHooks hooks;
    hooks.beforeLoop = [&](PsuState &, TPsuFrontpF &fp, Tpsucomf &comm) {
        QTimer::singleShot(0, &fp, [&] {
            const auto end = qScopeGuard([&fp] { fp.closeWithoutQuestion(); });
            QCOMPARE(comm.metricsPort(), quint16(0));
            QCOMPARE(comm.metricsText(), QStringLiteral("Monitoring: off"));
            QAction *item = comm.findChild<QAction *>(QStringLiteral("metricsmn"));
            QVERIFY(item && !item->isChecked());
            QCOMPARE(item->text().remove(QLatin1Char('&')), QStringLiteral("Offer live figures for monitoring"));
            // The port is checked straight after, with no wait, so the item has to start the
            // endpoint before trigger() returns.
            item->trigger();
            QVERIFY(comm.metricsPort() >= 9462);
            QVERIFY(!httpGet(comm.metricsPort(), "/metrics").isEmpty());
            // The operator saves the configuration, then points it at the taken range in the file.
            comm.findChild<QAction *>(QStringLiteral("saveccfgmn"))->trigger();
            QFile f(ConfigurationPath());
            QVERIFY(f.open(QIODevice::ReadOnly));
            saved = QString::fromUtf8(f.readAll());
            item->trigger();
            QCOMPARE(comm.metricsPort(), quint16(0));
        });
    };
    QCOMPARE(RunProgramWith({}, std::move(hooks)), 0);
    QVERIFY2(saved.contains(QStringLiteral("[Metrics]\r\nEnabled=1\r\nAddress=127.0.0.1\r\nPort=9462\r\n")),
             qPrintable(saved));
    QVERIFY(saved.contains(QStringLiteral("ResetOnConnect=0")));

    // `held` is still in scope, so its sixteen servers keep the ports taken through this run.
    writeConfiguration("[Metrics]\r\nEnabled=1\r\nPort=" + QByteArray::number(first) + "\r\n");
    if (QTest::currentTestFailed())
        return;
    const QString expected = QStringLiteral("Monitoring not offered: ports %1 to %2 on 127.0.0.1 are all taken")
                                 .arg(first)
                                 .arg(first + 15);
    hooks.beforeLoop = [&](PsuState &, TPsuFrontpF &fp, Tpsucomf &comm) {
        QTimer::singleShot(0, &fp, [&] {
            const auto end = qScopeGuard([&fp] { fp.closeWithoutQuestion(); });
            QCOMPARE(comm.metricsPort(), quint16(0));
            QVERIFY(CommLog(comm).contains(expected));
            QVERIFY(QTest::qWaitFor([&] { return fp.findChild<QLabel *>(QStringLiteral("metricsst"))->text() == expected; }, 5000));
        });
    };
    QCOMPARE(RunProgramWith({}, std::move(hooks)), 0);
}

void TestMetricsProgram::prometheusFollowsTheProgram()
{
    if (QStandardPaths::findExecutable(QStringLiteral("prometheus")).isEmpty())
        QSKIP("prometheus is not installed (scripts/setup-deps.sh installs it)");
    // Order of declaration matters: at the end the log guard runs first, then the server is
    // stopped, and only then is its folder removed.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const quint16 target = FreeLoopbackPort();
    const quint16 web = FreeLoopbackPort();
    QVERIFY(target != 0 && web != 0 && target != web);
    writeConfiguration("[Metrics]\r\nEnabled=1\r\nAddress=127.0.0.1\r\nPort=" + QByteArray::number(target) + "\r\n");
    if (QTest::currentTestFailed())
        return;
    PrometheusServer prometheus;
    QVERIFY(prometheus.start(folder.path(), target, web));
    const auto prometheusLog = qScopeGuard([&] {
        if (QTest::currentTestFailed()) {
            QFile log(folder.filePath(QStringLiteral("prometheus.log")));
            if (log.open(QIODevice::ReadOnly))
                qWarning("prometheus: %s", log.readAll().right(2000).constData());
        }
    });

    std::unique_ptr<psusim::SupplySimulator> sim;
    bool followed = false;
    StartupHooks hooks;
    hooks.afterApplication = [&] {
        psusim::SimOptions o;
        // Without noise the measured voltage can be held to within 0.1 V of 12.5.
        o.noise = 0;
        sim = StartSimulator(o);
    };
    hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        QObject::connect(&fp, &QObject::destroyed, [&] { sim->stop(); });
        PostConnect(psu, comm, sim->port());
        QTimer::singleShot(0, &fp, [&] {
            const auto end = qScopeGuard([&fp] { fp.closeWithoutQuestion(); });
            // Only the exact port will do: had the program moved on to a neighbouring one,
            // Prometheus would be scraping the wrong address.
            QCOMPARE(comm.metricsPort(), target);
            QVERIFY(QTest::qWaitFor([&] { return psu.Connected && fp.linkState() == 1; }, 10000));
            // Prometheus scrapes the program.
            QVERIFY(QTest::qWaitFor([&] { return promQuery(web, QStringLiteral("up{job=\"qvpsu\"}")) == 1.0; }, 30000));
            // The operator sets 12.5 V and switches the output on.
            psu.VoltSet = 12.5;
            psu.AmpSet = 2;
            psu.OutputOn = true;
            // Posted after the three fields are set, since the message carries no values of its
            // own.
            PostMessage(psu.CommWnd, WM_COMMLINK, CL_APPLY_OUTPUT, 0);
            QVERIFY(QTest::qWaitFor([&] { return sim->snapshot().outputOn; }, 5000));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // NaN from a missing result fails both comparisons, so the wait goes on until
                    // a scrape made after the switch has come in.
                    return qAbs(promQuery(web, QStringLiteral("qvpsu_measured_voltage_volts")) - 12.5) < 0.1
                           && promQuery(web, QStringLiteral("qvpsu_output_on")) == 1.0;
                },
                30000));
            QCOMPARE(promQuery(web, QStringLiteral("qvpsu_setpoint_voltage_volts")), 12.5);
            // Reached only when every check above has passed; the test looks at it after the run,
            // which also catches a lambda that never ran.
            followed = true;
        });
    };
    QCOMPARE(RunProgramWith({}, std::move(hooks)), 0);
    sim.reset();
    QVERIFY(followed);

    // The program is gone: its target goes down.
    int argc = 1;
    char name[] = "tst_rec_metricsprogram";
    char *argv[] = {name, nullptr};
    // The program's own application object is gone by now, so the test makes one for the event
    // processing in qWaitFor. argc and argv must outlive it.
    QCoreApplication app(argc, argv);
    QVERIFY(QTest::qWaitFor([&] { return promQuery(web, QStringLiteral("up{job=\"qvpsu\"}")) == 0.0; }, 30000));
}

// No application object is made here: the program run by each case brings its own, and a process
// can have only one at a time.
int main(int argc, char *argv[])
{
    TestMetricsProgram tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_metricsprogram.moc"
