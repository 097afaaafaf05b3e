// The configuration file seen through the whole program: a file in the test's
// private home, the program body started in-process, and the simulator on
// loopback telling what the program really sent.
#include "frontpanel/tpsufrontpf.h"
#include "session/bridgeserver.h"
#include "session/tpsucomf.h"
#include "shell/configuration.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/runprogram.h"
#include "support/wire.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <memory>

namespace {

// Stands for the simulator's port in configuration texts and parameters.
const QString PortMark = QStringLiteral("{port}");

QByteArray withPort(QByteArray text, quint16 port)
{
    return text.replace(PortMark.toLatin1(), QByteArray::number(port));
}

QStringList withPort(QStringList params, quint16 port)
{
    // The mark is replaced inside each string, so a parameter such as "//port={port}" would work
    // as well as the mark alone.
    params.replaceInStrings(PortMark, QString::number(port));
    return params;
}

QString measuredDir()
{
    // The name is appended without a separator, so DocumentsDir() has to end with one.
    return DocumentsDir() + QStringLiteral("Measured");
}

// The folders are known once the program values are set; the program sets
// them again itself. A null text means no configuration file at all.
void prepareFolders(const QByteArray &config)
{
    // This state only serves the call that sets the folders and is dropped on return; the program
    // fills its own.
    PsuState scratch;
    InitProgramValues(scratch);
    // Files from an earlier case would otherwise be counted as samples of this run or be loaded as
    // its configuration.
    QDir(measuredDir()).removeRecursively();
    QDir(SettingsDir()).removeRecursively();
    // The cleaned path has no trailing slash, so it names the entry itself, which may be a plain
    // file rather than a folder.
    QFile::remove(QDir::cleanPath(SettingsDir()));  // a file an earlier case put in its way
    if (config.isNull())
        return;
    // A failed check here returns from this function only: the failure is recorded, but the
    // program run goes on.
    QVERIFY(QDir().mkpath(SettingsDir()));
    QFile f(ConfigurationPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(config), config.size());
}

bool isPoll(const QString &line)
{
    // Only the start of the line is compared, so a poll is recognised whatever further queries
    // follow on the same line.
    return line.startsWith(QLatin1String("syst:com:wat?;meas:volt?"));
}

// The middle gap between consecutive polls, as the simulator timed them.
qint64 medianPollGap(const QList<psusim::ReceivedLine> &lines)
{
    QList<qint64> at;
    for (const psusim::ReceivedLine &l : lines)
        if (isPoll(l.text))
            at << l.msSinceStart;
    QList<qint64> gaps;
    for (int i = 1; i < at.size(); ++i)
        gaps << at[i] - at[i - 1];
    // Fewer than two polls give no gap. The -1 fails both the fast and the normal check in
    // startupOnTheWire, so missing polls cannot pass as quick ones.
    if (gaps.isEmpty())
        return -1;
    // Sorting keeps a single stall from shifting the result: polls at 0, 82, 164 and 400 ms give
    // gaps of 82, 82 and 236, and index 3 / 2 = 1 picks 82. With an even count the upper of the
    // two middle gaps is taken.
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

// Sample lines of every measurement file the run left.
QList<int> measurementSampleCounts()
{
    // One number per file, so a file holding nothing but comments gives a 0 in the list, while an
    // empty list means that no readable file was there at all, or no folder.
    QList<int> counts;
    const QDir dir(measuredDir());
    for (const QString &name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        int samples = 0;
        // Splitting at the line feed leaves an empty piece after the last line and may leave a
        // carriage return on the others. Trimming drops such blank pieces, and lines starting with
        // '#' are not samples.
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty() && !line.startsWith('#'))
                ++samples;
        counts << samples;
    }
    return counts;
}

QString statusText(TPsuFrontpF &fp)
{
    // The bar is looked up by its object name and used without a check, so renaming it in the
    // panel means changing it here.
    return fp.findChild<QStatusBar *>(QStringLiteral("frontstb"))->currentMessage();
}

// Closes every box that opens and keeps its text: a fault fails, it does not hang.
QTimer *closeBoxes(QObject *parent, QStringList &boxes)
{
    auto *watch = new QTimer(parent);
    // The list is held by reference and must outlive the timer; the callers keep it in the test
    // function, outside the program run. A modal box runs its own event loop, in which this timer
    // still fires, so a save that waits for an answer gets one.
    QObject::connect(watch, &QTimer::timeout, parent, [&boxes] {
        // With no modal widget open, or one that is not a message box, the cast gives null and
        // nothing is touched.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->done(QMessageBox::Ok);
        }
    });
    watch->start(20);
    return watch;
}

