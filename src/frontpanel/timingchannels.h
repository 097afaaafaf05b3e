#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

// The six timing channels of the local sequence: each cycles between an ON
// and an OFF phase while the run timer counts, for a total time.

constexpr qint32 CH_DONE = -2;
constexpr qint32 CH_DISABLED = -1;
constexpr qint32 CH_OFF = 0;
constexpr qint32 CH_ON = 1;

constexpr int ChannelCount = 6;

struct TimingChannel
{
    qint32 State = CH_DONE;
    qint32 Remain = 0;   // seconds left in the ON or OFF phase
    qint32 OnTime = 0;
    qint32 OffTime = 0;
    qint32 Blink = 0;    // 1 "Blink", -1 "Light" (0: nothing loaded, "Light")
    bool Active = false;
    qint32 Total = 0;    // how long the channel runs ("Runtime" in files)
    qint32 Elapsed = 0;  // run seconds counted since the last restart
};

using TimingChannels = std::array<TimingChannel, ChannelCount>;

// Columns of the timing table (column 0 holds the channel number).
enum TimingColumn { TcChannel = 0, TcStatus = 1, TcOn = 2, TcOff = 3, TcBlink = 4, TcActive = 5, TcTotal = 6 };

// Works out the channel's state at the run second; `advanced` (the run time
// moved since the last refresh) counts one more elapsed second. A cycle of
// 0 s or less stays in phase 0.
void RefreshChannel(TimingChannel &ch, qint32 runSeconds, bool advanced);

// Bit i-1 set for every channel i that blinks.
qint32 BlinkMaskOf(const TimingChannels &channels);

// The texts of a channel's row, columns 1 to 6, as the refresh writes them.
std::array<QString, 7> ChannelRowTexts(const TimingChannel &ch);

// An edited cell (columns 2 to 6) stored into the channel, the way the
// operator's entry and the read-back of the table take it.
void StoreTimingCell(TimingChannel &ch, int column, const QString &text);
// The cell's normal form after its value was stored.
QString TimingCellText(const TimingChannel &ch, int column);
// The selected cell's value as the label beside the table shows it.
QString TimingSelectionText(const TimingChannel &ch, int column);
