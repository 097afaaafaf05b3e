/*
 * Decides what may be sent to a supply once a link is up, and words the result for the operator.
 * PlanAttach() works on the given facts alone: a Connect takes the supply over as configured,
 * while a reconnect first compares identities through SameSupply() and then leaves sources and
 * sequencer as found.
 */
#include "session/attachpolicy.h"

#include "shell/psustate.h"

#include <QStringList>

SourceControl SourceControlFromAnswer(const QString &answer)
{
    // Only the first three letters count, in either case: " remote" gives Remote.
    const QString word = answer.trimmed().toUpper();
    if (word.startsWith(QLatin1String("REM")))
        return SourceControl::Remote;
    if (word.startsWith(QLatin1String("LOC")))
        return SourceControl::Local;
    if (word.startsWith(QLatin1String("SEQ")))
        return SourceControl::Sequencer;
    return SourceControl::Unknown;
}

QString SourceControlText(SourceControl control)
{
    switch (control) {
    case SourceControl::Local: return QStringLiteral("LOC");
    case SourceControl::Remote: return QStringLiteral("REM");
    case SourceControl::Sequencer: return QStringLiteral("SEQ");
    case SourceControl::Unknown: break;
    }
    return QStringLiteral("?");
}

SupplyIdentity IdentityFromIdn(const QString &idn)
{
    const QStringList fields = idn.split(QLatin1Char(','));
    const auto field = [&fields](int i) { return fields.value(i).trimmed().toUpper(); };
    return {field(0), field(1), field(2)};
}

bool SameSupply(const QString &lostIdn, const QString &foundIdn)
{
    const SupplyIdentity lost = IdentityFromIdn(lostIdn);
    const SupplyIdentity found = IdentityFromIdn(foundIdn);
    // An incomplete lost identity matches nothing. Fields after the third are not compared.
    return lost.complete() && lost.maker == found.maker && lost.model == found.model && lost.serial == found.serial;
}

AttachPlan PlanAttach(const AttachFacts &facts)
{
    AttachPlan plan;
    if (!facts.reconnect) {
        // The operator's Connect: the supply is taken over as configured.
        plan.reset = facts.resetOnConnect;
        plan.takeOver = true;
        plan.remoteSources = true;
        plan.initStrings = true;
        plan.armWatchdog = true;
        return plan;
    }
    // Until the supply has named itself, nothing but questions go out.
    if (facts.foundIdn.isEmpty() || !SameSupply(facts.lostIdn, facts.foundIdn))
        return plan;
    plan.takeOver = true;
    const bool sequencerStopped = facts.seqState == SEQ_STOP;
    // Armed only with the sequencer stopped and both sources remote: CV remote with CC local is
    // still taken over, but without the watchdog.
    plan.armWatchdog = sequencerStopped && facts.cv == SourceControl::Remote && facts.cc == SourceControl::Remote;
    return plan;
}

QString LeftAsFoundText(const AttachFacts &facts)
{
    // Stays for a state that is none of the three below.
    QString sequencer = QStringLiteral("not known");
    switch (facts.seqState) {
    case SEQ_STOP: sequencer = QStringLiteral("stopped"); break;
    case SEQ_PAUSE: sequencer = QStringLiteral("paused"); break;
    case SEQ_RUN: sequencer = QStringLiteral("running"); break;
    default: break;
    }
    return QStringLiteral("Sources CV %1, CC %2, sequencer %3: left as they are")
        .arg(SourceControlText(facts.cv), SourceControlText(facts.cc), sequencer);
}
