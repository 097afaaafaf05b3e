// The supply's answers during identification and polling, as the session
// reads them off the socket, and what the front panel makes of them.
// Input: answer lines; line 1 is the poll's answer, then "*IDN?", "*PUD?",
// maximum voltage, maximum current, the program catalogue, the sequencer
// state and "syst:err?", then the two source-control answers a reconnect
// asks for.

#include "fuzzsupport.h"

#include "frontpanel/psuinfotext.h"
#include "frontpanel/readouts.h"
#include "frontpanel/statusdecode.h"
#include "session/attachpolicy.h"
#include "session/linetransport.h"
#include "session/sessionparse.h"
#include "shell/psustate.h"

#include <QList>

#include <cmath>

namespace {

void checkBar(const BarGeometry &b)
{
    FUZZ_CHECK(b.width >= 0 && b.width <= BarFullWidth);
    // A bar from the right edge starts one pixel further right.
    FUZZ_CHECK(b.left >= BarLeft && b.left + b.width <= BarLeft + BarFullWidth + 1);
}

QString line(const QList<QByteArray> &lines, int i)
{
    return AnswerText(lines.value(i) + '\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = FuzzBytes(data, size);
    const QList<QByteArray> lines = raw.split('\n');

    // The whole input as one answer: line feeds become ";", none at the end.
    const QString whole = AnswerText(raw);
    FUZZ_CHECK(!whole.contains(QLatin1Char('\n')));
    FUZZ_CHECK(whole.size() <= raw.size());

    const QString poll = line(lines, 0);
    const PollFields f = ParsePollAnswer(poll);
    FUZZ_CHECK(std::isfinite(f.MeasVolt) && std::isfinite(f.MeasAmp));
    if (IsPollAnswer(poll)) {
        FUZZ_CHECK(poll.count(QLatin1Char(';')) == 5);
        FUZZ_CHECK(f.WatchdogValue == IntegerOr(poll.section(QLatin1Char(';'), 0, 0), NO_WORD + 1));
    }
    ParsePollAnswer(whole);
    IsPollAnswer(whole);

    // Identification: the maximum values fall back to 1 like the session's.
    const QString idn = line(lines, 1);
    const QString pud = line(lines, 2);
    const double maxVolt = NumberOr(line(lines, 3), 1);
    const double maxAmp = NumberOr(line(lines, 4), 1);
    FUZZ_CHECK(std::isfinite(maxVolt) && std::isfinite(maxAmp));
    const double maxPow = CorrectedMaxPow(maxVolt * maxAmp);
    const bool delta = idn.toUpper().contains(QLatin1String("DELTA"));
    FUZZ_CHECK(!delta || idn.size() >= 5);

    const QString catalog = CatalogFromAnswer(line(lines, 5) + QLatin1Char(';'));
    FUZZ_CHECK(!catalog.contains(QLatin1Char(';')));
    CatalogFromAnswer(whole + QLatin1Char(';'));

    const QString seqText = line(lines, 6);
    const SeqAnswer seq = ParseSeqAnswer(seqText);
    FUZZ_CHECK(seq.state == -1 || seq.state == SEQ_STOP || seq.state == SEQ_PAUSE || seq.state == SEQ_RUN);
    FUZZ_CHECK(seq.hasStep || seq.stateText == seqText);
    FUZZ_CHECK(seq.stateText.size() <= seqText.size());

    const int error = ErrorNumber(line(lines, 7));
    PsuErrorText(error);

    // A reconnect: which supply answers, and who controls its sources. An
    // answer is the same supply as itself only when it names all three fields.
    FUZZ_CHECK(SameSupply(idn, idn) == IdentityFromIdn(idn).complete());
    FUZZ_CHECK(SameSupply(idn, whole) == SameSupply(whole, idn)
               || !IdentityFromIdn(idn).complete() || !IdentityFromIdn(whole).complete());
    AttachFacts facts;
    facts.reconnect = true;
    facts.lostIdn = idn;
    facts.foundIdn = whole;
    facts.cv = SourceControlFromAnswer(line(lines, 8));
    facts.cc = SourceControlFromAnswer(line(lines, 9));
    facts.seqState = seq.state;
    const AttachPlan plan = PlanAttach(facts);
    // Nothing a reconnect finds may make it reset the supply, take its
    // sources or send the init strings.
    FUZZ_CHECK(!plan.reset && !plan.remoteSources && !plan.initStrings);
    FUZZ_CHECK(plan.takeOver == SameSupply(idn, whole));
    FUZZ_CHECK(!plan.armWatchdog || plan.takeOver);
    LeftAsFoundText(facts);

    // What the front panel shows of the poll.
    const StatusLook look = DecodeStatus(f.StatRegA, f.StatRegB);
    FUZZ_CHECK(look.outputOn == ((f.StatRegA & RegAOutputOnBit) != 0));
    StatusLineText(f.StatRegA, f.StatRegB, f.WatchdogValue);
    qint32 lastRegA = 0;
    bool shownOn = false;
    NextOutputIndication(f.StatRegA, lastRegA, shownOn);
    FUZZ_CHECK(lastRegA == f.StatRegA);

    const double power = ComputePower(f.MeasVolt, f.MeasAmp);
    const double resistance = ComputeResistance(f.MeasVolt, f.MeasAmp, power, look.outputOn);
    ResistanceValid(resistance, power);
    VoltReadoutText(f.MeasVolt);
    AmpReadoutText(f.MeasAmp);
    PowerReadoutText(power);
    ResistanceReadoutText(resistance, resistance);
    ResistanceHintText(resistance);
    MeasuredTitle(f.MeasVolt, f.MeasAmp);
    checkBar(VoltageBar(f.MeasVolt, maxVolt));
    checkBar(SignedLoadBar(f.MeasAmp, maxAmp));
    checkBar(SignedLoadBar(power, maxPow));

    PsuInfo info;
    info.idn = idn;
    info.pud = pud;
    info.maxVolt = maxVolt;
    info.maxAmp = maxAmp;
    info.maxPow = maxPow;
    info.host = QStringLiteral("127.0.0.1");
    const QString clip = InfoClipboardText(PsuInfoText(info));
    FUZZ_CHECK(!clip.contains(QLatin1String("\n\n")) && !clip.contains(QLatin1String("\r\n\r\n")));
    return 0;
}
