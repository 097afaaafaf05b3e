#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// The U/I curve: up to 50 steps, each a duration with a voltage and a
// current. While the run timer counts, the step the run time falls in gives
// the set-points.

constexpr int MaxCurveSteps = 50;

struct CurveStep
{
    double Volt = 0;
    double Amp = 0;
    qint32 Duration = 0;
    qint32 Remain = 0;  // seconds left; valid for the running step only
};

// Columns of the curve table (column 0 holds the step number).
enum CurveColumn { CcStep = 0, CcRuntime = 1, CcDuration = 2, CcVolt = 3, CcAmp = 4 };

// The steps in use and their records. Inserting and deleting move the
// records with their rows, so a step keeps its values wherever it goes.
class CurveTable
{
public:
    int count() const { return m_count; }
    CurveStep &step(int k) { return m_steps[k - 1]; }             // k = 1..50
    const CurveStep &step(int k) const { return m_steps[k - 1]; }
    // Sets the number of steps in use (0 to 50); records beyond keep theirs.
    void setCount(int count);

    // A new empty step in front of step k (1..count+1); false at 50 steps.
    bool insert(int k);
    // A new empty step at the end, while fewer than `limit` steps are in use.
    bool append(int limit = MaxCurveSteps - 1);
    // Removes step k (1..count); false when there is none.
    bool remove(int k);

    // The sum of the steps' durations; a step of 0 s or less takes no time.
    qint64 totalSeconds() const;

private:
    std::array<CurveStep, MaxCurveSteps> m_steps{};
    int m_count = 6;
};

// Where the run time stands in the curve.
struct CurveProgress
{
    int running = 0;       // the running step (1..count), 0 when past the end
    qint32 remain = 0;     // seconds left in the running step
    qint64 total = 0;      // length of the whole curve
    bool pastEnd = false;  // the run time has reached the end of a curve longer than 0 s
};

// Fills each step's Remain for the running one.
CurveProgress CurveProgressAt(CurveTable &curve, qint32 runSeconds);

// Texts of the "Runtime" column: "Done" before the running step, its
// remaining time, "Waiting" after it.
QString CurveRuntimeText(const CurveTable &curve, const CurveProgress &p, int k);

// Column texts of a step's duration, voltage and current.
QString CurveCellText(const CurveStep &s, int column);

// A voltage or current typed or pasted into the table: "." or "," as the
// decimal point; nothing when it is not a finite number that the file's
// milli-unit integers can hold.
std::optional<double> ParseCurveNumber(const QString &text);

// The label beside the table: one value ("%6.2f", duration as a duration).
QString CurveSelectionText(const CurveStep &s, int column);
// The running step's set-points: "%6.2fV %6.2fA".
QString CurveRunningText(const CurveStep &s);
