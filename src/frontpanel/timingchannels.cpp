/*
 * Works out the phase of a timing channel for a given run second and translates channels to and
 * from the table's texts. The phase is computed afresh from the run second, so a skipped refresh
 * does not shift it; Elapsed, in contrast, is counted call by call and decides when the channel is
 * done. The table's words are also its stored values, so TimingCellText and StoreTimingCell must
 * agree on them.
 */
#include "frontpanel/timingchannels.h"

#include "shell/durationtext.h"

#include <algorithm>
#include <limits>

namespace {

// Callers subtract in 64 bits, where two extreme 32-bit values cannot overflow, and bring the
// result back into range here.
qint32 clampToInt32(qint64 v)
{
    return qint32(std::clamp<qint64>(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

QString statusText(qint32 state)
{
    switch (state) {
    case CH_DONE: return QStringLiteral("Done...");
    case CH_DISABLED: return QStringLiteral("Disabled");
    case CH_OFF: return QStringLiteral("OFF");
    default: return QStringLiteral("ON ");
    }
}

} // namespace

void RefreshChannel(TimingChannel &ch, qint32 runSeconds, bool advanced)
{
    // Tested before Active, so a finished channel shows as done even when switched off. With
    // nothing elapsed, a Total of 0 or -1 is done at once. Both early returns leave Remain and
    // Elapsed as they were.
    if (qint64(ch.Total) - ch.Elapsed <= 0) {
        ch.State = CH_DONE;
        return;
    }
    if (!ch.Active) {
        ch.State = CH_DISABLED;
        return;
    }
    // Negative durations (malformed entries, missing keys) make no cycle;
    // the channel then stays at the start of its ON phase.
    const qint64 on = ch.OnTime;
    const qint64 off = ch.OffTime;
    const qint64 period = on + off;
    // With OnTime 30 and OffTime 10, run second 75 gives phase 75 % 40 = 35: the channel is OFF
    // with 10 - (35 - 30) = 5 s left. A negative run second counts as 0.
    const qint64 phase = period > 0 ? qint64(qMax(runSeconds, 0)) % period : 0;
    // Counted after the done test: with Total 1 and Elapsed 0 this refresh still sets a phase, and
    // the next one reports CH_DONE.
    if (advanced && ch.Elapsed < std::numeric_limits<qint32>::max())
        ++ch.Elapsed;
    if (on >= phase) {
        ch.State = CH_ON;
        ch.Remain = clampToInt32(on - phase);
    } else {
        ch.State = CH_OFF;
        ch.Remain = clampToInt32(off - (phase - on));
    }
}

qint32 BlinkMaskOf(const TimingChannels &channels)
{
    qint32 mask = 0;
    for (int i = 0; i < ChannelCount; ++i) {
        // Both 0 and -1 mean no blinking. Channels 1 and 3 blinking give 1 | 4 = 5.
        if (channels[i].Blink > 0)
            mask |= 1 << i;
    }
    return mask;
}

std::array<QString, 7> ChannelRowTexts(const TimingChannel &ch)
{
    std::array<QString, 7> t;
    // Remain is current only in these two states, so the others show their status word alone.
    const bool running = ch.State == CH_ON || ch.State == CH_OFF;
    t[TcStatus] = running ? statusText(ch.State) + QLatin1Char(' ') + SecondsToDuration(ch.Remain)
                          : statusText(ch.State);
    t[TcOn] = SecondsToDuration(ch.OnTime);
    t[TcOff] = SecondsToDuration(ch.OffTime);
    t[TcBlink] = TimingCellText(ch, TcBlink);
    t[TcActive] = TimingCellText(ch, TcActive);
    // Counts down while the channel runs; otherwise the full Total stands here.
    t[TcTotal] = running ? SecondsToDuration(clampToInt32(qint64(ch.Total) - ch.Elapsed))
                         : SecondsToDuration(ch.Total);
    return t;
}

void StoreTimingCell(TimingChannel &ch, int column, const QString &text)
{
    switch (column) {
    case TcOn:
        ch.OnTime = DurationToSeconds(text);
        break;
    case TcOff:
        ch.OffTime = DurationToSeconds(text);
        break;
    case TcBlink:
        // The match is exact and case-sensitive, and anything else becomes -1. A Blink of 0 is
        // shown as "Light", so it turns into -1 once its cell is read back.
        ch.Blink = text == QLatin1String("Blink") ? 1 : -1;
        break;
    case TcActive:
        ch.Active = text == QLatin1String("ON");
        break;
    case TcTotal:
        ch.Total = DurationToSeconds(text);
        break;
    default:
        break;
    }
}

QString TimingCellText(const TimingChannel &ch, int column)
{
    switch (column) {
    case TcOn: return SecondsToDuration(ch.OnTime);
    case TcOff: return SecondsToDuration(ch.OffTime);
    case TcBlink: return ch.Blink == 1 ? QStringLiteral("Blink") : QStringLiteral("Light");
    case TcActive: return ch.Active ? QStringLiteral("ON") : QStringLiteral("off");
    case TcTotal: return SecondsToDuration(ch.Total);
    default: return QString();
    }
}

// Blink appears as its raw number, so 0 and -1 can be told apart here. The status column gives the
// last Remain worked out, even when the channel is no longer running.
QString TimingSelectionText(const TimingChannel &ch, int column)
{
    switch (column) {
    case TcStatus: return SecondsToDurationFixed(ch.Remain);
    case TcOn: return SecondsToDurationFixed(ch.OnTime);
    case TcOff: return SecondsToDurationFixed(ch.OffTime);
    case TcBlink: return QString::number(ch.Blink);
    case TcActive: return ch.Active ? QStringLiteral("ON") : QStringLiteral("off");
    case TcTotal: return SecondsToDurationFixed(ch.Total);
    default: return QString();
    }
}
