#pragma once

// A fake programmable DC supply that speaks SCPI text over loopback TCP.
// It runs its server on its own thread, so a test may block its main thread
// (waitForReadyRead and friends) while the simulator keeps answering.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace psusim {

// Ways a real supply fails, all kept here. A fault tied to a line fires once
// per connection, when that line of the connection arrives (counting from 1;
// -1 never), so a test can let the identification pass and hit the polling.
struct SimFaults {
    int resetAtLine = -1;          // abort the connection with a reset (RST) instead of answering
    int closeMidAnswerAtLine = -1; // send the first half of that line's answer, then close
    int hugeAnswerAtLine = -1;     // answer that line with one 1 MB line instead
    int loseAnswerAtLine = -1;     // carry the line out but never send its answer
    int errorStormAtLine = -1;     // that line floods the error queue until it overflows
    int stopReadingAtLine = -1;    // read nothing from then on, so the client's sends block
    int pauseAtLine = -1;          // hold that line and everything after it for pauseMs...
    int pauseMs = 6000;            // ...longer than the 5 s watchdog, so it expires
    bool noFinalLineFeed = false;  // every answer goes out without its final line feed
    bool byteByByte = false;       // every answer goes out one byte per TCP segment
};

// Reads one fault from text, as psu-sim's --fault takes it: "reset@N",
// "close-mid-answer@N", "huge-answer@N", "lose-answer@N", "error-storm@N",
// "stop-reading@N", "pause@N" or "pause@N:MS", "no-final-lf", "byte-by-byte".
// False (with a reason in *error) when the text names no fault.
bool ParseFault(const QString &text, SimFaults &faults, QString *error = nullptr);

struct SimOptions {
    QHostAddress bindAddress = QHostAddress::LocalHost; // loopback only; anything else is refused
    quint16 port = 8462;           // 0 = any free port
    double maxVolt = 70.0, maxAmp = 24.0; // model limits; "sour:volt:max?" answers them as whole numbers
    double loadOhms = 10.0;        // resistive load on the output
    QString idn = QStringLiteral("DELTA ELEKTRONIKA BV,SM70-AR-24,000012345678,P0150,0"); // left as is, the model name follows the limits
    QString serial;                // when set, replaces the identification's serial number (its third field)
    QString pud = QStringLiteral("Bench supply 1");
    QStringList programs = {QStringLiteral("WAVE1"), QStringLiteral("PROCESS4"), QStringLiteral("RAMPUP")};
    int answerDelayMs = 0;         // delay every answer
    bool splitAnswers = false;     // send every answer in two TCP pieces splitGapMs apart
    bool badVoltage = false;       // meas:volt? answers "ERR"
    bool noIdnAnswer = false;      // *IDN? gets no answer
    bool noMaker = false;          // *IDN? answers "ACME,PS1,1,1"
    int closeAfterLines = -1;      // close the connection when its Nth line arrives, unanswered (-1 never)
    bool refuseConnections = false; // stop listening (the port stays reserved) so connects are refused
    quint32 alarmBitsA = 0;        // OR'ed into status register A (8 over-temp, 10 AC fail, 11 interlock, 12 remote shutdown)
    double noise = 0.002;          // relative noise on readings

    // Beyond the basics:
    int splitGapMs = 30;           // pause between the two pieces of a split answer
    int programStepMs = 500;       // a running program advances one step this often
    int programSteps = 0;          // a program stops by itself after this many steps (0 = runs until stopped)
    bool programWaitsForTrigger = false; // "run" waits (register B bit 4) until trig:imm
    int triggerStep = 0;           // a running program waits (register B bit 4) on this step until trig:imm (0 never)
    int userInputs = 0;            // what UINP:COND? answers
    bool sequencerRunning = false; // starts with its selected program running: both sources under
                                   // the sequencer (SEQ) and the output on, as a supply left running
    int maxLineBytes = 64 * 1024;  // a longer pending line is cut here (error -363)
    int keepReceived = 100000;     // received() keeps at most this many lines, oldest dropped
    QString recordFile;            // if set, every received line is appended as "<ms>\t<text>"
    bool recordMonotonicUs = false; // the record's times are CLOCK_MONOTONIC microseconds instead, so
                                    // a benchmark on the same host can set them against its own
    SimFaults faults;              // failures of a real supply, see above
};

struct ReceivedLine {
    qint64 msSinceStart;
    QString text;
};

class SimServer;
struct SimShared;

class SupplySimulator {
public:
    explicit SupplySimulator(SimOptions opt = {});
    ~SupplySimulator(); // stops
    SupplySimulator(const SupplySimulator &) = delete;
    SupplySimulator &operator=(const SupplySimulator &) = delete;

    bool start(); // false if it cannot bind (or the address is not loopback)
    void stop();
    bool isRunning() const;
    quint16 port() const; // the bound port

    QList<ReceivedLine> received() const; // every received line (without the line feed)
    void clearReceived();
    bool waitForReceived(const QString &substring, int timeoutMs); // true once a received line contains it
    int connectionCount() const; // connections accepted so far

    void setOptions(const SimOptions &); // takes effect before it returns
    SimOptions options() const;

    // Writes text + "\n" to the current connection after delayMs, as if an
    // answer to an earlier query turned up late.
    void injectLateAnswer(const QString &text, int delayMs);
    // Closes the current client connection, as a supply that goes away would.
    void dropConnection();
    // Carries out a command line as an operator at the supply would (no
    // answer is sent anywhere), e.g. to switch the output on behind the
    // client's back.
    void operate(const QString &line);

    struct Snapshot {
        bool outputOn = false;
        double voltSet = 0, ampSet = 0;
        QString cvMode, ccMode; // "REM", "LOC" or "SEQ"
        int watchdogMs = -1;    // armed interval, -1 off
        int userOutputs = 0;
        QString selectedProgram;
        QString seqState;       // "STOP", "RUN" or "PAUSE"
        int seqStep = 0;
        int errorQueueSize = 0;
        bool watchdogExpired = false; // the watchdog switched the output off since it was last armed
    };
    Snapshot snapshot() const;

private:
    std::unique_ptr<SimShared> m_shared;
    SimServer *m_server = nullptr; // lives on m_shared's thread
};

} // namespace psusim
