#pragma once

// The front panel with the real communication window, documents in a private
// folder; connect() starts a simulator on a free loopback port and a session
// with it. Tests derive their own bench from it for what only they need.

#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/psustate.h"
#include "supplysimulator.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QWidget;

// Warning boxes print their text to the test log instead of waiting for a
// click; for a test's initTestCase().
void LogAlertBoxes();

struct PanelBench
{
    QTemporaryDir docs;
    PsuState psu;
    bool initialised;
    Tpsucomf comm{psu};
    TPsuFrontpF fp{psu, QString()};
    std::unique_ptr<psusim::SupplySimulator> sim;

    PanelBench();
    ~PanelBench();
    PanelBench(const PanelBench &) = delete;
    PanelBench &operator=(const PanelBench &) = delete;

    // A control of the front panel, else of the communication window; the
    // test ends when there is none.
    template<typename T> T *child(const QString &name) const
    {
        T *c = fp.findChild<T *>(name);
        if (!c)
            c = comm.findChild<T *>(name);
        if (!c)
            qFatal("no control %s", qPrintable(name));
        return c;
    }
    template<typename T> T *child(const char *name) const { return child<T>(QLatin1String(name)); }

    QString status() const;
    QString log() const;
    void trigger(const char *action) const;
    bool counting() const;
    QString file(const QString &name) const { return docs.filePath(name); }
    // Writes the sequence file into the documents folder and loads it.
    bool loadSequence(const QByteArray &file);

    // Starts a simulator with these options (noise as given) and a session
    // with it; true once the supply is identified and polled and `ready`
    // (when given) holds as well.
    bool connect(const psusim::SimOptions &o = {}, const std::function<bool()> &ready = {});
    // A session with the bench's simulator as it is.
    bool connectAgain(const std::function<bool()> &ready = {});

    int lineCount() const { return int(sim->received().size()); }
    bool waitForLine(const QString &text, int timeoutMs, int from = 0) const;
    // True when no line from `from` on contains the text for the whole wait.
    bool neverSent(const QString &text, int from, int waitMs) const;

    // Shows the window and makes it the active one; isActiveWindow() also
    // holds while a tool window of this one is active, so this asks the
    // application.
    static bool activate(QWidget *window);
};
