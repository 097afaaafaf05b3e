// The program's end with a session running, against the simulator: the
// supply must be switched off and its watchdog stopped before the program
// is gone, whether the operator confirms the close or a signal ends it.
#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "app/startup.h"
#include "supplysimulator.h"
#include "support/capturedstderr.h"
#include "support/commwindow.h"
#include "support/runprogram.h"
#include "support/wire.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

// The end sequence arrived, in order, after the last poll.
void verifyEndSequence(const QList<psusim::ReceivedLine> &lines)
{
    const int poll = IndexOfLine(lines, QStringLiteral("meas:volt?"));
    QVERIFY2(poll >= 0, "the session polled");
    const int off = IndexOfLine(lines, QStringLiteral("output 0;"), poll);
    QVERIFY2(off > poll, "output switched off at the end");
    QVERIFY2(IndexOfLine(lines, QStringLiteral("SYST:COM:WAT STOP"), off) > off, "watchdog stopped after that");
}

} // namespace

class TestClosePath : public QObject
{
    Q_OBJECT
private slots:
    void confirmedCloseWaitsForTheEndSequence();
    void signalEndsTheProgramLikeAConfirmedClose_data();
    void signalEndsTheProgramLikeAConfirmedClose();
    void endAsksNobodyAndStaysBounded();
};

void TestClosePath::confirmedCloseWaitsForTheEndSequence()
{
    std::unique_ptr<psusim::SupplySimulator> sim;
    bool asked = false;
    bool switchedOn = false;
    bool closing = false;
    StartupHooks hooks;
    hooks.afterApplication = [&] { sim = StartSimulator(); };
    hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        // The simulator's thread delivers nothing once the application object
        // is gone: it ends with the program's windows, after the end sequence.
        QObject::connect(&fp, &QObject::destroyed, [&] { sim->stop(); });
        PostConnect(psu, comm, sim->port());
        // Once the session polls, the operator closes the window and says Yes.
        auto *watch = new QTimer(&fp);
        QObject::connect(watch, &QTimer::timeout, &fp, [&, watch] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                asked = box->text() == QStringLiteral("Do you want to close?");
                box->button(QMessageBox::Yes)->click();
                return;
            }
            if (!switchedOn && fp.linkState() == 1 && psu.Connected
                && IndexOfLine(sim->received(), QStringLiteral("meas:volt?")) >= 0) {
                // The output goes on through the program, as the operator would do it.
                psu.VoltSet = 5;
                psu.AmpSet = 1;
                psu.OutputOn = true;
                PostMessage(psu.CommWnd, WM_COMMLINK, CL_APPLY_OUTPUT, 0);
                switchedOn = true;
                return;
            }
            if (switchedOn && !closing && sim->snapshot().outputOn) {
                closing = true;
                watch->setInterval(10);
                QMetaObject::invokeMethod(&fp, [&fp] { fp.close(); }, Qt::QueuedConnection);
            }
        });
        watch->start(20);
    };
    const int code = RunProgramWith({}, std::move(hooks));
    QCOMPARE(code, 0);
    QVERIFY(asked);
    QVERIFY(closing);
    // The program body has returned: everything of the end sequence is there.
    verifyEndSequence(sim->received());
    QVERIFY(!sim->snapshot().outputOn);
    sim.reset();
}

void TestClosePath::signalEndsTheProgramLikeAConfirmedClose_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestClosePath::signalEndsTheProgramLikeAConfirmedClose()
{
    QFETCH(int, signal);
    int argc = 1;
    char name[] = "tst_fp_closepath";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    psusim::SimOptions o;
    o.port = 0;
    psusim::SupplySimulator sim(o);
    QVERIFY(sim.start());

    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(QVPSUCTL_PATH),
                  {QStringLiteral("/a"), QStringLiteral("127.0.0.1"), QStringLiteral("/p"),
                   QString::number(sim.port()), QStringLiteral("/c")});
    QVERIFY(program.waitForStarted());
    // Identified and polling; then the output goes on, as an operator would have it.
    QVERIFY(sim.waitForReceived(QStringLiteral("meas:volt?"), 20000));
    sim.operate(QStringLiteral("sour:volt 5;sour:curr 1;output 1"));
    QVERIFY(sim.snapshot().outputOn);
    sim.clearReceived();
    QVERIFY(sim.waitForReceived(QStringLiteral("meas:volt?"), 5000));
    QVERIFY(sim.snapshot().outputOn);

    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The process is gone: whatever it sent is on its way or here already.
    QVERIFY(sim.waitForReceived(QStringLiteral("SYST:COM:WAT STOP"), 2000));
    verifyEndSequence(sim.received());
    QVERIFY(!sim.snapshot().outputOn);
    QCOMPARE(sim.snapshot().watchdogMs, -1);
}

// The measurement file cannot be made at the end: the program's end opens no
// box, stays within its bound, and standard error says what was not saved.
void TestClosePath::endAsksNobodyAndStaysBounded()
{
    std::unique_ptr<psusim::SupplySimulator> sim;
    QStringList boxes;
    QElapsedTimer sinceClose;
    QString blocker;
    StartupHooks hooks;
    hooks.afterApplication = [&] { sim = StartSimulator(); };
    hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        // The simulator's thread delivers nothing once the application object
        // is gone: it ends with the program's windows, after the end sequence.
        QObject::connect(&fp, &QObject::destroyed, [&] { sim->stop(); });
        psu.SaveMeasEvery = 0;
        // A file stands where the measurement folder belongs.
        QDir().mkpath(DocumentsDir());
        blocker = DocumentsDir() + QStringLiteral("Measured");
        // Earlier cases save measurements by default and leave the folder.
        QDir(blocker).removeRecursively();
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        PostConnect(psu, comm, sim->port());
        // A box that opens is noted and closed: a fault fails, it does not hang.
        auto *watch = new QTimer(&fp);
        QObject::connect(watch, &QTimer::timeout, &fp, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->done(QMessageBox::Ok);
            }
            int polls = 0;
            for (const auto &line : sim->received())
                polls += line.text.contains(QLatin1String("meas:volt?"));
            if (!sinceClose.isValid() && fp.linkState() == 1 && polls >= 10) {
                sinceClose.start();
                fp.closeWithoutQuestion();
            }
        });
        watch->start(20);
    };
    QByteArray err;
    int code = -1;
    {
        CapturedStderr captured;
        code = RunProgramWith({}, std::move(hooks));
        err = captured.text();
    }
    const qint64 took = sinceClose.elapsed();
    QFile::remove(blocker);
    QCOMPARE(code, 0);
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('|')));
    QVERIFY2(took < 6000, qPrintable(QString::number(took)));
    QVERIFY2(err.contains("Measurements to file Error: "), err.constData());
    QVERIFY2(err.contains(" measurement samples not written\n"), err.constData());
    verifyEndSequence(sim->received());
    sim.reset();
}

int main(int argc, char *argv[])
{
    // Each case makes its own application object: the program body makes one.
    TestClosePath tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_closepath.moc"