void triggerSave(Tpsucomf &comm)
{
    // Callers read the status bar and the folder straight after this returns, so the save has to
    // be finished within the trigger.
    comm.findChild<QAction *>(QStringLiteral("saveccfgmn"))->trigger();
}

// Runs the program with the configuration file and parameters; `during` is
// called once the message loop runs and ends the run by QCoreApplication::exit.
struct ProgramRun
{
    // Held here rather than in run(), so that a test can still ask for received lines and
    // connections after the program has ended.
    std::unique_ptr<psusim::SupplySimulator> sim;
    int fastOnPosts = 0;

    // Picks a port, hooks the simulator and the files in before the program reads its
    // configuration, then blocks until the loop is left and returns the exit code. The hooks
    // capture locals by reference, which holds because they are called while RunProgramWith is
    // still running.
    int run(const QByteArray &config, const QStringList &params,
            std::function<void(PsuState &, TPsuFrontpF &, Tpsucomf &)> during)
    {
        const quint16 port = FreeLoopbackPort();
        StartupHooks hooks;
        hooks.afterApplication = [&] {
            psusim::SimOptions o;
            o.port = port;
            sim = std::make_unique<psusim::SupplySimulator>(o);
            // A failed start only warns; the cases that expect a connection then fail on the
            // connection count.
            if (!sim->start())
                qWarning("the simulator cannot listen on port %u", unsigned(port));
            // A null text bypasses the replacement, because prepareFolders takes null, as opposed
            // to empty, to mean no file.
            prepareFolders(config.isNull() ? config : withPort(config, port));
            // Watches the program's own messages, since the switch to fast mode is counted by its
            // posts and not by anything sent to the simulator.
            SetMessageTrace([this](WindowHandle, int msg, qintptr w, qintptr) {
                if (msg == WM_COMMLINK && w == CL_FAST_ON)
                    ++fastOnPosts;
            });
        };
        hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
            // With a delay of zero the call waits for the first pass of the message loop. Called
            // directly from the hook, an exit() would come before the loop had started and would
            // have no effect.
            QTimer::singleShot(0, &fp, [&] { during(psu, fp, comm); });
        };
        const int code = RunProgramWith(withPort(params, port), std::move(hooks));
        // The trace captured this object, so it must be taken out before the ProgramRun goes away
        // at the end of the test.
        SetMessageTrace({});
        return code;
    }
};

} // namespace

// Each row is a complete program run through ProgramRun. The callbacks copy what they need into
// locals of the test, and the checks follow after the run: a failing QVERIFY inside a callback
// would return before the exit call and leave the message loop running.
class TestConfigProgram : public QObject
{
    Q_OBJECT
private slots:
    void startupOnTheWire_data();
    void startupOnTheWire();
    void garbageFileStartsWithDefaults_data();
    void garbageFileStartsWithDefaults();
    void failedSaveLeavesNothingBehind_data();
    void failedSaveLeavesNothingBehind();
    void loadedValuesShownAndSavedUnchanged();
};

