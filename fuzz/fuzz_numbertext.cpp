// Numbers typed or pasted by the operator: set-points, curve cells, timing
// cells, the supply's port and the addresses of the discovery table.
// Input: the typed text, UTF-8; for the static settings its first three
// lines are the address, the mask and the gateway.

#include "fuzzsupport.h"

#include "discovery/discoveryprotocol.h"
#include "frontpanel/curvetable.h"
#include "frontpanel/runtimer.h"
#include "frontpanel/setpointrules.h"
#include "frontpanel/timingchannels.h"
#include "session/linetransport.h"
#include "session/requestbuilders.h"
#include "shell/inidocument.h"

#include <cmath>

namespace {

void setpoint(const QString &text)
{
    const std::optional<double> v = ParseSetpoint(text);
    if (!v)
        return;
    FUZZ_CHECK(std::isfinite(*v) && std::fabs(*v) <= SetpointMagnitudeMax);
    // The field shows two decimals; that text reads back to the same value.
    const std::optional<double> shown = ParseSetpoint(SetpointText(*v));
    FUZZ_CHECK(shown && std::fabs(*shown - *v) <= 0.0051);
    const int scroll = SetpointToScroll(*v);
    FUZZ_CHECK(std::fabs(ScrollToSetpoint(scroll) - *v) <= 0.0501);
    // A value is either sent within 0..maximum or refused with a reason.
    for (double limit : {0.0, 24.0, 70.0, 1500.0}) {
        for (SetpointKind kind : {SetpointKind::Voltage, SetpointKind::Current}) {
            const SetpointVerdict verdict = CheckSetpoint(*v, limit, kind);
            if (verdict.accepted)
                FUZZ_CHECK(*verdict.accepted >= 0 && *verdict.accepted <= limit && verdict.refusal.isEmpty());
            else
                FUZZ_CHECK(!verdict.refusal.isEmpty());
        }
    }
}

void curveNumber(const QString &text)
{
    const std::optional<double> v = ParseCurveNumber(text);
    if (!v)
        return;
    FUZZ_CHECK(std::isfinite(*v) && ToMilli(*v));
    const double bounded = BoundSetpoint(*v, 0, 60);
    FUZZ_CHECK(bounded >= 0 && bounded <= 60);
    CurveStep s;
    s.Volt = *v;
    s.Amp = *v;
    const QString cell = CurveCellText(s, CcVolt);
    CurveSelectionText(s, CcAmp);
    CurveRunningText(s);
    // Near the top of the file's range two decimals can round past it.
    if (std::fabs(*v) < 2e6) {
        const std::optional<double> back = ParseCurveNumber(cell);
        FUZZ_CHECK(back && std::fabs(*back - *v) <= 0.0051);
    }
}

void timingCells(const QString &text)
{
    TimingChannel ch;
    for (int column = TcOn; column <= TcTotal; ++column) {
        StoreTimingCell(ch, column, text);
        TimingCellText(ch, column);
        TimingSelectionText(ch, column);
    }
    FUZZ_CHECK(ch.Blink == 1 || ch.Blink == -1);
    FUZZ_CHECK(ch.OnTime >= 0 || ch.OnTime == -3);
    ChannelRowTexts(ch);
    RefreshChannel(ch, 12345, true);
}

void port(const QString &text)
{
    bool ok = false;
    const int p = PortFromText(text, ok);
    FUZZ_CHECK(ok ? (p >= 1 && p <= 65535) : p == DefaultPsuPort);
}

void addresses(const QString &text)
{
    ParseAddress(text);
    if (const std::optional<quint32> a = StrictAddress(text))
        FUZZ_CHECK(StrictAddress(AddressText(*a)) == a);

    // A typed host: a dotted quad is looked up in its plain decimal form,
    // which reads back the same; nothing numeric goes to the name look-up.
    if (const std::optional<QString> host = HostForLookUp(text)) {
        FUZZ_CHECK(!host->isEmpty() && HostForLookUp(*host) == host);
        if (const std::optional<quint32> a = StrictAddress(*host)) {
            FUZZ_CHECK(*host == AddressText(*a));
            FUZZ_CHECK(StrictAddress(text.trimmed()) == a);
        }
    }

    const QStringList fields = text.split(QLatin1Char('\n'));
    const StaticCheck check = CheckStaticSettings(fields.value(0), fields.value(1), fields.value(2));
    FUZZ_CHECK(check.settings.has_value() == check.error.isEmpty());
    if (check.settings) {
        // A supply given these settings can be reached at its address.
        FUZZ_CHECK(IsConnectableAddress(check.settings->ip, check.settings->mask));
        FUZZ_CHECK(StrictAddress(fields.value(0)) == check.settings->ip);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    setpoint(text);
    curveNumber(text);
    timingCells(text);
    port(text);
    addresses(text);
    return 0;
}
