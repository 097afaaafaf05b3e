#include "session/tpsucomf.h"

#include "recording/metricscollector.h"
#include "recording/metricsendpoint.h"
#include "recording/metricsexposition.h"
#include "shell/helpers.h"
#include "shell/psustate.h"
#include "ui_tpsucomf.h"

// The monitoring endpoint: the communication window holds its settings and
// the link it counts; the endpoint's own thread answers the scrapes.

namespace {

// How often the figures only the main thread may read are handed over.
constexpr int PanelCopyEveryMs = 250;

QHostAddress addressOf(const QString &text)
{
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    return QHostAddress(text);
}

} // namespace

class Tpsucomf::Monitoring : public QObject
{
public:
    Monitoring(PsuState &psu, QObject *parent)
        : QObject(parent), collector(psu), endpoint([this] { return MetricsExposition(collector.Collect()); })
    {
    }

    MetricsSettings settings;
    MetricsCollector collector;  // declared before the endpoint, whose thread reads it
    MetricsEndpoint endpoint;
    QTimer copyTimer;
    QString text = QStringLiteral("Monitoring: off");
};

Tpsucomf::MetricsSettings Tpsucomf::metricsSettings() const
{
    MetricsSettings s = m_monitoring ? m_monitoring->settings : MetricsSettings{};
    s.enabled = ui->metricsmn->isChecked();
    return s;
}

void Tpsucomf::setMetricsSettings(const MetricsSettings &s)
{
    if (!m_monitoring) {
        m_monitoring = new Monitoring(m_psu, this);
        connect(&m_monitoring->copyTimer, &QTimer::timeout, this, [this] {
            m_monitoring->collector.setPanel(m_psu.VoltSet, m_psu.AmpSet, Program().UserTitle);
            m_monitoring->collector.setLinkQuality(m_quality);
        });
    }
    m_monitoring->settings = s;
    ui->metricsmn->setChecked(s.enabled);
    applyMetrics();
}

quint16 Tpsucomf::metricsPort() const
{
    return m_monitoring ? m_monitoring->endpoint.port() : 0;
}

QString Tpsucomf::metricsText() const
{
    return m_monitoring ? m_monitoring->text : QStringLiteral("Monitoring: off");
}

void Tpsucomf::applyMetrics()
{
    if (!m_monitoring) {
        // The first switch-on from the menu: the settings' defaults.
        setMetricsSettings({ui->metricsmn->isChecked()});
        return;
    }
    Monitoring &m = *m_monitoring;
    const bool wanted = ui->metricsmn->isChecked();
    if (!wanted) {
        if (m.endpoint.listening())
            AddLogLine(QStringLiteral("Monitoring: stopped"));
        m.copyTimer.stop();
        m.endpoint.stop();
        m.text = QStringLiteral("Monitoring: off");
        return;
    }
    if (m.endpoint.listening())
        return;
    m.collector.setPanel(m_psu.VoltSet, m_psu.AmpSet, Program().UserTitle);
    m.collector.setLinkQuality(m_quality);
    m.copyTimer.start(PanelCopyEveryMs);
    const QHostAddress address = addressOf(m.settings.address);
    if (address.isNull()) {
        m.text = QStringLiteral("Monitoring not offered: \"%1\" is not an IP address").arg(m.settings.address);
    } else {
        const MetricsEndpoint::Outcome outcome = m.endpoint.start(address, quint16(m.settings.port));
        m.text = outcome.message;
    }
    AddLogLine(m.text);
    if (!m.endpoint.listening()) {
        m.copyTimer.stop();
        // Shown where the operator looks first; the menu mark says what was asked for.
        statusBar()->showMessage(m.text, 10000);
    }
}