void TestConfigProgram::startupOnTheWire_data()
{
    // Columns from connects on are expectations: whether a session opens, whether *rst is sent,
    // which init strings go out, whether fast mode is on and the sampling interval, where -1 means
    // that nothing is recorded.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<bool>("connects");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("init");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<int>("saveEvery");

    // The shared section names the simulator but does not ask to connect, so each row adds /c or
    // ConnectAutomatically=1 itself.
    const QByteArray device = "[Device]\r\nAddress=127.0.0.1\r\nPort={port}\r\n";
    const QStringList connect{QStringLiteral("/c")};
    QTest::newRow("no file: the defaults")
        << QByteArray() << QStringList{"/a", "127.0.0.1", "/p", PortMark, "/c"} << true << true << QStringList()
        << false << 10;
    QTest::newRow("ResetOnConnect=0") << device + "ResetOnConnect=0\r\n" << connect << true << false
                                      << QStringList() << false << 10;
    // The numbers 0, 3 and 5 leave gaps on purpose: the strings must go out in order of their
    // number, with nothing sent for those in between.
    QTest::newRow("init strings in their place")
        << device + "InitString0=sour:volt 2.5\r\nInitString3=*cls\r\nInitString5=sour:curr 0.75\r\n" << connect
        << true << true << QStringList{"sour:volt 2.5", "*cls", "sour:curr 0.75"} << false << 10;
    QTest::newRow("ConnectAutomatically=1") << device + "ConnectAutomatically=1\r\n" << QStringList() << true << true
                                            << QStringList() << false << 10;
    // /n on the command line overrides the file. The reset column has no effect in this row, as
    // the test returns before checking it.
    QTest::newRow("ConnectAutomatically=1 with /n") << device + "ConnectAutomatically=1\r\n" << QStringList{"/n"}
                                                    << false << true << QStringList() << false << 10;
    // The simulator does not listen on port 1, so a connection shows that the parameter won over
    // the file.
    QTest::newRow("Port overridden by /p")
        << QByteArray("[Device]\r\nAddress=127.0.0.1\r\nPort=1\r\nConnectAutomatically=1\r\n")
        << QStringList{"/p", PortMark} << true << true << QStringList() << false << 10;
    QTest::newRow("FastMode=1") << device + "FastMode=1\r\n" << connect << true << true << QStringList() << true << 10;
    QTest::newRow("SaveMeasEvery=-1") << device + "SaveMeasEvery=-1\r\n" << connect << true << true << QStringList()
                                      << false << -1;
}

