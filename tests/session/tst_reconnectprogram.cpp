// Reconnection through the whole program against the simulator: the front
// panel follows the lost and restored link, the run timer stays stopped, the
// information page counts the reconnect, one measurement file holds the
// samples before and after for the same supply (a new file for another),
// and the program's end during a wait is quick.
#include "frontpanel/tpsufrontpf.h"
#include "recording/localdatetimetext.h"
#include "runprogram.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"

#include <QDir>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QFile>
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
    bool stoppedAtLoss = false, stayedStopped = false, panelFollowed = false;
    qsizetype linesBeforeRestore = 0;
    QString folder;

    StartupHooks hooks;
    hooks.afterApplication = [&] {
        psusim::SimOptions o;
        o.port = 0;
        sim = std::make_unique<psusim::SupplySimulator>(o);
        sim->start();
        port = sim->port();
    };
    hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        // The test's private documents folder, emptied for each case.
        folder = DocumentsDir() + QStringLiteral("Measured");
        QDir(folder).removeRecursively();
        psu.SaveMeasEvery = 0;
        comm.setHostText(QStringLiteral("127.0.0.1"));
        comm.setPortText(QString::number(port));
        PostMessage(psu.CommWnd, WM_COMMLINK, CL_CONNECT, 0);
        QTimer::singleShot(0, &fp, [&] {
            // Whatever fails on the way, the program ends.
            const auto end = qScopeGuard([&fp] { fp.closeWithoutQuestion(); });
            const auto counting = [&psu] {
                QMutexLocker lock(&psu.PsuLock);
                return psu.Control.Counting;
            };
            QVERIFY(QTest::qWaitFor([&] { return fp.linkState() == 1 && psu.Connected; }, 10000));
            QTest::qWait(800);
            {
                QMutexLocker lock(&psu.PsuLock);
                psu.Control.Counting = true;
            }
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
            if (!sameSupply)
                o.idn = OtherIdn;
            sim = std::make_unique<psusim::SupplySimulator>(o);
            QVERIFY(sim->start());
            QVERIFY(QTest::qWaitFor([&] { return !comm.reconnecting() && fp.linkState() == 1; }, 8000));
            panelFollowed = true;
            // Past the information page's next refresh.
            QTest::qWait(1300);
            stayedStopped = !counting();
            log = comm.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText();
            infoPage = fp.findChild<QLabel *>(QStringLiteral("linkqualityst"))->text();
        });
    };
    QCOMPARE(RunProgramWith({}, std::move(hooks)), 0);
    sim.reset();
    QVERIFY(panelFollowed);

    QVERIFY(stoppedAtLoss);
    QVERIFY(stayedStopped);
    QVERIFY(log.contains(QLatin1String("Run timer stopped: the link was lost")));
    QVERIFY(log.contains(QLatin1String("Run timer stays stopped")));
    QVERIFY(log.contains(QLatin1String("Link restored after ")));
    QVERIFY2(infoPage.contains(QLatin1String("1 reconnects")), qPrintable(infoPage));
    QVERIFY(infoPage.contains(QLatin1String("Poll interval: median ")));

    QVERIFY(linesBeforeRestore >= 3);
    const QList<MeasurementFile> files = readMeasurementFiles(folder);
    if (sameSupply) {
        QCOMPARE(files.size(), 1);
        QVERIFY(!log.contains(QLatin1String("Another supply")));
        // The samples after the restore follow in the same file; the outage
        // (tried again at 1 and 3 s) shows as a step in the time stamps.
        QVERIFY(files[0].times.size() > linesBeforeRestore + 3);
        QVERIFY2(longestStep(files[0].times) >= 2, qPrintable(QString::number(longestStep(files[0].times))));
    } else {
        QCOMPARE(files.size(), 2);
        QVERIFY(log.contains(QLatin1String("Another supply answered")));
        QVERIFY(files[0].idn.startsWith(QLatin1String("DELTA ELEKTRONIKA BV,SM70")));
        QCOMPARE(files[0].times.size(), linesBeforeRestore);
        QCOMPARE(files[1].idn, OtherIdn);
        QVERIFY(files[1].times.size() > 3);
    }
}

void TestReconnectProgram::programEndDuringAWaitIsQuick()
{
    std::unique_ptr<psusim::SupplySimulator> sim;
    quint16 port = 0;
    QElapsedTimer closing;
    StartupHooks hooks;
    hooks.afterApplication = [&] {
        psusim::SimOptions o;
        o.port = 0;
        sim = std::make_unique<psusim::SupplySimulator>(o);
        sim->start();
        port = sim->port();
    };
    hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        comm.setHostText(QStringLiteral("127.0.0.1"));
        comm.setPortText(QString::number(port));
        PostMessage(psu.CommWnd, WM_COMMLINK, CL_CONNECT, 0);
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

int main(int argc, char *argv[])
{
    // Each case makes its own application object: the program body makes one.
    TestReconnectProgram tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_reconnectprogram.moc"
