#pragma once

// The supply itself: set-points, load model, registers, error queue,
// watchdog and sequencer. No sockets and no threads; time comes in as
// milliseconds, so every time-driven change is worked out lazily when a
// line or a snapshot asks for it.

#include "supplysimulator.h"

#include <QByteArray>
#include <QHash>
#include <QRandomGenerator>

#include <deque>

namespace psusim {

class SupplyModel {
public:
    explicit SupplyModel(const SimOptions &opt);

    void setOptions(const SimOptions &opt);

    // Runs one received line (without its line feed). Returns true when the
    // line held at least one answered query; `answer` then holds every answer
    // joined by ';' and ended by one line feed.
    bool execute(QByteArrayView line, qint64 nowMs, QByteArray &answer);

    // Queues an error; a full queue keeps its first entries and turns its
    // last one into "-350,Queue overflow".
    void pushError(int code);
    // Queues errors until the queue overflows.
    void errorStorm();
    SupplySimulator::Snapshot snapshot(qint64 nowMs);

    enum class Cmd : quint8;

private:
    enum class Mode : quint8 { Loc, Rem, Seq };
    enum class Seq : quint8 { Stop, Run, Pause };

    void advance(qint64 nowMs);
    // Returns 0 on success, otherwise the error code to queue.
    int run(Cmd cmd, bool query, QByteArrayView args, qint64 nowMs, QByteArray &out, bool &answered);
    void resetToDefaults();
    double jitter();
    void readings(double &volt, double &amp);
    // The set-points the output follows: the remote ones only where the
    // source is under remote control, the front panel's (0) otherwise.
    double outputVolt() const;
    double outputAmp() const;
    quint32 statusA();
    quint32 statusB() const;
    int currentStep(qint64 nowMs) const;
    QByteArray idnText() const;
    static QByteArray modeText(Mode m);

    SimOptions m_opt;
    QRandomGenerator m_rng;

    bool m_outputOn = false;
    double m_voltSet = 0, m_ampSet = 0;
    Mode m_cvMode = Mode::Loc, m_ccMode = Mode::Loc;
    int m_userOutputs = 0;
    QByteArray m_pud;
    std::deque<int> m_errors;

    int m_watchdogMs = -1;
    qint64 m_watchdogStart = 0;
    bool m_watchdogExpired = false;

    QStringList m_catalogue;
    QString m_selected;
    Seq m_seq = Seq::Stop;
    bool m_waitingTrigger = false;
    bool m_triggerStepPassed = false; // this run's trigger step got its trigger
    int m_stepBase = 1;      // step reached when the current run stretch began
    qint64 m_runSince = 0;   // start of the current run stretch

    qint64 m_clockOffsetSecs = 0; // the supply's own date and time, relative to the host's
};

} // namespace psusim