void TestConfigProgram::startupOnTheWire()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, params);
    QFETCH(bool, connects);
    QFETCH(bool, reset);
    QFETCH(QStringList, init);
    QFETCH(bool, fast);
    QFETCH(int, saveEvery);

    ProgramRun r;
    qint32 interval = 0;
    int pollPeriod = 0;
    bool sessionAtStart = false;
    bool fastChecked = false;
    QElapsedTimer since;
    const int code = r.run(config, params, [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        // Read on the first pass of the loop, so this tells whether startup itself opened the
        // session and not something later.
        sessionAtStart = comm.sessionRunning();
        interval = psu.SaveMeasEvery;
        since.start();
        auto *watch = new QTimer(&fp);
        // The timer pointer is copied because it is a local of the enclosing callback, which has
        // returned by the time the timer fires; the other captures live in the test function. The
        // connected cases wait for 25 polls, that is 24 gaps or about two seconds at 82 ms, and
        // after 20 seconds the run ends in any case.
        QObject::connect(watch, &QTimer::timeout, &fp, [&, watch] {
            const QStringList lines = LineTexts(r.sim->received());
            const auto polls = std::count_if(lines.begin(), lines.end(), isPoll);
            // Enough polls for a steady rhythm, or long enough to be sure none come.
            if ((connects && polls >= 25) || (!connects && since.elapsed() > 1500) || since.elapsed() > 20000) {
                // The period and the switch are taken before the exit call, while the program's
                // objects still exist.
                pollPeriod = psu.PollPeriodMs;
                fastChecked = comm.switches().fastMode;
                watch->stop();
                QCoreApplication::exit(0);
            }
        });
        watch->start(20);
    });
    QCOMPARE(code, 0);

    const QList<psusim::ReceivedLine> received = r.sim->received();
    const QStringList lines = LineTexts(received);
    QCOMPARE(interval, saveEvery);
    // Exactly one post is expected in fast mode; switching on twice would fail as surely as not at
    // all.
    QCOMPARE(r.fastOnPosts, fast ? 1 : 0);
    QCOMPARE(fastChecked, fast);
    QCOMPARE(pollPeriod, fast ? 10 : 82);
    // Without a session there must be no contact with the simulator and no measurement file, so
    // the checks on the sent lines below do not apply.
    if (!connects) {
        QVERIFY(!sessionAtStart);
        QCOMPARE(r.sim->connectionCount(), 0);
        QVERIFY(measurementSampleCounts().isEmpty());
        return;
    }
    // Exactly one, so that a connection dropped and opened again during the run is noticed.
    QCOMPARE(r.sim->connectionCount(), 1);
    QVERIFY2(!lines.isEmpty(), "the program sent nothing");
    // The reset comes first, before the identification, or not at all.
    QCOMPARE(lines.first(), reset ? QStringLiteral("*rst") : QStringLiteral("*IDN?"));
    // The count catches a second reset later in the session, which a look at the first line would
    // miss.
    QCOMPARE(lines.count(QStringLiteral("*rst")), reset ? 1 : 0);

    // The init strings go out after remote control is taken and before the
    // program catalogue is read, in their order, the empty ones skipped.
    const int remote = int(lines.indexOf(QStringLiteral("syst:rem:cv:status rem;syst:rem:cc:status rem")));
    // The search starts at the remote command, so a catalogue query sent earlier is not mistaken
    // for the one that follows it.
    const int catalogue = int(lines.indexOf(QStringLiteral("prog:cat?"), remote));
    QVERIFY(remote >= 0 && catalogue > remote);
    QStringList sent = lines.mid(remote + 1, catalogue - remote - 1);
    // Error queries may be mixed in with the init strings and are not part of what the file asked
    // for.
    sent.removeAll(QStringLiteral("syst:err?"));
    QCOMPARE(sent, init);

    // Fast mode polls every 10 ms, normal mode every 82 ms.
    const qint64 gap = medianPollGap(received);
    // The bounds of 45 and 70 ms lie between the two periods of 10 and 82 ms, which leaves room
    // for timer jitter without letting one mode pass for the other.
    if (fast)
        QVERIFY2(gap >= 0 && gap < 45, qPrintable(QStringLiteral("median poll gap %1 ms").arg(gap)));
    else
        QVERIFY2(gap >= 70, qPrintable(QStringLiteral("median poll gap %1 ms").arg(gap)));

    // The run lasted a few seconds: one sample every 10 s is one sample, and
    // the program's end wrote it.
    const QList<int> samples = measurementSampleCounts();
    // An interval of -1 must leave no file at all, not even an empty one; the other case demands
    // one file with a single sample.
    if (saveEvery < 0)
        QVERIFY(samples.isEmpty());
    else
        QCOMPARE(samples, QList<int>{1});
}

void TestConfigProgram::garbageFileStartsWithDefaults_data()
{
    QTest::addColumn<QByteArray>("config");
    // Text the status bar must contain after startup: why the file was refused, which keys had bad
    // values, or that it was loaded.
    QTest::addColumn<QString>("reason");

    QByteArray junk;
    // The same bytes on every run: i = 0 gives 13, i = 1 gives 7932 % 256 = 252. As 7919 is odd,
    // each stretch of 256 steps meets every byte value once, zero included.
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 7919 + 13) % 256);
    QTest::newRow("binary junk") << junk << QStringLiteral("not a text file");
    // Text that would change settings if it were read at all.
    QByteArray large = "[Device]\r\nResetOnConnect=0\r\nSaveMeasEvery=3\r\n[Output]\r\nResMIN=9000\r\n";
    // Each comment line adds 2 + 78 + 2 = 82 bytes, and the loop stops at the first size above
    // 1048576. The file is thus over the limit by 82 bytes at most, and its only settings are
    // those at the front.
    while (large.size() <= 1024 * 1024)
        large += "; " + QByteArray(78, 'x') + "\r\n";
    QTest::newRow("over 1 MiB") << large << QStringLiteral("larger than 1 MiB");
    // PowMAX is one above the largest 32-bit int, while SaveMeasEvery does not fit 64 bits either.
    // Of the bad entries, the expected text lists the Device and Output keys in the order of the
    // file.
    QTest::newRow("huge numbers")
        << QByteArray("[Device]\r\nSaveMeasEvery=99999999999999999999\r\n[Output]\r\nMeasDelay=1e308\r\n"
                      "ResMIN=-99999999999999\r\nPowMAX=2147483648\r\n[Curve]\r\nDuration001=2147483647\r\n"
                      "Volt001=2147483647\r\nAmpe001=-2147483648\r\nDuration002=2147483647\r\nVolt002=1e400\r\n"
                      "[Timing]\r\nOn001=2147483647\r\nOff001=2147483647\r\nActive001=1\r\nRuntime001=-2147483648\r\n")
        << QStringLiteral("SaveMeasEvery, MeasDelay, ResMIN, PowMAX");
    QTest::newRow("abc for integers")
        << QByteArray("[Device]\r\nSaveMeasEvery=abc\r\n[Output]\r\nMeasDelay=abc\r\nSetVolt=abc\r\n"
                      "[Curve]\r\nDuration001=abc\r\nVolt001=abc\r\n")
        << QStringLiteral("SaveMeasEvery, MeasDelay, SetVolt");
    // About 900000 bytes, so it stays below the size limit and has to get through the parser. It
    // holds no valid section or key, and the file counts as loaded with nothing changed.
    QTest::newRow("no line ends, one long line")
        << QByteArray("[Device]" + QByteArray(500000, '[') + "=" + QByteArray(400000, ']'))
        << QStringLiteral(" Loaded configuration: QuilvoPSUdig.ini");
}

