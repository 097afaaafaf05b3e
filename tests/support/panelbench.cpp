/*
 * Puts a front panel, a communication window and a simulator into one process and drives them for
 * a test. The shared state is filled and the documents folder redirected before the two windows
 * are built. connect() starts a simulator and hands over to connectAgain(), which waits until the
 * session polls; the waiting methods then judge the program by the lines that simulator received.
 */
#include "support/panelbench.h"

#include "shell/helpers.h"
#include "support/commwindow.h"
#include "support/files.h"
#include "support/wire.h"

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTest>

void LogAlertBoxes()
{
    SetAlertBoxHandler([](const QString &text) { qInfo("alert: %s", qPrintable(text)); });
}

// initialised is declared after docs and psu but ahead of comm and fp, so its comma expression
// runs before either window is constructed.
PanelBench::PanelBench()
    : initialised((InitProgramValues(psu), Program().DocumentsDir = docs.path() + QLatin1Char('/'), true))
{
    fp.setCommWindow(&comm);
    fp.show();
}

PanelBench::~PanelBench()
{
    // The session ends while the simulator is still there to talk to.
    comm.shutdownSession(5000);
    sim.reset();
}

QString PanelBench::status() const
{
    return fp.statusBar()->currentMessage();
}

QString PanelBench::log() const
{
    return CommLog(comm);
}

void PanelBench::trigger(const char *action) const
{
    child<QAction>(action)->trigger();
}

bool PanelBench::counting() const
{
    QMutexLocker lock(&psu.PsuLock);
    return psu.Control.Counting;
}

bool PanelBench::loadSequence(const QByteArray &file)
{
    return fp.loadSequenceFrom(WriteFile(docs.filePath(QStringLiteral("curve.time")), file));
}

bool PanelBench::connect(const psusim::SimOptions &o, const std::function<bool()> &ready)
{
    sim = StartSimulator(o);
    return connectAgain(ready);
}

bool PanelBench::connectAgain(const std::function<bool()> &ready)
{
    AimAtSimulator(comm, sim->port());
    comm.connectbClick();
    return QTest::qWaitFor(
        [&] {
            // A timeout of 0 makes this a look at the lines already received; the outer wait does
            // the repeating.
            return psu.Connected && fp.linkState() == 1 && (!ready || ready())
                   && sim->waitForReceived(QStringLiteral("meas:volt?"), 0);
        },
        20000);
}

bool PanelBench::waitForLine(const QString &text, int timeoutMs, int from) const
{
    return WaitForLine(*sim, text, timeoutMs, from);
}

bool PanelBench::neverSent(const QString &text, int from, int waitMs) const
{
    return NeverSent(*sim, text, from, waitMs);
}

bool PanelBench::activate(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 5000);
}
