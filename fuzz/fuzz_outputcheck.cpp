// The output check's answer ("meas:volt?;meas:curr?;output 0") judged
// against the configured windows. Input: the windows as the configuration
// file holds them (milli-units), the previous resistance, then the answer.

#include "fuzzsupport.h"

#include "session/linetransport.h"
#include "session/sessionparse.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

namespace {

CheckWindow window(FuzzedDataProvider &in)
{
    CheckWindow w;
    w.enabled = in.ConsumeBool();
    w.min = in.ConsumeIntegral<qint32>() * 0.001;
    w.max = in.ConsumeIntegral<qint32>() * 0.001;
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    OutputCheckLimits limits;
    limits.res = window(in);
    limits.pow = window(in);
    limits.volt = window(in);
    limits.amp = window(in);
    const double previous = in.ConsumeIntegral<qint32>() * 0.001;
    const double setVolt = in.ConsumeIntegral<qint32>() * 0.001;
    const double setAmp = in.ConsumeIntegral<qint32>() * 0.001;
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const QString answer = AnswerText(QByteArray::fromStdString(rest));

    const QString command = OutputCheckCommand(setVolt, setAmp);
    FUZZ_CHECK(command.startsWith(QLatin1String("sour:volt ")) && command.endsWith(QLatin1String(";output 1")));

    const OutputCheckResult r = EvaluateOutputCheck(answer, previous, limits);
    FUZZ_CHECK(std::isfinite(r.volt) && std::isfinite(r.amp));
    const int enabled = limits.res.enabled + limits.pow.enabled + limits.volt.enabled + limits.amp.enabled;
    FUZZ_CHECK(r.failures >= 0 && r.failures <= enabled);
    // Every failed test leaves its mark in the log line, and only those.
    FUZZ_CHECK(r.line.count(QLatin1String("-limit! ")) == r.failures);
    // An open load (no power, so no resistance) never passes the resistance test.
    if (limits.res.enabled && r.power == 0)
        FUZZ_CHECK(r.line.contains(QLatin1String(" RES-limit! ")));
    if (r.power == 0)
        FUZZ_CHECK(r.resistance == previous);
    // A value that passes lies strictly inside its window.
    if (limits.volt.enabled && !r.line.contains(QLatin1String(" Volt-limit! ")))
        FUZZ_CHECK(r.volt > limits.volt.min && r.volt < limits.volt.max);
    if (limits.amp.enabled && !r.line.contains(QLatin1String(" Amp-limit! ")))
        FUZZ_CHECK(r.amp > limits.amp.min && r.amp < limits.amp.max);
    return 0;
}