void TestConfigProgram::garbageFileStartsWithDefaults()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, reason);

    ProgramRun r;
    QString status, host, port, delay, rmin;
    // Starts as true, so that the check below fails if the callback never ran.
    bool session = true;
    // Only a holder for the values read from the running program, so that they can be compared
    // field by field with a fresh Configuration.
    Configuration seen;
    const int code = r.run(config, {}, [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        status = statusText(fp);
        host = comm.hostText();
        port = comm.portText();
        session = comm.sessionRunning();
        seen.ResetOnConnect = psu.ResetOnConnect;
        seen.SaveMeasEvery = psu.SaveMeasEvery;
        seen.MeasDelay = psu.MeasDelay;
        seen.ResMIN = psu.ResMIN;
        seen.PowMAX = psu.PowMAX;
        seen.SetVolt = psu.SetVolt;
        // The program runs on: its front panel repaints and keeps its timer.
        fp.grab();
        // Another 300 ms of message loop, so that a crash or hang that shows only after startup
        // still falls within the run.
        QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(0); });
    });
    QCOMPARE(code, 0);
    QVERIFY2(status.contains(reason), qPrintable(status));
    // Starting with a bad file must not report a save, which would mean that the user's file had
    // been replaced.
    QVERIFY(!status.contains(QLatin1String("Saved")));
    // Expected values come from the type's own defaults, so changing a default needs no change
    // here.
    const Configuration defaults;
    QCOMPARE(host, defaults.Address);
    QCOMPARE(port, defaults.Port);
    QVERIFY(!session);
    QCOMPARE(seen.ResetOnConnect, defaults.ResetOnConnect);
    QCOMPARE(seen.SaveMeasEvery, defaults.SaveMeasEvery);
    QCOMPARE(seen.MeasDelay, defaults.MeasDelay);
    QCOMPARE(seen.ResMIN, defaults.ResMIN);
    QCOMPARE(seen.PowMAX, defaults.PowMAX);
    QCOMPARE(seen.SetVolt, defaults.SetVolt);
    QCOMPARE(r.sim->connectionCount(), 0);
}

void TestConfigProgram::failedSaveLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("way");
    // Each row makes the save fail at another point: on creating the folder, while writing the
    // file, or on reading the values from the panel.
    QTest::newRow("a file where the settings folder belongs") << QStringLiteral("folder is a file");
    QTest::newRow("the disk takes only part of it") << QStringLiteral("file size limit");
    QTest::newRow("a curve step without numbers") << QStringLiteral("curve cell");
}

