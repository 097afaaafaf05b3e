// Durations typed into the timing table, the curve and the "save every"
// field ("2h25m", "5m 30s", "300"), and the texts they are shown as.
// Input: the typed text, UTF-8.

#include "fuzzsupport.h"

#include "shell/durationtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = FuzzBytes(data, size);
    for (char c : raw) {
        const char k = NumKeyFilter(c);
        FUZZ_CHECK(k == 0 || k == 8 || k == '-' || k == 'E' || k == 'e' || k == '.' || (k >= '0' && k <= '9'));
    }

    const QString text = QString::fromUtf8(raw);
    const qint32 seconds = DurationToSeconds(text);
    // A count of seconds, or -3 for text that is not a duration.
    FUZZ_CHECK(seconds >= 0 || seconds == -3);

    const QString fixed = SecondsToDurationFixed(seconds);
    const QString shown = SecondsToDuration(seconds);
    if (seconds <= 0) {
        FUZZ_CHECK(fixed == QLatin1String("0s") && shown == QLatin1String("0s"));
        return 0;
    }
    // Every unit shown: read back exactly.
    FUZZ_CHECK(fixed.size() >= 15);
    FUZZ_CHECK(DurationToSeconds(fixed) == seconds);
    // The two or three largest units: what is left out is less than an hour.
    const qint32 back = DurationToSeconds(shown);
    FUZZ_CHECK(back <= seconds && seconds - back < 3600);
    FUZZ_CHECK(DurationToSeconds(SecondsToDuration(back)) == back);
    return 0;
}
