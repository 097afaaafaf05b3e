#pragma once

#include "shell/desktopnotice.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// What an operator who is not looking at the panel is told: the supply's
// alarms (status register A bits 8 to 12) as they come and go, a failed
// output check, the link lost and back. Each on its change only, never on
// every poll. `source` names the supply in the texts (its title, or its
// address and port).
class AlarmNotices
{
public:
    // Register A as the panel shows it. One notice for each alarm that came
    // on, one for each that went; an unreadable word (all bits set) tells
    // nothing and changes nothing.
    QList<DesktopNotice> status(qint32 regA, const QString &source);
    // `what`: the test that failed, as the panel names it.
    static DesktopNotice outputCheckFailed(const QString &source, const QString &what);
    // An identified link is gone; `retrying`: it is tried again. Once until
    // it is back or the operator connects again.
    std::optional<DesktopNotice> linkLost(const QString &source, const QString &error, bool retrying);
    // The lost link is back (only after a linkLost).
    std::optional<DesktopNotice> linkRestored(const QString &source);
    // The operator connects: the supply's alarms are told afresh from its
    // first status word, and no earlier loss is pending.
    void operatorConnected();

    // The alarm bits the notices know of, for register A.
    static constexpr quint32 AlarmBits = 0x1F00;

private:
    quint32 m_alarms = 0;
    bool m_linkDown = false;
};
