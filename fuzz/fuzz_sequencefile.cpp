// Sequence files ("*.time"): loaded as "Load sequence" does, saved back both
// ways ("save" keeping the file's other keys, "save as" without) and loaded
// again. Input: the file's bytes.

#include "fuzzsupport.h"

#include "frontpanel/runtimer.h"
#include "frontpanel/sequencefile.h"
#include "shell/inidocument.h"

namespace {

bool sameSettings(const LocalSequence &a, const LocalSequence &b)
{
    for (int i = 0; i < ChannelCount; ++i) {
        const TimingChannel &x = a.Channels[i];
        const TimingChannel &y = b.Channels[i];
        if (x.OnTime != y.OnTime || x.OffTime != y.OffTime || x.Blink != y.Blink || x.Total != y.Total
            || x.Active != y.Active)
            return false;
    }
    if (a.Curve.count() != b.Curve.count())
        return false;
    for (int k = 1; k <= a.Curve.count(); ++k) {
        const CurveStep &x = a.Curve.step(k);
        const CurveStep &y = b.Curve.step(k);
        if (x.Duration != y.Duration || x.Volt != y.Volt || x.Amp != y.Amp)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const QString path = FuzzFile(QStringLiteral("input.time"), bytes);

    const LocalSequence before;
    LocalSequence seq;
    const SequenceFileResult loaded = LoadSequenceFile(path, seq);
    FUZZ_CHECK(loaded.ok == loaded.error.isEmpty());
    if (!loaded.ok) {
        // A file that cannot be taken leaves the sequence as it was.
        FUZZ_CHECK(sameSettings(seq, before));
        return 0;
    }
    FUZZ_CHECK(seq.Curve.count() >= 1 && seq.Curve.count() <= MaxCurveSteps);

    // Whatever was loaded can be saved, either way, and loads back the same.
    const QString saveAs = SequenceSaveAsPath(FuzzFolder() + QStringLiteral("copy"));
    FUZZ_CHECK(saveAs.endsWith(QLatin1String(".time")));
    FUZZ_CHECK(SaveSequenceFile(saveAs, seq, false).ok);
    LocalSequence copy;
    FUZZ_CHECK(LoadSequenceFile(saveAs, copy).ok);
    FUZZ_CHECK(sameSettings(copy, seq));

    FUZZ_CHECK(SaveSequenceFile(path, seq, true).ok);
    LocalSequence kept;
    const SequenceFileResult reloaded = LoadSequenceFile(path, kept);
    FUZZ_CHECK(reloaded.ok && reloaded.malformed.isEmpty());
    FUZZ_CHECK(sameSettings(kept, seq));

    // The sequence runs without leaving its bounds.
    for (const qint32 second : {0, 1, 59, 3600, 86400 * 7, 2147483647}) {
        const SequenceRefresh r = seq.Refresh(second, true, true);
        FUZZ_CHECK(r.curve.running >= 0 && r.curve.running <= seq.Curve.count());
        FUZZ_CHECK(r.curve.remain >= 0 && r.curve.total >= 0);
    }
    return 0;
}
