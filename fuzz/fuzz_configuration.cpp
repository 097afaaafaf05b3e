// The configuration file QuilvoPSUdig.ini: read as at start-up (settings and
// the default sequence), written back as "save configuration" does, and read
// again. Input: the file's bytes.

#include "fuzzsupport.h"

#include "frontpanel/runtimer.h"
#include "frontpanel/sequencefile.h"
#include "shell/configuration.h"
#include "shell/inidocument.h"

namespace {

// Exact comparison, doubles included, so a value that shifts even slightly in the text round trip
// counts as a difference. A setting not listed here is not compared, so a new field of
// Configuration needs its own term.
bool same(const Configuration &a, const Configuration &b)
{
    return a.Address == b.Address && a.Port == b.Port && a.InitString == b.InitString
           && a.ResetOnConnect == b.ResetOnConnect && a.RestartProgramAtEnd == b.RestartProgramAtEnd
           && a.FastMode == b.FastMode && a.CurrentFilter == b.CurrentFilter
           && a.ConnectAutomatically == b.ConnectAutomatically && a.SaveMeasEvery == b.SaveMeasEvery
           && a.OutputCheck == b.OutputCheck && a.CheckRES == b.CheckRES && a.CheckPOW == b.CheckPOW
           && a.CheckVOLT == b.CheckVOLT && a.CheckAMP == b.CheckAMP && a.MeasDelay == b.MeasDelay
           && a.ResMIN == b.ResMIN && a.ResMAX == b.ResMAX && a.PowMIN == b.PowMIN && a.PowMAX == b.PowMAX
           && a.VoltMIN == b.VoltMIN && a.VoltMAX == b.VoltMAX && a.AmpMIN == b.AmpMIN && a.AmpMAX == b.AmpMAX
           && a.SetVolt == b.SetVolt && a.SetAMP == b.SetAMP;
}

// Compares the settings of each channel and curve step, again without tolerance.
bool sameSequence(const LocalSequence &a, const LocalSequence &b)
{
    for (int i = 0; i < ChannelCount; ++i) {
        const TimingChannel &x = a.Channels[i];
        const TimingChannel &y = b.Channels[i];
        if (x.OnTime != y.OnTime || x.OffTime != y.OffTime || x.Blink != y.Blink || x.Total != y.Total
            || x.Active != y.Active)
            return false;
    }
    // Equal counts come first, because the loop below uses a's count to index both curves.
    if (a.Curve.count() != b.Curve.count())
        return false;
    // Curve steps are numbered from 1, unlike the channels above, so the last valid index is
    // count() itself.
    for (int k = 1; k <= a.Curve.count(); ++k) {
        const CurveStep &x = a.Curve.step(k);
        const CurveStep &y = b.Curve.step(k);
        if (x.Duration != y.Duration || x.Volt != y.Volt || x.Amp != y.Amp)
            return false;
    }
    return true;
}

// Splits into lines and drops the blank ones: "a\n\nb\n" gives "a" and "b". Trimming only decides
// what is blank; the lines kept still hold their own spaces.
QList<QByteArray> lines(const QByteArray &bytes)
{
    QList<QByteArray> all = bytes.split('\n');
    all.removeIf([](const QByteArray &line) { return line.trimmed().isEmpty(); });
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzFile(QStringLiteral("QuilvoPSUdig.ini"), FuzzBytes(data, size));
    IniDocument ini;
    const IniDocument::LoadResult loaded = ini.load(path);
    if (loaded != IniDocument::LoadResult::Loaded) {
        FUZZ_CHECK(!IniDocument::describe(loaded).isEmpty());
        // After a failed load the document must yield the default address, not something half read
        // from the file.
        FUZZ_CHECK(ReadConfiguration(ini).Address == Configuration().Address);
        return 0;
    }
    const Configuration c = ReadConfiguration(ini);
    FUZZ_CHECK(c.MeasDelay >= MinMeasDelay && c.MeasDelay <= MaxMeasDelay);
    LocalSequence seq;
    ReadSequenceSections(ini, seq);
    FUZZ_CHECK(seq.Curve.count() >= 1 && seq.Curve.count() <= MaxCurveSteps);
    // The result is ignored here, since arbitrary input may hold malformed keys; the call only has
    // to return. After the save below the list must be empty.
    ini.malformedKeys();

    // What was read can always be written, and reads back the same.
    QString error;
    FUZZ_CHECK(WriteConfiguration(ini, c, &error));
    FUZZ_CHECK(WriteSequenceSections(ini, seq, &error));
    const QString saved = FuzzFolder() + QStringLiteral("saved.ini");
    FUZZ_CHECK(ini.save(saved, &error));

    // A fresh document, and below a fresh sequence, so that a value the save lost cannot be masked
    // by one still in memory.
    IniDocument again;
    FUZZ_CHECK(again.load(saved) == IniDocument::LoadResult::Loaded);
    FUZZ_CHECK(same(ReadConfiguration(again), c));
    LocalSequence seqAgain;
    ReadSequenceSections(again, seqAgain);
    FUZZ_CHECK(sameSequence(seqAgain, seq));
    FUZZ_CHECK(again.malformedKeys().isEmpty());
    // A second save changes nothing more (but blank lines: an empty section
    // without a name leaves two, which the next load drops).
    FUZZ_CHECK(WriteConfiguration(again, c, &error) && WriteSequenceSections(again, seq, &error));
    // Compares the two documents in memory: ini after its first write, again after loading that
    // save and being written once more.
    FUZZ_CHECK(lines(again.toBytes()) == lines(ini.toBytes()));
    return 0;
}
