/*
 * Holds the program-wide values and the small services shared by windows and worker threads:
 * waiting, number formatting, alerts and beeps. InitProgramValues fills the one shared record that
 * the folder getters then read. Alerts and beeps go through handlers installed from outside, so
 * this code needs no widgets and falls back to standard error or a silent wait. Once the ending
 * flag is set, alerts no longer reach the handler.
 */
#include "shell/helpers.h"

#include "shell/messages.h"
#include "shell/psustate.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Neither handler is guarded by a lock, so both have to be set before other threads can call
// AlertBox or Beep.
std::function<void(const QString &)> alertHandler;
std::function<void(int, int)> bellHandler;
std::atomic<bool> programEnding{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

QString dataFolder(QStandardPaths::StandardLocation where)
{
    // An unknown special folder leaves the path empty, and the data folder
    // then hangs off the root, as it always has.
    QString base = QStandardPaths::writableLocation(where);
    return base + QLatin1String("/Quilvo Works/PSU Orvane/");
}

} // namespace

ProgramValues &Program()
{
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static ProgramValues values;
    return values;
}

void InitProgramValues(PsuState &psu)
{
    ProgramValues &p = Program();
    p.DocumentsDir = dataFolder(QStandardPaths::DocumentsLocation);
    p.SettingsDir = dataFolder(QStandardPaths::GenericConfigLocation);
    p.StartTime = QDateTime::currentDateTime();
    p.CurrentFilterWeight = 0.03;
    psu.PollPeriodMs = 82;
    psu.IdleSleepMs = 10;
}

const QString &DocumentsDir()
{
    return Program().DocumentsDir;
}

const QString &SettingsDir()
{
    return Program().SettingsDir;
}

void PumpDelay(quint32 ms)
{
    if (ms == 0)
        ms = 1;
    // Taken before the first round of messages, so their handling counts towards the wait: with
    // 100 ms asked and 30 ms spent there, 70 ms remain. Handlers run inside this call, so the
    // caller's state may have changed when it returns.
    const qint64 deadline = TickMs() + ms;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qint64 remaining = deadline - TickMs();
    if (remaining <= 0)
        return;
    // Sleeping in a local event loop handles messages as they arrive without
    // spinning a core.
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(remaining), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::AllEvents);
}

qint64 TickMs()
{
    using namespace std::chrono;
    // The steady clock ignores changes to the system time. Its zero point is arbitrary, so only
    // differences between two readings mean anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString FormatAdaptive(double x)
{
    // The magnitude decides, so -250 is shown as "-250.00". The bounds are exclusive: 10 still
    // gets four decimals, 10.5 gets three.
    const double a = std::fabs(x);
    const char *format = "%6.4f";
    if (!std::isnan(x)) {
        if (a > 1000)
            format = "%6.1f";
        else if (a > 100)
            format = "%6.2f";
        else if (a > 10)
            format = "%6.3f";
    }
    return QString::asprintf(format, x);
}

QString ByteToHex2(quint8 b)
{
    return QString::asprintf("%02X", b);
}

QString ByteToDec3(quint8 b)
{
    return QString::asprintf("%03u", b);
}

void SetAlertBoxHandler(std::function<void(const QString &)> handler)
{
    alertHandler = std::move(handler);
}

void AlertBox(const QString &text)
{
    if (!alertHandler || !QCoreApplication::instance() || programEnding) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return;
    }
    // The end may begin while the call waits for the main thread.
    RunOnMainThread([&] {
        if (programEnding)
            std::fprintf(stderr, "%s\n", qPrintable(text));
        else
            alertHandler(text);
    });
}

void SetProgramEnding(bool ending)
{
    programEnding = ending;
}

bool ProgramEnding()
{
    return programEnding;
}

void SetBellHandler(std::function<void(int, int)> bell)
{
    bellHandler = std::move(bell);
}

void Beep(int frequencyHz, int ms)
{
    if (bellHandler && QCoreApplication::instance()) {
        // The queued call keeps its own copy, so replacing the handler meanwhile does not affect
        // it. On the main thread the bell rings only after the sleep below, when the event loop
        // runs again.
        auto bell = bellHandler;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [bell, frequencyHz, ms] { bell(frequencyHz, ms); },
                                  Qt::QueuedConnection);
    }
    QThread::msleep(static_cast<unsigned long>(ms));
}

QString MakerAddress(const QString &configured, const QString &programDir)
{
    if (!configured.isEmpty())
        return configured;
    const QFileInfo readme(programDir + QStringLiteral("/../share/doc/qvpsuctl/README.md"));
    if (!readme.isFile())
        return {};
    // Resolves the ".." and any symbolic links, so "/usr/bin/../share" becomes "/usr/share".
    return QUrl::fromLocalFile(readme.canonicalFilePath()).toString();
}
