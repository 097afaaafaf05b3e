#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

class PsuState;

// Values set once when the program loads (main thread), read everywhere.
struct ProgramValues
{
    QString DocumentsDir;   // sequence, log and measurement files; ends with "/"
    QString SettingsDir;    // configuration file; ends with "/"
    QDateTime StartTime;    // local date and time at program start
    QString PanelCaption;   // front panel caption once created
    // The application title. Linux desktops have no task-bar title of their
    // own (they show window captions), so it is kept here and not handed to
    // Qt, which would append it to every caption.
    QString AppTitle;
    double CurrentFilterWeight = 0.03;
    QString UserTitle;      // value of the title option
    bool PlacedByCommandLine = false;
    qint32 MaxPeerLeft = 0;
};

ProgramValues &Program();

// Computes the data folders and start values, and puts the session timing
// back to its defaults. Creates no folder.
void InitProgramValues(PsuState &psu);

const QString &DocumentsDir();
const QString &SettingsDir();

// Waits ms milliseconds (0 counts as 1) inside the event loop, so windows and
// queued messages keep being handled; pending messages are processed at
// least once. Main thread only.
void PumpDelay(quint32 ms);

// Monotonic milliseconds; any thread.
qint64 TickMs();

// Decimals chosen by magnitude: "%6.4f" up to 10, "%6.3f" up to 100,
// "%6.2f" up to 1000, "%6.1f" above.
QString FormatAdaptive(double x);

QString ByteToHex2(quint8 b);  // "0A"
QString ByteToDec3(quint8 b);  // "007"

// Sounds a tone of the given length and holds the calling thread for it
// (any thread). The GUI installs the bell; without it the call only waits.
void Beep(int frequencyHz, int ms);
void SetBellHandler(std::function<void(int frequencyHz, int ms)> bell);

// Warning box with caption PanelCaption; from a worker thread it shows on the
// main thread and only the calling thread waits. The GUI installs the box;
// without it the text goes to standard error.
void AlertBox(const QString &text);
void SetAlertBoxHandler(std::function<void(const QString &)> handler);

// The address the front panel's maker label opens: the configured one;
// otherwise the README installed with the program (share/doc/qvpsuctl beside
// the bin folder of programDir) as a file address; otherwise none (empty).
QString MakerAddress(const QString &configured, const QString &programDir);

// The program's end has begun (its close was confirmed): from then on
// nothing waits for a person, so AlertBox writes to standard error. Any
// thread; ProgramEnding is safe in a signal handler.
void SetProgramEnding(bool ending);
bool ProgramEnding();
