/*
 * Turns one MetricsSnapshot into the text a Prometheus scrape expects. MetricsExposition() drives
 * a Writer, which builds the common labels once and appends to a single buffer: first the HELP and
 * TYPE lines of a metric, then its samples. Readings the snapshot lacks are left out instead of
 * being written as 0. The functions keep no state between calls apart from two constant tables,
 * and the snapshot is only read.
 */
#include "recording/metricsexposition.h"

#include <QStringList>

#include <cmath>

namespace {

// Prometheus writes numbers in C notation whatever the locale.
QByteArray number(double v)
{
    if (std::isnan(v))
        return QByteArrayLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 comes out as 0.3, not
    // 0.30000000000000004.
    return QByteArray::number(v, 'g', 15);
}

// Integers keep all their digits here; as a double, 1000000000000000 would come out as 1e+15.
QByteArray number(qint64 v)
{
    return QByteArray::number(v);
}

class Writer
{
public:
    explicit Writer(const MetricsSnapshot &s)
    {
        // Escaped once here and then put into each sample as it is. The names and help texts
        // passed to the other methods are not escaped at all.
        m_labels = "model=\"" + EscapedLabelValue(s.model) + "\",serial=\"" + EscapedLabelValue(s.serial)
                   + "\",title=\"" + EscapedLabelValue(s.title) + '"';
        m_out.reserve(6000);
    }

    // Called once per metric name, ahead of its samples; the format allows only one TYPE line for
    // a name.
    void family(const char *name, const char *type, const char *help)
    {
        m_out += "# HELP ";
        m_out += name;
        m_out += ' ';
        m_out += help;
        m_out += "\n# TYPE ";
        m_out += name;
        m_out += ' ';
        m_out += type;
        m_out += '\n';
    }

    // One sample; `extra` are further labels, already escaped and joined.
    void sample(const char *name, const QByteArray &value, const QByteArray &extra = {})
    {
        m_out += name;
        m_out += '{';
        m_out += m_labels;
        if (!extra.isEmpty()) {
            m_out += ',';
            m_out += extra;
        }
        m_out += "} ";
        m_out += value;
        m_out += '\n';
    }

    void gauge(const char *name, const char *help, const QByteArray &value)
    {
        family(name, "gauge", help);
        sample(name, value);
    }

    void counter(const char *name, const char *help, qint64 value)
    {
        family(name, "counter", help);
        sample(name, number(value));
    }

    // Moves the buffer out, so it is the last call on a Writer.
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_labels;
    QByteArray m_out;
};

} // namespace

