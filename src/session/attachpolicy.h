#pragma once

#include <QString>

// What a session may send to attach to a supply. The operator's Connect
// attaches as it always has: the optional reset, both sources to remote
// control, the init strings, the watchdog. A reconnect (a try to get a lost
// link back) sends nothing that changes the supply before the supply
// identifies itself as the lost one, and then leaves it as it finds it: no
// reset, no init strings, no source command; the watchdog is armed again
// only where both sources are still under remote control and the supply's
// own sequencer is stopped, so it can cut nothing but this session's output.

// Who controls a source, as "syst:rem:cv:status?" and "syst:rem:cc:status?"
// answer it.
enum class SourceControl { Unknown, Local, Remote, Sequencer };
SourceControl SourceControlFromAnswer(const QString &answer);
// "LOC", "REM", "SEQ", or "?" for an answer that named none of them.
QString SourceControlText(SourceControl control);

// Maker, model and serial number: the first three fields of an "*IDN?"
// answer. What follows (firmware versions) may change with an update.
struct SupplyIdentity
{
    QString maker, model, serial;
    bool complete() const { return !maker.isEmpty() && !model.isEmpty() && !serial.isEmpty(); }
};
SupplyIdentity IdentityFromIdn(const QString &idn);
// Both answers name a maker, a model and a serial number, and the same ones
// (case and surrounding blanks aside). An answer short of a serial number
// never proves it is the same supply.
bool SameSupply(const QString &lostIdn, const QString &foundIdn);

struct AttachFacts
{
    bool reconnect = false;
    bool resetOnConnect = false; // the operator's setting
    QString lostIdn;             // reconnect: the supply the link was lost with
    QString foundIdn;            // empty until the supply has answered "*IDN?"
    // Reconnect: as the supply answers, once it is known to be the lost one.
    SourceControl cv = SourceControl::Unknown;
    SourceControl cc = SourceControl::Unknown;
    int seqState = 0; // SEQ_NONE (not known), SEQ_STOP, SEQ_PAUSE or SEQ_RUN
};

struct AttachPlan
{
    bool reset = false;         // "*rst", before the identification
    bool takeOver = false;      // the answering supply may be attached to at all
    bool remoteSources = false; // "syst:rem:cv:status rem;syst:rem:cc:status rem"
    bool initStrings = false;   // the configured InitString0..5
    bool armWatchdog = false;   // "SYST:COM:WAT SET,5000"
};

AttachPlan PlanAttach(const AttachFacts &facts);

// The log line of a reconnect that found the sources other than under this
// session's remote control (or its sequencer not stopped) and left them so,
// e.g. "Sources CV SEQ, CC SEQ, sequencer running: left as they are".
QString LeftAsFoundText(const AttachFacts &facts);
