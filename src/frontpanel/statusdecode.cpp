/*
 * Translates the supply's register words and error number into the flags and texts of the panel.
 * The functions hold no state; NextOutputIndication works on the last word and shown state that
 * its caller keeps.
 */
#include "frontpanel/statusdecode.h"

StatusLook DecodeStatus(qint32 regA, qint32 regB)
{
    StatusLook s;
    s.voltFieldAtLimit = regA & (1 << 0);
    s.ampFieldAtLimit = regA & (1 << 1);
    s.voltAlarm = regA & (1 << 3);
    s.ampAlarm = regA & (1 << 4);
    s.powerAlarm = regA & (1 << 5);
    // Indexed by bit - 8, so the order must follow bits 8 to 12.
    static const char *const alarms[] = {"OverTemp", "PS Over", "AC Fail", "Int.Lock", " RSD"};
    // Counts upwards and overwrites: with bits 8 and 10 set the text ends as "AC Fail".
    for (int bit = 8; bit <= 12; ++bit) {
        if (regA & (1 << bit))
            s.alarmText = QString::fromLatin1(alarms[bit - 8]);
    }
    s.outputOn = regA & RegAOutputOnBit;
    s.triggerVisible = regB & RegBTriggerBit;
    return s;
}

QString PsuErrorText(qint32 error)
{
    if (error == 0)
        return {};
    if (error == -222)
        return QStringLiteral("Limit! ");
    return QStringLiteral("ERR") + QString::number(error);
}

// The casts make a register with bit 31 set print as plain hex digits, such as 80000000.
QString StatusLineText(qint32 regA, qint32 regB, qint32 watchdog)
{
    // Built at every poll: number conversions cost less than a printf format.
    return QString::number(quint32(regA), 16) + QLatin1String("h ") + QString::number(quint32(regB), 16)
           + QLatin1String("h ") + QString::number(watchdog) + QLatin1String("ms");
}

OutputIndication NextOutputIndication(qint32 regA, qint32 &lastRegA, bool &outputShownOn)
{
    if (regA == lastRegA)
        return OutputIndication::Unchanged;
    // Stored before the decision, so a changed word is acted on once. Starting from 0 with the
    // output shown off, 0x2000 gives ShowOn, 0x2001 then gives Copy, and 0x2001 again Unchanged.
    lastRegA = regA;
    const bool on = regA & RegAOutputOnBit;
    if (on && !outputShownOn) {
        outputShownOn = true;
        return OutputIndication::ShowOn;
    }
    if (!on && outputShownOn) {
        outputShownOn = false;
        return OutputIndication::ShowOff;
    }
    return OutputIndication::Copy;
}