const std::vector<qint64> &PollIntervalBoundsMs()
{
    // In ascending order, as the cumulative buckets need. MetricsSnapshot::intervalAtMost is
    // matched to these by index, so whoever fills it must use the same list.
    static const std::vector<qint64> bounds{10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
    return bounds;
}

const std::vector<AlarmBit> &MetricsAlarmBits()
{
    // Register A as the front panel reads it: the limit and alarm bits that
    // turn a readout red, and the protection bits with their own text.
    static const std::vector<AlarmBit> bits{
        {0, "voltage_limit"},   {1, "current_limit"}, {3, "voltage_alarm"}, {4, "current_alarm"},
        {5, "power_alarm"},     {8, "over_temperature"}, {9, "power_supply_overload"}, {10, "ac_fail"},
        {11, "interlock"},      {12, "remote_shutdown"},
    };
    return bits;
}

SupplyIdentity IdentityOfIdn(const QString &idn)
{
    // value() gives an empty string for an index past the end, so a short answer needs no check:
    // "M,X1,42,1.0" gives X1 and 42, while "M,X1" gives X1 and an empty serial.
    const QStringList fields = idn.split(QLatin1Char(','));
    return {fields.value(1).trimmed(), fields.value(2).trimmed()};
}

QByteArray EscapedLabelValue(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    // One pass over the bytes, so a backslash added here is not escaped again. Bytes of a
    // multi-byte UTF-8 character are all 0x80 or above and cannot be mistaken for one of the
    // three.
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray MetricsContentType()
{
    return QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8");
}

QByteArray MetricsExposition(const MetricsSnapshot &s)
{
    Writer w(s);
    w.gauge("qvpsu_link_up", "Whether the link to the supply is up (1) or not (0).", s.linkUp ? "1" : "0");
    if (s.measVolt)
        w.gauge("qvpsu_measured_voltage_volts", "Output voltage the supply measured.", number(*s.measVolt));
    if (s.measAmp)
        w.gauge("qvpsu_measured_current_amperes", "Output current the supply measured.", number(*s.measAmp));
    // The product needs both readings; with one missing the power is left out too.
    if (s.measVolt && s.measAmp)
        w.gauge("qvpsu_measured_power_watts", "Output power from the measured voltage and current.",
                number(*s.measVolt * *s.measAmp));
    w.gauge("qvpsu_setpoint_voltage_volts", "Voltage set-point on the front panel.", number(s.setVolt));
    w.gauge("qvpsu_setpoint_current_amperes", "Current set-point on the front panel.", number(s.setAmp));
    if (s.statRegA) {
        // For a = 8194 (8192 + 2) bit 13 is set, so the output is on, and of the alarms only
        // current_limit is 1.
        const qint32 a = *s.statRegA;
        w.gauge("qvpsu_output_on", "Whether the supply reports its output on (1) or off (0).",
                (a >> 13) & 1 ? "1" : "0");
        w.family("qvpsu_status_alarm", "gauge", "Alarm and limit bits of the supply's status register A (1 set).");
        for (const AlarmBit &b : MetricsAlarmBits())
            w.sample("qvpsu_status_alarm", (a >> b.bit) & 1 ? "1" : "0",
                     QByteArrayLiteral("alarm=\"") + b.name + '"');
    }
    w.gauge("qvpsu_run_timer_seconds", "Run timer of the sequence, in seconds.", number(s.runSeconds));
    w.gauge("qvpsu_run_timer_counting", "Whether the run timer counts (1) or not (0).", s.counting ? "1" : "0");

    w.counter("qvpsu_polls_total", "Poll queries sent to the supply.", s.polls);
    w.counter("qvpsu_late_answers_total", "Answers that came after their query was given up.", s.lateAnswers);
    w.counter("qvpsu_receive_timeouts_total", "Queries not answered within the receive time-out.", s.timeouts);
    w.counter("qvpsu_reconnects_total", "Links restored after a loss.", s.reconnects);

    const char *hist = "qvpsu_poll_interval_seconds";
    w.family(hist, "histogram", "Time between two answered polls on one link.");
    const std::vector<qint64> &bounds = PollIntervalBoundsMs();
    // Bounds turn from milliseconds into seconds, 10 becoming le="0.01". The counts are cumulative
    // already and are not added up here; a missing entry is written as 0 rather than read past the
    // end.
    for (size_t i = 0; i < bounds.size(); ++i)
        w.sample("qvpsu_poll_interval_seconds_bucket", number(i < s.intervalAtMost.size() ? s.intervalAtMost[i] : 0),
                 "le=\"" + number(double(bounds[i]) / 1000.0) + '"');
    // The +Inf bucket must equal the _count sample, so both use intervalCount; it also takes in
    // intervals longer than the last bound.
    w.sample("qvpsu_poll_interval_seconds_bucket", number(s.intervalCount), QByteArrayLiteral("le=\"+Inf\""));
    w.sample("qvpsu_poll_interval_seconds_sum", number(double(s.intervalSumMs) / 1000.0));
    w.sample("qvpsu_poll_interval_seconds_count", number(s.intervalCount));

    w.counter("qvpsu_samples_recorded_total", "Samples taken for the measurement file.", s.samplesRecorded);
    w.counter("qvpsu_samples_lost_total", "Samples dropped because the measurement buffer was full.", s.samplesLost);
    return w.take();
}
