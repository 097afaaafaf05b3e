/*
 * Keeps the chart, the statistics labels and the menu's check marks in step with m_model.Stats and
 * m_traces. A display update first runs ShowStatistics, which queues the new texts and may move
 * the axes, and then, when a point is due, AddChartPoints with the values left in m_chartValues.
 * Clicks and menu items end in a few shared methods, which change the data first and then report
 * in the status bar. Freezing and showing a trace both pass through showChartState, so a click on
 * the chart and its menu item leave the same check marks.
 */
#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/tracechart.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QAction>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>

// The chart and the statistics: points and samples taken, traces shown or
// hidden, freeze, clearing, the fixed and adaptive scales, and the
// statistics page written when it is in sight.

bool TPsuFrontpF::AccumulateSample(double v, double i, double p, double r)
{
    return m_model.Stats.AccumulateSample(v, i, p, r);
}

void TPsuFrontpF::ShowStatistics()
{
    const MeasurementStatistics &s = m_model.Stats;
    // Queued even while the page is hidden, so that a later flush has the latest figures to write.
    m_statisticsPending.Update(s);
    // A page nobody sees is formatted and written when it is shown.
    if (ui->Tabstatistic->isVisible())
        flushStatistics();
    // The adaptive scale works only on top of the fixed one, so both items must be checked. With
    // no samples there is nothing to adapt to, and the ranges last set stay.
    if (s.SampleCount > 0 && ui->adaptfixmn->isChecked() && ui->fixedscalemn->isChecked()) {
        m_chart->setFixedRange(TraceVolt, AdaptiveRange(s.Volt));
        m_chart->setFixedRange(TraceAmp, AdaptiveRange(s.Amp));
        m_chart->setFixedRange(TracePow, AdaptiveRange(s.Pow));
    }
}

void TPsuFrontpF::flushStatistics()
{
    const std::optional<StatisticsTexts> t = m_statisticsPending.Take();
    if (!t)
        return;
    // Entry i is written to m_statisticsLabels[i], so both lists must keep one order. Resistance
    // comes before power here (6 is minRes, 9 is minPow), unlike the traces, where power comes
    // first.
    const std::array<std::optional<QString>, StatisticsLabelCount> texts{
        t->minVolt, t->meanVolt, t->maxVolt, t->minAmp, t->meanAmp, t->maxAmp, t->minRes,
        t->meanRes, t->maxRes,   t->minPow,  t->meanPow, t->maxPow, t->points};
    // An entry without a value leaves its label as it is.
    for (int i = 0; i < StatisticsLabelCount; ++i) {
        if (texts[i])
            m_statisticsLabels[i]->setText(*texts[i]);
    }
}

void TPsuFrontpF::AddChartPoints(double p)
{
    // The call may leave the traces as they were. Only a changed revision makes the chart redraw
    // and takes the start-up picture away.
    const quint64 before = m_traces.revision();
    m_traces.AddChartPoints(m_chartValues, p);
    if (m_traces.revision() != before) {
        m_chart->dataChanged();
        delete m_startupPicture;
    }
}

void TPsuFrontpF::ClearStatistics()
{
    m_model.Stats.ClearStatistics();
}

void TPsuFrontpF::statvClick()
{
    toggleTraceShown(TraceVolt);
}

void TPsuFrontpF::stataClick()
{
    toggleTraceShown(TraceAmp);
}

void TPsuFrontpF::statpClick()
{
    toggleTraceShown(TracePow);
}

void TPsuFrontpF::statrClick()
{
    toggleTraceShown(TraceRes);
}

void TPsuFrontpF::spointslDblClick()
{
    clearStatisticsSaying();
}

void TPsuFrontpF::clearStatisticsSaying()
{
    // Read before clearing, as the message tells how many samples were dropped.
    const qint32 samples = std::max(0, m_model.Stats.SampleCount);
    ClearStatistics();
    ShowStatistics();
    ui->frontstb->showMessage(QStringLiteral(" Statistics cleared (%1 %2)")
                                  .arg(samples)
                                  .arg(samples == 1 ? QStringLiteral("sample") : QStringLiteral("samples")));
}

void TPsuFrontpF::MenuItem6Click()
{
    clearStatisticsSaying();
}

