#pragma once

#include <QString>
#include <optional>
#include <QtGlobal>

// How the session reads the supply's answers and builds its command texts.
// Numbers are always read and written with "." as the decimal separator.

// The joined query of the poll; pulsating output adds "outp 1" in an odd
// phase and "outp 0" in an even one (that command has no answer).
QString PollQuery(bool pulsating, bool oddPhase);

// 600 ms half-periods of the session clock.
bool IsOddPhase(qint64 tickMs);

// User-output pattern to display: in an odd phase the chosen outputs, in an
// even one the same with the blinking bits cleared while counting, and
// otherwise the previous pattern.
int ShownPattern(int previous, bool oddPhase, bool counting, int userOutputs, int blinkMask);

struct PollFields
{
    qint32 WatchdogValue;
    double MeasVolt;
    double MeasAmp;
    qint32 StatRegA;
    qint32 StatRegB;
    qint32 UinpCond;
};

// The six ";"-separated fields of a poll answer; a field that is missing or
// not a number gives NO_WORD or NO_READING. Later fields are ignored.
PollFields ParsePollAnswer(const QString &answer);

// True for a line shaped like the poll's answer: six ";"-separated fields,
// the first a whole number. Nothing else the session asks for has that
// shape, so a late answer can never be parsed as a poll.
bool IsPollAnswer(const QString &line);

// The answer to "sour:volt?;sour:curr?": both numbers, or nothing.
struct SetpointAnswer
{
    double volt = 0;
    double amp = 0;
};
std::optional<SetpointAnswer> ParseSetpointAnswer(const QString &answer);

// A number field, or `fallback` when it is not a (finite) number.
double NumberOr(const QString &field, double fallback);
qint32 IntegerOr(const QString &field, qint32 fallback);

// Error number of a "syst:err?" answer: the text before the first ",";
// 0 without a comma or when it is not a number.
int ErrorNumber(const QString &answer);

// Program catalogue from the "prog:cat?" answer with ";" appended: names
// separated by CR LF, or empty.
QString CatalogFromAnswer(const QString &answerWithSemicolon);

struct SeqAnswer
{
    bool hasStep = false;
    qint32 step = 0;
    QString stateText; // the answer with its step part removed
    int state = -1;    // SEQ_STOP, SEQ_PAUSE, SEQ_RUN, or -1 for none of them
};

// Reads a "prog:sel:sta?" answer such as "RUN,3" or "STOP".
SeqAnswer ParseSeqAnswer(const QString &answer);

// Maximum power from the product of maximum voltage and current: a few
// models are rated for less than that product.
double CorrectedMaxPow(double product);

struct CheckWindow
{
    bool enabled = false;
    double min = 0;
    double max = 0;
};

struct OutputCheckLimits
{
    CheckWindow res, pow, volt, amp;
};

struct OutputCheckResult
{
    double volt = 0;
    double amp = 0;
    double power = 0;
    double resistance = 0;
    int failures = 0;
    QString line; // the log line, with a mark for every failed test
    // Every failed test named, with what was measured and its limits
    // ("Power 40.00 W, limits 2.00 to 3.00 W"), joined by "; ".
    QString failed;
};

// First command of the output check: set-points and output on.
QString OutputCheckCommand(double setVolt, double setAmp);

// A set-point of the output check (SetVolt, SetAMP) as it may reach the
// supply: within 0..maximum, 0 when it is not a number.
double CheckSetpoint(double value, double maximum);

// Judges the answer to "meas:volt?;meas:curr?;output 0". A value passes when
// it lies strictly inside its window. When the power is 0 the resistance
// cannot be found: it shows `previousResistance`, and fails its test, since
// an open load must never pass for a connected one.
OutputCheckResult EvaluateOutputCheck(const QString &answer, double previousResistance, const OutputCheckLimits &limits);

// "syst:date y,m,d;syst:time h,n,s" without leading zeros.
QString SetClockCommand(int year, int month, int day, int hour, int minute, int second);
