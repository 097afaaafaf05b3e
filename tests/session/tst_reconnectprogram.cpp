// Reconnection through the whole program against the simulator: the front
// panel follows the lost and restored link, the run timer stays stopped, the
// information page counts the reconnect, one measurement file holds the
// samples before and after (another supply answering meanwhile is left alone),
// and the program's end during a wait is quick.
#include "frontpanel/tpsufrontpf.h"
#include "recording/localdatetimetext.h"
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
#include <QDir>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString OtherIdn = QStringLiteral("DELTA ELEKTRONIKA BV,SM15-K,000099999999,P0160,0");

struct MeasurementFile
{
    QString idn;
    QList<QDateTime> times;
};

QList<MeasurementFile> readMeasurementFiles(const QString &folder)
{
    QList<MeasurementFile> files;
    const LocalDateTimeText dateTime;
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile f(folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        MeasurementFile m;
        for (const QByteArray &raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(QLatin1String("# PSU IDN: \t")))
                m.idn = line.mid(12);
            else if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
                m.times << QLocale::system().toDateTime(line.section(QLatin1Char('\t'), 0, 0), dateTime.format());
        }
        files << m;
    }
    return files;
}

// The longest step between successive time stamps, in seconds.
qint64 longestStep(const QList<QDateTime> &times)
{
    qint64 longest = 0;
    for (qsizetype i = 1; i < times.size(); ++i)
        longest = qMax(longest, times[i - 1].secsTo(times[i]));
    return longest;
}

} // namespace

class TestReconnectProgram : public QObject
{
    Q_OBJECT
private slots:
    void measurementFileAcrossAReconnect_data();
    void measurementFileAcrossAReconnect();
    void programEndDuringAWaitIsQuick();
    void settingLoadedAndSaved_data();
    void settingLoadedAndSaved();
};

void TestReconnectProgram::measurementFileAcrossAReconnect_data()
{
    QTest::addColumn<bool>("sameSupply");
    QTest::newRow("same supply") << true;
    QTest::newRow("another supply") << false;
}

void TestReconnectProgram::measurementFileAcrossAReconnect()
{
    QFETCH(bool, sameSupply);
    std::unique_ptr<psusim::SupplySimulator> sim;
    quint16 port = 0;
    QString log, infoPage;
    bool stoppedAtLoss = false, stayedStopped = false, panelFollowed = false, outputLeftOff = false;
    bool otherGotQueriesOnly = true, otherLeftAlone = sameSupply;
    qsizetype linesBeforeRestore = 0;
    QString folder;

    StartupHooks hooks;
    hooks.afterApplication = [&] {
        sim = StartSimulator();
        port = sim->port();
    };
    hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        // The test's private documents folder, emptied for each case.
        folder = DocumentsDir() + QStringLiteral("Measured");
        QDir(folder).removeRecursively();
        psu.SaveMeasEvery = 0;
        PostConnect(psu, comm, port);
        QTimer::singleShot(0, &fp, [&] {
            // Whatever fails on the way, the program ends.
            const auto end = qScopeGuard([&fp] { fp.closeWithoutQuestion(); });
            const auto counting = [&psu] {
                QMutexLocker lock(&psu.PsuLock);
                return psu.Control.Counting;
            };
            QVERIFY(QTest::qWaitFor([&] { return fp.linkState() == 1 && psu.Connected; }, 10000));
            QTest::qWait(800);
            // The operator starts the run timer (Control, S&TART); its output goes on.
            QAction *startStop = fp.findChild<QAction *>(QStringLiteral("statstopmenu"));
            startStop->trigger();
            QVERIFY(counting());
            QVERIFY(QTest::qWaitFor([&] { return sim->snapshot().outputOn; }, 5000));
            // The supply goes away and comes back after the first try.
            sim.reset();
            QVERIFY(QTest::qWaitFor([&] { return comm.reconnecting() && fp.linkState() == 2; }, 5000));
            stoppedAtLoss = !counting();
            // What was taken before the loss is in the file at once.
            QVERIFY(QTest::qWaitFor([&] { return readMeasurementFiles(folder).value(0).times.size() >= 3; }, 5000));
            QTest::qWait(1600);
            linesBeforeRestore = readMeasurementFiles(folder).value(0).times.size();
            psusim::SimOptions o;
            o.port = port;
            if (!sameSupply) {
                // Another supply answers at the address first: it is asked
                // who it is, and left alone.
                psusim::SimOptions other = o;
                other.idn = OtherIdn;
                sim = std::make_unique<psusim::SupplySimulator>(other);
                QVERIFY(sim->start());
                QVERIFY(QTest::qWaitFor([&] { return CommLog(comm).contains(QLatin1String("not taken over")); }, 8000));
                QVERIFY(QTest::qWaitFor([&] { return !comm.sessionRunning(); }, 3000));
                QVERIFY(comm.reconnecting() && fp.linkState() == 2);
                for (const psusim::ReceivedLine &line : sim->received())
                    otherGotQueriesOnly = otherGotQueriesOnly && line.text.endsWith(QLatin1Char('?'));
                otherLeftAlone = sim->snapshot().cvMode == QLatin1String("LOC") && sim->snapshot().watchdogMs < 0;
                sim.reset();
            }
            sim = std::make_unique<psusim::SupplySimulator>(o);
            QVERIFY(sim->start());
            QVERIFY(QTest::qWaitFor([&] { return !comm.reconnecting() && fp.linkState() == 1; }, 40000));
            panelFollowed = true;
            // Past the information page's next refresh.
            QTest::qWait(1300);
            stayedStopped = !counting() && startStop->text() == QLatin1String("S&TART");
            // The restarted supply's output is off, and the program leaves it so.
            outputLeftOff = !sim->snapshot().outputOn;
            for (const psusim::ReceivedLine &line : sim->received())
                outputLeftOff = outputLeftOff && !line.text.contains(QLatin1String("output 1"));
            log = CommLog(comm);
            infoPage = fp.findChild<QLabel *>(QStringLiteral("linkqualityst"))->text();
        });
    };
    QCOMPARE(RunProgramWith({}, std::move(hooks)), 0);
    sim.reset();
    QVERIFY(panelFollowed);

    QVERIFY(stoppedAtLoss);
    QVERIFY(stayedStopped);
    QVERIFY(outputLeftOff);
    // Nothing was queued for the supply while the link was down.
    const QString outage = log.section(QLatin1String("Link lost"), 1).section(QLatin1String("Link restored"), 0, 0);
    QVERIFY2(!outage.isEmpty() && !outage.contains(QLatin1String("SEND>")), qPrintable(outage));
    QVERIFY(log.contains(QLatin1String("Run timer stopped: the link was lost")));
    QVERIFY(log.contains(QLatin1String("Run timer stays stopped")));
    QVERIFY(log.contains(QLatin1String("Link restored after ")));
    QVERIFY2(infoPage.contains(QLatin1String("Reconnects 1, ")), qPrintable(infoPage));
    QVERIFY(infoPage.contains(QLatin1String("Poll interval: median ")));

    QVERIFY(linesBeforeRestore >= 3);
    // Only the lost supply is taken up again, so its samples after the
    // restore follow in the same file; the outage (tried again at 1 and 3 s,
    // and on while another supply answered) shows as a step in the time stamps.
    const QList<MeasurementFile> files = readMeasurementFiles(folder);
    QCOMPARE(files.size(), 1);
    QVERIFY(files[0].idn.startsWith(QLatin1String("DELTA ELEKTRONIKA BV,SM70")));
    QVERIFY(!log.contains(QLatin1String("Another supply")));
    QVERIFY(files[0].times.size() > linesBeforeRestore + 3);
    QVERIFY2(longestStep(files[0].times) >= 2, qPrintable(QString::number(longestStep(files[0].times))));
    QVERIFY(otherGotQueriesOnly);
    QVERIFY(otherLeftAlone);
    QCOMPARE(log.contains(QLatin1String("another supply answers at 127.0.0.1:")), !sameSupply);
}