void TPsuFrontpF::MenuItem7Click()
{
    // The longest trace is reported, not the sum: four traces of 50 points each give "50 points".
    // It has to be measured before ClearGraph.
    qsizetype points = 0;
    for (int t = 0; t < TraceCount; ++t)
        points = std::max(points, m_traces.points(t).size());
    m_traces.ClearGraph();
    m_chart->scheduleRefresh();
    ui->frontstb->showMessage(QStringLiteral(" Chart cleared (%1 %2)")
                                  .arg(points)
                                  .arg(points == 1 ? QStringLiteral("point") : QStringLiteral("points")));
}

void TPsuFrontpF::Chart1Click()
{
    m_traces.GraphFrozen = !m_traces.GraphFrozen;
    if (m_traces.GraphFrozen)
        ui->frontstb->showMessage(QStringLiteral(" Graph Freezed, click on it to unfreeze."));
    // The output check shows its "Output LIMIT!" in this same label, so text and colour are set
    // again at every click, not just once.
    ui->freezel->setText(QStringLiteral("Graph Freezed!"));
    setFontColour(ui->freezel, FreezeColour);
    ui->freezel->setVisible(m_traces.GraphFrozen);
    showChartState();
}

void TPsuFrontpF::Chart1DblClick()
{
    MenuItem7Click();
}

void TPsuFrontpF::fixedscalemnClick()
{
    // Voltage starts at 0, while current and power start at the supply's own lower limits.
    // Resistance gets no fixed range. With the adaptive item checked too, these ranges last until
    // the next ShowStatistics that has samples.
    if (ui->fixedscalemn->isChecked()) {
        m_chart->setFixedRange(TraceVolt, AxisRange{0, m_psu.MaxVolt});
        m_chart->setFixedRange(TraceAmp, AxisRange{m_psu.NegAmp, m_psu.MaxAmp});
        m_chart->setFixedRange(TracePow, AxisRange{m_psu.NegPow, m_psu.MaxPow});
        ui->adaptfixmn->setEnabled(true);
    } else {
        // The adaptive item is disabled but keeps its check mark, which is why ShowStatistics
        // tests both items.
        ui->adaptfixmn->setEnabled(false);
        for (int t : {TraceVolt, TraceAmp, TracePow})
            m_chart->setFixedRange(t, std::nullopt);
    }
}

void TPsuFrontpF::adaptfixmnClick()
{
    // Checking the item needs no work here, since the next ShowStatistics sets the ranges.
    // Unchecking must bring the supply's limits back over the last adapted ranges.
    if (!ui->adaptfixmn->isChecked())
        fixedscalemnClick();
}

void TPsuFrontpF::ShowStartupPicture()
{
    // No start-up picture is shipped; a build that adds one to the resources
    // gets it drawn over the chart until the chart takes its next point.
    const QPixmap picture(QStringLiteral(":/frontpanel/zobrazok"));
    if (picture.isNull())
        return;
    delete m_startupPicture;
    // The chart widget is the parent, so the label is drawn over it and goes with it.
    m_startupPicture = new QLabel(ui->Chart1);
    m_startupPicture->setAutoFillBackground(true);
    m_startupPicture->setPixmap(picture);
    m_startupPicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_startupPicture->setGeometry(ui->Chart1->rect());
    m_startupPicture->show();
}

void TPsuFrontpF::toggleTraceShown(int trace)
{
    // Indexed by trace number, so the order must follow the Trace constants.
    static const char *const names[TraceCount] = {"Voltage", "Current", "Power", "Resistance"};
    m_chart->toggleTrace(trace);
    showChartState();
    // A click on a readout changes nothing else in sight when the chart's
    // legend is off: say what it did.
    ui->frontstb->showMessage(QStringLiteral(" %1 trace %2")
                                  .arg(QLatin1String(names[trace]), m_chart->traceVisible(trace)
                                                                        ? QStringLiteral("shown")
                                                                        : QStringLiteral("hidden")));
}

void TPsuFrontpF::showChartState()
{
    // The menu items are made in setupKeys; until then there is nothing to mark.
    if (!m_freezemn)
        return;
    {
        const QSignalBlocker quiet(m_freezemn);
        m_freezemn->setChecked(m_traces.GraphFrozen);
    }
    for (int t = 0; t < int(m_traceItems.size()); ++t) {
        // Slots are indexed by trace number, and an empty one is skipped. The marks are read back
        // from the chart, which holds the real state.
        if (QAction *a = m_traceItems[size_t(t)]) {
            const QSignalBlocker quiet(a);
            a->setChecked(m_chart->traceVisible(t));
        }
    }
}
