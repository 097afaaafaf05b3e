/*
 * Turns status words and link events into notices by comparing them with what was last told.
 * m_alarms holds the alarm bits of the last readable word and m_linkDown an announced loss that is
 * still open. Notices are only returned, so showing them is up to the caller. operatorConnected
 * has to run before the first status word of a new connection, or alarms that stayed on would not
 * be told again.
 */
#include "frontpanel/alarmnotices.h"

#include "shell/psustate.h"

namespace {

struct Alarm
{
    int bit;
    const char *name;   // for the notice's summary
    const char *panel;  // the text the resistance readout shows
};

// These bits together make up AlarmBits. A new alarm needs both: a bit missing from the mask is
// never seen, one missing here changes without a notice.
constexpr Alarm Alarms[] = {
    {8, "Over-temperature", "OverTemp"}, {9, "PS Over", "PS Over"},       {10, "AC fail", "AC Fail"},
    {11, "Interlock", "Int.Lock"},       {12, "Remote shut-down", "RSD"},
};

QString who(const QString &source)
{
    return source.isEmpty() ? QStringLiteral("The supply") : source;
}

} // namespace

QList<DesktopNotice> AlarmNotices::status(qint32 regA, const QString &source)
{
    QList<DesktopNotice> notices;
    // A word the supply did not give is read as all bits set; it says
    // nothing about its alarms.
    if (regA == NO_WORD)
        return notices;
    const quint32 now = quint32(regA) & AlarmBits;
    // With 0x0100 known and 0x0600 read, came is 0x0600 and went is 0x0100: over-temperature is
    // over, PS Over and AC fail are new.
    const quint32 came = now & ~m_alarms;
    const quint32 went = m_alarms & ~now;
    m_alarms = now;
    for (const Alarm &a : Alarms) {
        const quint32 bit = 1u << a.bit;
        if (came & bit)
            notices << DesktopNotice{QStringLiteral("Supply alarm: ") + QLatin1String(a.name),
                                     who(source) + QStringLiteral(": the front panel shows \"")
                                         + QLatin1String(a.panel) + QLatin1Char('"'),
                                     DesktopNotice::Urgency::Critical};
        if (went & bit)
            notices << DesktopNotice{QStringLiteral("Supply alarm over: ") + QLatin1String(a.name),
                                     who(source) + QStringLiteral(": the supply no longer reports it"),
                                     DesktopNotice::Urgency::Normal};
    }
    return notices;
}

DesktopNotice AlarmNotices::outputCheckFailed(const QString &source, const QString &what)
{
    // Line breaks and runs of spaces become single spaces; an empty text drops out together with
    // its separator.
    const QString w = what.simplified();
    return {QStringLiteral("Output check failed"),
            who(source) + QStringLiteral(": ") + (w.isEmpty() ? QString() : w + QStringLiteral("; "))
                + QStringLiteral("the output is switched off"),
            DesktopNotice::Urgency::Critical};
}

std::optional<DesktopNotice> AlarmNotices::linkLost(const QString &source, const QString &error, bool retrying)
{
    // Further failures during the same loss, such as failed retries, stay silent.
    if (m_linkDown)
        return std::nullopt;
    m_linkDown = true;
    const QString e = error.simplified();
    const QString body = who(source) + QStringLiteral(": ") + (e.isEmpty() ? QStringLiteral("no answer") : e)
        + (retrying ? QStringLiteral("; trying to reconnect") : QStringLiteral("; automatic reconnect is off"));
    return DesktopNotice{QStringLiteral("Link to the supply lost"), body, DesktopNotice::Urgency::Critical};
}

std::optional<DesktopNotice> AlarmNotices::linkRestored(const QString &source)
{
    if (!m_linkDown)
        return std::nullopt;
    m_linkDown = false;
    return DesktopNotice{QStringLiteral("Link to the supply restored"),
                         who(source) + QStringLiteral(": the supply answers again"), DesktopNotice::Urgency::Normal};
}

// An open loss is dropped without a notice, so a linkRestored that follows returns nothing.
void AlarmNotices::operatorConnected()
{
    m_alarms = 0;
    m_linkDown = false;
}