void TestReconnectProgram::programEndDuringAWaitIsQuick()
{
    std::unique_ptr<psusim::SupplySimulator> sim;
    quint16 port = 0;
    QElapsedTimer closing;
    StartupHooks hooks;
    hooks.afterApplication = [&] {
        sim = StartSimulator();
        port = sim->port();
    };
    hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        PostConnect(psu, comm, port);
        QTimer::singleShot(0, &fp, [&] {
            const auto end = qScopeGuard([&fp] { fp.closeWithoutQuestion(); });
            QVERIFY(QTest::qWaitFor([&] { return fp.linkState() == 1 && psu.Connected; }, 10000));
            sim.reset();
            QVERIFY(QTest::qWaitFor([&] { return comm.reconnecting() && fp.linkState() == 2; }, 5000));
            QTest::qWait(200);
            // The operator closes the window while the program waits for the next try.
            closing.start();
            fp.close();
        });
    };
    QCOMPARE(RunProgramWith({}, std::move(hooks)), 0);
    QVERIFY(closing.isValid());
    QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));
}

// "ReconnectAutomatically" in [Device] sets the Settings menu's item at
// start-up (on without the key), and "Save Current config!" writes the item's
// state back.
void TestReconnectProgram::settingLoadedAndSaved_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("without the key") << QByteArray("[Device]\r\nFastMode=0\r\n") << true;
    QTest::newRow("off") << QByteArray("[Device]\r\nReconnectAutomatically=0\r\n") << false;
}

void TestReconnectProgram::settingLoadedAndSaved()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, loaded);
    // Where the program will look, as its start-up works it out.
    PsuState values;
    InitProgramValues(values);
    const QString path = ConfigurationPath();
    QVERIFY(path.startsWith(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))));
    QFile::remove(path);
    if (!file.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    bool checkedAtStart = !loaded;
    StartupHooks hooks;
    hooks.beforeLoop = [&](PsuState &, TPsuFrontpF &fp, Tpsucomf &comm) {
        QTimer::singleShot(0, &fp, [&] {
            checkedAtStart = comm.reconnectChecked();
            // The operator flips the item and saves.
            comm.findChild<QAction *>(QStringLiteral("reconnectmn"))->trigger();
            comm.findChild<QAction *>(QStringLiteral("saveccfgmn"))->trigger();
            fp.closeWithoutQuestion();
        });
    };
    QCOMPARE(RunProgramWith({}, std::move(hooks)), 0);
    QCOMPARE(checkedAtStart, loaded);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QVERIFY2(bytes.contains(QByteArray("ReconnectAutomatically=") + (loaded ? "0" : "1") + "\r\n"), bytes.constData());
    QCOMPARE(bytes.count("ReconnectAutomatically="), 1);
}

int main(int argc, char *argv[])
{
    // Each case makes its own application object: the program body makes one.
    TestReconnectProgram tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_reconnectprogram.moc"
