#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// The supply's live figures as one scrape of the monitoring endpoint sees
// them: a plain copy, taken under the locks and formatted outside them.
struct MetricsSnapshot
{
    // Labels of every series.
    QString model;
    QString serial;
    QString title;

    bool linkUp = false;
    // Only while the link is up and the supply answered with a number.
    std::optional<double> measVolt;
    std::optional<double> measAmp;
    std::optional<qint32> statRegA;

    double setVolt = 0;
    double setAmp = 0;
    qint64 runSeconds = 0;
    bool counting = false;

    // Since the program started; they only grow.
    qint64 polls = 0;
    qint64 lateAnswers = 0;
    qint64 timeouts = 0;
    qint64 reconnects = 0;
    qint64 samplesRecorded = 0;
    qint64 samplesLost = 0;

    // Poll intervals: cumulative counts at PollIntervalBoundsMs().
    std::vector<qint64> intervalAtMost;
    qint64 intervalCount = 0;
    qint64 intervalSumMs = 0;
};

// Upper bounds of the poll interval histogram, in milliseconds.
const std::vector<qint64> &PollIntervalBoundsMs();

// The alarm bits of status register A the endpoint offers, each with the
// value of its "alarm" label.
struct AlarmBit
{
    int bit;
    const char *name;
};
const std::vector<AlarmBit> &MetricsAlarmBits();

// Model and serial number from a "*IDN?" answer (maker, model, serial,
// firmware); empty fields when the answer has fewer.
struct SupplyIdentity
{
    QString model;
    QString serial;
};
SupplyIdentity IdentityOfIdn(const QString &idn);

// A label value as the text exposition format needs it: backslash, double
// quote and line feed escaped, UTF-8.
QByteArray EscapedLabelValue(const QString &value);

// The whole answer to GET /metrics in the Prometheus text exposition format
// (version 0.0.4).
QByteArray MetricsExposition(const MetricsSnapshot &s);

// The value of the Content-Type header that goes with it.
QByteArray MetricsContentType();
