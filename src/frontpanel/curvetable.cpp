/*
 * Keeps the curve's steps in a fixed array and finds where a run time falls in them. Steps count
 * from 1 and the array from 0, and records beyond the count stay in memory. CurveProgressAt adds
 * up durations until they exceed the run time, and its result decides the text CurveRuntimeText
 * gives a row. The remaining functions turn step values into text and typed text into numbers.
 */
#include "frontpanel/curvetable.h"

#include "shell/durationtext.h"
#include "shell/inidocument.h"

#include <QLocale>

#include <algorithm>
#include <limits>

void CurveTable::setCount(int count)
{
    m_count = std::clamp(count, 0, MaxCurveSteps);
}

bool CurveTable::insert(int k)
{
    if (m_count >= MaxCurveSteps || k < 1 || k > m_count + 1)
        return false;
    // Moves from the back because the ranges overlap: with 4 steps and k = 2, steps 2 to 4 become
    // 3 to 5. At k = count + 1 nothing moves and the step is appended.
    std::move_backward(m_steps.begin() + (k - 1), m_steps.begin() + m_count, m_steps.begin() + m_count + 1);
    m_steps[k - 1] = CurveStep{};
    ++m_count;
    return true;
}

bool CurveTable::append(int limit)
{
    if (m_count >= std::min(limit, MaxCurveSteps))
        return false;
    // setCount or remove may have left old values in this record.
    m_steps[m_count] = CurveStep{};
    ++m_count;
    return true;
}

bool CurveTable::remove(int k)
{
    if (k < 1 || k > m_count)
        return false;
    std::move(m_steps.begin() + k, m_steps.begin() + m_count, m_steps.begin() + (k - 1));
    --m_count;
    return true;
}

qint64 CurveTable::totalSeconds() const
{
    // 64 bits, since 50 long durations can exceed a qint32.
    qint64 sum = 0;
    for (int k = 1; k <= m_count; ++k)
        sum += qMax<qint64>(step(k).Duration, 0);
    return sum;
}

CurveProgress CurveProgressAt(CurveTable &curve, qint32 runSeconds)
{
    CurveProgress p;
    p.total = curve.totalSeconds();
    const qint64 now = qMax<qint64>(runSeconds, 0);
    qint64 sum = 0;
    for (int k = 1; k <= curve.count(); ++k) {
        sum += qMax<qint64>(curve.step(k).Duration, 0);
        // A step ends when its last second is reached: with steps of 10 s and 20 s, at 10 s step 2
        // runs with 20 s left. A step without time is never the running one.
        if (sum > now) {
            p.running = k;
            p.remain = qint32(qMin<qint64>(sum - now, std::numeric_limits<qint32>::max()));
            curve.step(k).Remain = p.remain;
            break;
        }
    }
    p.pastEnd = p.running == 0 && p.total > 0 && now >= p.total;
    return p;
}

QString CurveRuntimeText(const CurveTable &, const CurveProgress &p, int k)
{
    // No step runs in a curve of 0 s either, so its rows also read "Done", though pastEnd is
    // false.
    if (p.running == 0 || k < p.running)
        return QStringLiteral("Done");
    if (k == p.running)
        return SecondsToDuration(p.remain);
    return QStringLiteral("Waiting");
}

QString CurveCellText(const CurveStep &s, int column)
{
    switch (column) {
    case CcDuration: return SecondsToDuration(s.Duration);
    case CcVolt: return MilliText(s.Volt);
    case CcAmp: return MilliText(s.Amp);
    default: return QString();
    }
}

std::optional<double> ParseCurveNumber(const QString &text)
{
    QString t = text.trimmed();
    // "1,234.5" ends up with two points and is refused, not read with a thousands separator.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !ToMilli(v))
        return std::nullopt;
    return v;
}

QString CurveSelectionText(const CurveStep &s, int column)
{
    switch (column) {
    case CcDuration: return SecondsToDuration(s.Duration);
    case CcVolt: return QString::asprintf("%6.2f", s.Volt);
    case CcAmp: return QString::asprintf("%6.2f", s.Amp);
    default: return QString();
    }
}

QString CurveRunningText(const CurveStep &s)
{
    return QString::asprintf("%6.2fV %6.2fA", s.Volt, s.Amp);
}
