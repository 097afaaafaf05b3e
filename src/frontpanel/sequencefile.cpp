/*
 * Carries the timing channels and the curve of a LocalSequence to and from the two INI sections. A
 * load reads into a copy and hands the result over at the end, so a refused file changes nothing;
 * a save fills the document in memory and goes to disk last, so a value that cannot be written
 * stops it before the file is touched. Reader and writer build their key names separately, so a
 * name changed in one must be changed in the other.
 */
#include "frontpanel/sequencefile.h"

#include "shell/helpers.h"
#include "shell/inidocument.h"

namespace {

const QString Timing = QStringLiteral("Timing");
const QString Curve = QStringLiteral("Curve");

// The number passes through a quint8, so n must stay within 0 to 255: 256 would wrap to 0 and
// share a key with it.
QString key(const char *name, int n)
{
    return QLatin1String(name) + ByteToDec3(quint8(n));
}

} // namespace

void ReadSequenceSections(IniDocument &ini, LocalSequence &seq)
{
    for (int n = 1; n <= ChannelCount; ++n) {
        TimingChannel &ch = seq.Channels[n - 1];
        ch.OnTime = ini.integer(Timing, key("On", n), -1);
        ch.OffTime = ini.integer(Timing, key("Off", n), -1);
        ch.Blink = ini.integer(Timing, key("Blink", n), -1);
        ch.Total = ini.integer(Timing, key("Runtime", n), -1);
        ch.Active = ini.boolean(Timing, key("Active", n), false);
    }
    CurveTable &curve = seq.Curve;
    // Opened to full length so the loop can fill every step; the count is cut back once the last
    // used step is known.
    curve.setCount(MaxCurveSteps);
    int last = 0;
    for (int k = 1; k <= MaxCurveSteps; ++k) {
        CurveStep &s = curve.step(k);
        s.Duration = ini.integer(Curve, key("Duration", k), -1);
        s.Volt = ini.milli(Curve, key("Volt", k), -1);
        s.Amp = ini.milli(Curve, key("Ampe", k), -1);
        // A gap does not end the curve: durations 5, -1, 8 with nothing after them give last = 3,
        // and step 2 stays in with its -1.
        if (s.Duration > 0)
            last = k;
    }
    curve.setCount(last > 0 ? last : 1);
}

bool WriteSequenceSections(IniDocument &ini, const LocalSequence &seq, QString *error)
{
    ini.removeSection(Timing);
    ini.removeSection(Curve);
    for (int n = 1; n <= ChannelCount; ++n) {
        const TimingChannel &ch = seq.Channels[n - 1];
        ini.setInteger(Timing, key("On", n), ch.OnTime);
        ini.setInteger(Timing, key("Off", n), ch.OffTime);
        ini.setInteger(Timing, key("Blink", n), ch.Blink);
        ini.setInteger(Timing, key("Runtime", n), ch.Total);
        ini.setBoolean(Timing, key("Active", n), ch.Active);
    }
    for (int k = 1; k <= seq.Curve.count(); ++k) {
        const CurveStep &s = seq.Curve.step(k);
        ini.setInteger(Curve, key("Duration", k), s.Duration);
        // A failure leaves ini half filled with the old sections already gone, so the caller must
        // not save it; SaveSequenceFile returns before its save.
        if (!ini.setMilli(Curve, key("Volt", k), s.Volt) || !ini.setMilli(Curve, key("Ampe", k), s.Amp)) {
            if (error)
                *error = QStringLiteral("step %1: value out of range").arg(k);
            return false;
        }
    }
    return true;
}

SequenceFileResult LoadSequenceFile(const QString &path, LocalSequence &into)
{
    SequenceFileResult r;
    IniDocument ini;
    const IniDocument::LoadResult loaded = ini.load(path);
    if (loaded != IniDocument::LoadResult::Loaded) {
        r.error = IniDocument::describe(loaded);
        return r;
    }
    // One section is enough. With only [Curve] present, the channels read as -1 and inactive
    // rather than keeping the values of `into`.
    if (!ini.hasSection(Timing) && !ini.hasSection(Curve)) {
        r.error = QStringLiteral("no [Timing] or [Curve] section");
        return r;
    }
    LocalSequence read = into;
    ReadSequenceSections(ini, read);
    into.TakeSettings(read);
    // Malformed keys do not fail the load; ok is still set and the caller gets their names.
    r.malformed = ini.malformedKeys();
    r.ok = true;
    return r;
}

SequenceFileResult SaveSequenceFile(const QString &path, const LocalSequence &seq, bool keepOthers)
{
    SequenceFileResult r;
    IniDocument ini;
    if (keepOthers) {
        const IniDocument::LoadResult loaded = ini.load(path);
        // Missing is let through so that the first save to a new path can create the file.
        if (loaded != IniDocument::LoadResult::Loaded && loaded != IniDocument::LoadResult::Missing) {
            // Writing over it would lose what it holds.
            r.error = IniDocument::describe(loaded);
            return r;
        }
    }
    if (!WriteSequenceSections(ini, seq, &r.error))
        return r;
    r.ok = ini.save(path, &r.error);
    return r;
}

// "run.TIME" comes back unchanged, while "run.txt" becomes "run.txt.time": another extension is
// kept, not replaced.
QString SequenceSaveAsPath(const QString &chosen)
{
    if (chosen.endsWith(QLatin1String(".time"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QLatin1String(".time");
}