void TestConfigProgram::failedSaveLeavesNothingBehind()
{
    QFETCH(QString, way);
    const QByteArray old = "[Device]\r\nAddress=127.0.0.1\r\nResetOnConnect=0\r\n[Discovery]\r\nAccessCode=1234567\r\n";
    const bool blockFolder = way == QLatin1String("folder is a file");
    const bool badCell = way == QLatin1String("curve cell");

    ProgramRun r;
    QString status;
    QStringList boxes;
    QString folder, blocker;
    bool blocked = false;
    QStringList before, after;
    // The blocked folder starts without a file, since the settings folder is removed during the
    // run anyway; the other two ways start with the old file, which must survive.
    const int code = r.run(blockFolder ? QByteArray() : old, {}, [&](PsuState &, TPsuFrontpF &fp, Tpsucomf &comm) {
        folder = SettingsDir();
        if (blockFolder) {
            QDir(folder).removeRecursively();
            blocker = QDir::cleanPath(folder);
            QFile f(blocker);
            // The text is 11 bytes with its line feed. The result is kept and checked after the
            // run.
            blocked = f.open(QIODevice::WriteOnly) && f.write("in the way\n") == 11;
        }
        // When the folder itself is replaced by a file, the listing has to be of its parent. The
        // path is cleaned first, as with a trailing slash path() would give the folder and not the
        // parent.
        const QString parent = QFileInfo(QDir::cleanPath(folder)).path();
        // Hidden entries are listed too, so a temporary file with a leading dot would show up in
        // the comparison.
        before = QDir(blockFolder ? parent : folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        closeBoxes(&fp, boxes);
        // The limit applies to the whole process, so the old value is fetched first and put back
        // right after the save.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (badCell) {
            // An inserted step has empty cells, which read back as no number.
            auto *curve = fp.findChild<QTableWidget *>(QStringLiteral("vacurvesg"));
            // The row to insert at is the current one, so the empty step becomes the first of the
            // curve and the message must name "Step 1".
            curve->setCurrentCell(0, 2);
            QTest::mouseClick(fp.findChild<QPushButton *>(QStringLiteral("insertva")), Qt::LeftButton);
        } else if (!blockFolder) {
            rlimit small = saved;
            // Only the soft limit is lowered, to 100 bytes; with the hard limit untouched, the
            // process may raise it again.
            small.rlim_cur = 100;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        triggerSave(comm);
        // Restored before anything else is written. In the two ways that did not lower the limit
        // this sets the value it already has.
        setrlimit(RLIMIT_FSIZE, &saved);
        status = statusText(fp);
        after = QDir(blockFolder ? parent : folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCoreApplication::exit(0);
    });
    QCOMPARE(code, 0);
    // Checks the setup, not the program: if the blocking file could not be written, the rest of
    // the case would prove nothing.
    QVERIFY(blocked || !blockFolder);
    QVERIFY2(!status.contains(QLatin1String("Saved configuration")), qPrintable(status));
    // The message has to point at the cause: the step for a bad cell, the file name for the two
    // ways that fail on disk.
    const QString named = badCell ? QStringLiteral("Step 1") : ConfigurationFileName();
    QVERIFY2(status.contains(QLatin1String("not saved")) && status.contains(named), qPrintable(status));
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().contains(named));
    // Neither the file nor a temporary one was left; an old file stays whole.
    QCOMPARE(after, before);
    if (blockFolder) {
        QVERIFY(QFileInfo(blocker).isFile());
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("in the way\n"));
    } else {
        // Byte for byte the old text, so a save that truncated the file before failing would be
        // caught.
        QFile f(ConfigurationPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
    }
}

// Limits and curve values with a third decimal: shown as loaded, not cut to
// two decimals, and a save without changes writes back what was read.
void TestConfigProgram::loadedValuesShownAndSavedUnchanged()
{
    // A port of its own for the bridge, apart from the one run() picks for the simulator.
    const quint16 bridgePort = FreeLoopbackPort();
    const QByteArray config = "[Device]\r\nAddress=127.0.0.1\r\n"
                              "[Output]\r\nOutputCheck=1\r\nCheckRES=1\r\nResMIN=1234\r\nResMAX=1500\r\n"
                              "SetVolt=12345\r\nMeasDelay=3\r\n"
                              "[Curve]\r\nDuration001=60\r\nVolt001=12345\r\nAmpe001=1500\r\n"
                              "Duration002=30\r\nVolt002=5000\r\nAmpe002=250\r\n"
                              "[Bridge]\r\nEnabled=1\r\nPort="
                              + QByteArray::number(bridgePort) + "\r\n";
    ProgramRun r;
    QString rmin, rmax, checkVolt, delay, volt1, amp1, volt2, status;
    double resMinAfterFocus = 0;
    bool bridgeListens = false;
    QByteArray saved;
    QStringList boxes;
    const int code = r.run(config, {}, [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        closeBoxes(&fp, boxes);
        auto *rminEdit = comm.findChild<QLineEdit *>(QStringLiteral("oc_rmine"));
        rmin = rminEdit->text();
        rmax = comm.findChild<QLineEdit *>(QStringLiteral("oc_rmaxe"))->text();
        checkVolt = comm.findChild<QLineEdit *>(QStringLiteral("CheckVoltLE"))->text();
        delay = comm.findChild<QLineEdit *>(QStringLiteral("checkdelayLE"))->text();
        auto *curve = fp.findChild<QTableWidget *>(QStringLiteral("vacurvesg"));
        // Column 3 holds the voltage and column 4 the current. A cell without an item gives an
        // empty text, so the comparison fails instead of the program crashing.
        volt1 = curve->item(0, 3) ? curve->item(0, 3)->text() : QString();
        amp1 = curve->item(0, 4) ? curve->item(0, 4)->text() : QString();
        volt2 = curve->item(1, 3) ? curve->item(1, 3)->text() : QString();
        // Passing through the field takes its text over as the limit.
        QEvent focusOut(QEvent::FocusOut);
        // sendEvent delivers at once, so the limit can be read on the next line, and the field
        // need not have had the focus.
        QCoreApplication::sendEvent(rminEdit, &focusOut);
        resMinAfterFocus = psu.ResMIN;
        // The server is asked only when the bridge is enabled. Looking for the bound address shows
        // that it really listens on the port from the file.
        bridgeListens = comm.bridgeEnabled() && comm.bridgeServer()->BoundAddresses().contains(
                                                     QStringLiteral("127.0.0.1:") + QString::number(bridgePort));
        triggerSave(comm);
        status = statusText(fp);
        QFile f(ConfigurationPath());
        if (f.open(QIODevice::ReadOnly))
            saved = f.readAll();
        QCoreApplication::exit(0);
    });
    QCOMPARE(code, 0);
    // File values are thousandths, shown with two decimals and a third only if it is not zero:
    // 1234 becomes 1.234, 1500 becomes 1.50.
    QCOMPARE(rmin, QStringLiteral("1.234"));
    QCOMPARE(rmax, QStringLiteral("1.50"));
    QCOMPARE(checkVolt, QStringLiteral("12.345"));
    // The one value that does not come back as written: the file says 3, the field shows 10, and
    // the save below writes 10.
    QCOMPARE(delay, QStringLiteral("10"));
    QCOMPARE(volt1, QStringLiteral("12.345"));
    QCOMPARE(amp1, QStringLiteral("1.50"));
    QCOMPARE(volt2, QStringLiteral("5.00"));
    // If the field had shown 1.23, leaving it would have changed the limit, and the save would
    // have written 1230.
    QCOMPARE(resMinAfterFocus, 1.234);
    QVERIFY(boxes.isEmpty());
    QVERIFY(bridgeListens);
    // Matched as one piece, so both keys must stand directly under their section; a Port line
    // elsewhere would not do.
    QVERIFY(saved.contains("[Bridge]\r\nEnabled=1\r\nPort=" + QByteArray::number(bridgePort) + "\r\n"));
    QCOMPARE(status, QStringLiteral(" Saved configuration: QuilvoPSUdig.ini"));
    // Checked line by line, so the save is free to add other keys or to order them differently.
    for (const char *line : {"ResMIN=1234\r\n", "ResMAX=1500\r\n", "SetVolt=12345\r\n", "MeasDelay=10\r\n",
                             "Volt001=12345\r\n", "Ampe001=1500\r\n", "Volt002=5000\r\n", "Ampe002=250\r\n"})
        QVERIFY2(saved.contains(line), line);
}

int main(int argc, char *argv[])
{
    // Each case makes its own application object through the program body.
    TestConfigProgram tc;
    // The arguments go on to QtTest, so a single function or row can be chosen on the command
    // line.
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_configprogram.moc"
