#pragma once

#include <QString>
#include <QtGlobal>

// What the supply's status words and error number mean for the front panel.
// Colours are 0xRRGGBB.

inline constexpr quint32 ReadoutColour = 0x8000FF;   // readout font while all is well
inline constexpr quint32 AlarmColour = 0xFF0000;     // a limit or alarm bit
inline constexpr quint32 LimitFieldColour = 0xFFFF00; // set-point field while its limit bit is set
inline constexpr quint32 InvalidResistanceColour = 0x808080;
inline constexpr quint32 PsuErrorColour = 0xFFFF00;
inline constexpr quint32 OutputOnColour = 0x00FF00;
inline constexpr quint32 CheckRunningColour = 0xFF8000;
inline constexpr quint32 FreezeColour = 0x400080;
inline constexpr quint32 CheckOkColour = 0x008000;
inline constexpr quint32 NotLiveColour = 0x808080;   // readouts while no session polls the supply

inline constexpr qint32 RegAOutputOnBit = 1 << 13;
inline constexpr qint32 RegBShortOutputBit = 1 << 3;
inline constexpr qint32 RegBTriggerBit = 1 << 4;

struct StatusLook
{
    bool voltFieldAtLimit = false;  // register A bit 0
    bool ampFieldAtLimit = false;   // bit 1
    bool voltAlarm = false;         // bit 3
    bool ampAlarm = false;          // bit 4
    bool powerAlarm = false;        // bit 5
    QString alarmText;              // bits 8..12, the highest wins; empty when none
    bool outputOn = false;          // bit 13
    bool triggerVisible = false;    // register B bit 4
};

StatusLook DecodeStatus(qint32 regA, qint32 regB);

// The resistance readout's text while the supply reports an error number:
// "Limit! " for -222, "ERR" + number otherwise; empty for 0 (no error).
QString PsuErrorText(qint32 error);

// "%xh %xh %dms": register A, register B and the watchdog answer.
QString StatusLineText(qint32 regA, qint32 regB, qint32 watchdog);

// How the output indication changes when register A is looked at again.
enum class OutputIndication {
    Unchanged,  // register A is what it was at the last look
    Copy,       // register A changed but the shown state stays: the indicator copies the frame
    ShowOn,
    ShowOff,
};

// Decides the output indication for a new register A; updates the last seen
// word and the shown state.
OutputIndication NextOutputIndication(qint32 regA, qint32 &lastRegA, bool &outputShownOn);
