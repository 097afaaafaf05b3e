/*
 * Turns a LiveBlock read from the supply into what the panel shows. UpdateDisplay lets m_model
 * make a DisplayFrame of it, feeds statistics, log, chart and recording from that frame, and
 * leaves the widgets to applyFrame. showNotLiveReadouts puts the same widgets into a neutral look
 * when there is no session. Timer1Timer runs beside this path and keeps run time, clock and link
 * figures going between polls. The small helpers compare before they set, so that frequent updates
 * don't restyle widgets that have not changed.
 */
#include "frontpanel/tpsufrontpf.h"

#include "frontpanel/psuinfotext.h"
#include "shell/durationtext.h"
#include "shell/guihelpers.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "ui_tpsufrontpf.h"

#include <QApplication>
#include <QCheckBox>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <clocale>

// What the panel shows of the supply: the display update with its readouts,
// load bars, status line and colours, the output indication, the not-live
// look, and the run panel, run time and clock of the 100 ms timer.

namespace {

// Smallest font showReadout shrinks to; a text still too wide at this size keeps it.
constexpr int MinReadoutPixels = 8;

} // namespace

// Shows the supply's current block, for callers that have none of their own.
void TPsuFrontpF::UpdateDisplay(bool showReadouts)
{
    UpdateDisplay(showReadouts, m_psu.live(), true);
}

// With show false the sample still counts for statistics, log, chart and recording, but readouts,
// input boxes and title stay untouched. showReadouts goes to the model, whose frame then says
// whether the readout texts are to be written.
void TPsuFrontpF::UpdateDisplay(bool showReadouts, const LiveBlock &live, bool show)
{
    // Something may have switched the C library to the user's locale again.
    if (std::localeconv()->decimal_point[0] != '.')
        UseDotDecimalSeparator();

    const DisplayLimits limits{m_psu.MaxVolt, m_psu.MaxAmp, m_psu.MaxPow};
    const std::optional<DisplayFrame> frame =
        m_model.Update(live, limits, m_psu.CurrentFilter, Program().CurrentFilterWeight, showReadouts);
    // Without a frame nothing is counted or recorded, and m_addChartPoint stays set, so the due
    // point is taken from the next frame.
    if (!frame)
        return;
    const DisplayFrame &f = *frame;

    ShowStatistics();
    AccumulateLogSample(f.volt, f.amp);
    // A late report of a session that has ended shows nothing.
    if (m_live) {
        if (show)
            applyFrame(f);
        // Sent even when show is false, so listeners get the status of every frame of a live
        // session.
        emit statusShown(live.StatRegA);
    }

    // The user outputs go into the upper 16 bits and the lower half is left 0: outputs 3 give
    // 0x30000. The shift is done unsigned so that a set top bit does no harm.
    LogFlags = qint32(quint32(live.UserOutputsShown) << 16);
    // Bit n of UinpCond belongs to item 8 + n, so bit 2 sets m_ioItems[10]. Signals are blocked
    // because this shows a state and is not a click by the operator.
    for (int n = 0; show && n < 8; ++n) {
        QCheckBox *item = m_ioItems[8 + n];
        const QSignalBlocker block(item);
        item->setChecked(live.UinpCond & (1 << n));
    }
    // One request gives one point: the flag is cleared below, and frames without it leave the
    // chart alone. The values stand in the order of the traces, voltage, current, power,
    // resistance.
    if (m_addChartPoint) {
        m_chartValues = {f.volt, f.amp, f.power, m_model.Stats.ResistanceShown};
        AddChartPoints(f.power);
    }
    m_addChartPoint = false;
    // Both status registers are packed into one number, B above A: B = 1 and A = 2 give 65538.
    if (m_psu.SaveMeasEvery > -1)
        RecordSample(f.volt, f.amp, qint32(quint32(live.StatRegB) * 65536u + quint32(live.StatRegA)));
    if (show && ui->vatittlemn->isChecked()) {
        // The values go to the task-bar text (the window's icon text); the
        // caption stays the one last set, by the communication window too.
        Program().AppTitle = MeasuredTitle(f.volt, f.amp);
        if (windowIconText() != Program().AppTitle)
            setWindowIconText(Program().AppTitle);
    }
}

void TPsuFrontpF::applyFrame(const DisplayFrame &f)
{
    setFontColour(ui->statr, f.resColour);
    // Only the texts and the hint wait for a frame with readouts; bars, colours and the status
    // line follow each frame applied.
    if (f.readouts) {
        showReadout(ui->statv, f.voltText);
        showReadout(ui->stata, f.ampText);
        showReadout(ui->statp, f.powText);
        showReadout(ui->statr, f.resText);
        setHint(ui->statr, f.resHint);
    }
    // The frame gives the left edge and the width; height and vertical place stay as laid out.
    ui->voltbarp->setGeometry(f.voltBar.left, ui->voltbarp->y(), f.voltBar.width, ui->voltbarp->height());
    ui->ampbarp->setGeometry(f.ampBar.left, ui->ampbarp->y(), f.ampBar.width, ui->ampbarp->height());
    ui->wattbarp->setGeometry(f.powBar.left, ui->wattbarp->y(), f.powBar.width, ui->wattbarp->height());

    m_voltAtLimit = f.look.voltFieldAtLimit;
    m_ampAtLimit = f.look.ampFieldAtLimit;
    paintSetpointField(ui->volted, m_voltAtLimit, m_voltTag);
    paintSetpointField(ui->amped, m_ampAtLimit, m_ampTag);
    setFontColour(ui->statv, f.look.voltAlarm ? AlarmColour : ReadoutColour);
    setFontColour(ui->stata, f.look.ampAlarm ? AlarmColour : ReadoutColour);
    setFontColour(ui->statp, f.look.powerAlarm ? AlarmColour : ReadoutColour);
    // Must come after the readouts above, which would otherwise write the plain resistance over
    // it.
    if (f.resOverride)
        showReadout(ui->statr, *f.resOverride);
    ui->trigb->setVisible(f.look.triggerVisible);
    ui->psustatusl->setText(f.statusLine);

    switch (f.indication) {
    case OutputIndication::Unchanged:
        break;
    case OutputIndication::ShowOn:
        showOutputIndication(true);
        break;
    case OutputIndication::ShowOff:
        showOutputIndication(false);
        break;
    // Only the small indicator is brought back to the panel's colour; button text and icon stay.
    case OutputIndication::Copy:
        setBackground(ui->outindpan, ui->outpan->palette().color(QPalette::Window));
        break;
    }
}

void TPsuFrontpF::showReadout(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
    // The fit starts from the full size each time, so the font grows again once the text gets
    // shorter.
    const int room = label->contentsRect().width();
    QFont f = label->font();
    int pixels = ReadoutPixels;
    f.setPixelSize(pixels);
    int width = QFontMetrics(f).horizontalAdvance(text);
    // The size is scaled by room over width, rounded down. If ReadoutPixels were 40, a text 200
    // wide in a room of 150 would get 30.
    if (width > room) {
        // A fixed-pitch font scales about linearly; hinting may need a pixel less.
        pixels = std::max(MinReadoutPixels, ReadoutPixels * room / width);
        for (f.setPixelSize(pixels); pixels > MinReadoutPixels && QFontMetrics(f).horizontalAdvance(text) > room;)
            f.setPixelSize(--pixels);
    }
    if (label->font().pixelSize() != pixels)
        label->setFont(f);
}

void TPsuFrontpF::showOutputIndication(bool on)
{
    if (on) {
        // The output came on: a failed check before it is over.
        if (!m_checkFailMessage.isEmpty()) {
            // The label also serves the chart's freeze and the status bar serves everyone, so each
            // is cleared only while it still shows the failed check.
            if (ui->freezel->text() == QLatin1String("Output LIMIT!"))
                ui->freezel->hide();
            if (ui->frontstb->currentMessage() == m_checkFailMessage)
                ui->frontstb->clearMessage();
            m_checkFailMessage.clear();
        }
        setBackground(ui->outpan, QColor::fromRgb(OutputOnColour));
        ui->OutputMN->setText(QStringLiteral("&OUTPUT !"));
        ui->OutputMN->setIcon(ui->enabledoutmn->icon());
    } else {
        setBackground(ui->outpan, std::nullopt);
        ui->OutputMN->setText(QStringLiteral("&output"));
        ui->OutputMN->setIcon(ui->disabledoutmn->icon());
    }
    // Copied last, because the panel's colour has only just been set above.
    setBackground(ui->outindpan, ui->outpan->palette().color(QPalette::Window));
}

// Writes to the same widgets as applyFrame, so the next frame applied brings the live look back.
// What is added to one usually needs its counterpart in the other.
void TPsuFrontpF::showNotLiveReadouts()
{
    const std::pair<QLabel *, QString> readouts[] = {{ui->statv, QStringLiteral("V")},
                                                     {ui->stata, QStringLiteral("A")},
                                                     {ui->statp, QStringLiteral("W")},
                                                     {ui->statr, QStringLiteral("Ω")}};
    for (const auto &[label, unit] : readouts) {
        showReadout(label, NotLiveReadoutText(unit));
        setFontColour(label, NotLiveColour);
    }
    setHint(ui->statr, QStringLiteral(" no session: no reading "));
    // No supply waits for a trigger.
    ui->trigb->setVisible(false);
    // Only the width goes to 0; the next frame sets edge and width again.
    for (QWidget *bar : {ui->voltbarp, ui->ampbarp, ui->wattbarp})
        bar->resize(0, bar->height());
    // The limit colours are the supply's status too.
    m_voltAtLimit = false;
    m_ampAtLimit = false;
    paintSetpointField(ui->volted, m_voltAtLimit, m_voltTag);
    paintSetpointField(ui->amped, m_ampAtLimit, m_ampTag);
    // Neither on nor off: nobody knows.
    setBackground(ui->outpan, std::nullopt);
    setBackground(ui->outindpan, std::nullopt);
    ui->OutputMN->setText(QStringLiteral("&output"));
    ui->OutputMN->setIcon(ui->disabledoutmn->icon());
}

void TPsuFrontpF::setFontColour(QWidget *w, quint32 rgb)
{
    const QColor c = QColor::fromRgb(rgb);
    if (w->palette().color(QPalette::WindowText) == c)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

void TPsuFrontpF::setBackground(QWidget *w, const std::optional<QColor> &colour)
{
    // No colour means the application's own for this kind of widget. The widget's palette can't be
    // asked for it, as it may still hold a colour set earlier.
    const QColor c = colour.value_or(QApplication::palette(w).color(QPalette::Window));
    if (w->palette().color(QPalette::Window) == c)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
}

void TPsuFrontpF::paintSetpointField(QLineEdit *edit, bool atLimit, const std::optional<QColor> &tag)
{
    // The limit colour goes before the tag's colour, and the tag's before the normal background.
    const QColor c = atLimit ? QColor::fromRgb(LimitFieldColour)
                             : tag.value_or(QApplication::palette(edit).color(QPalette::Base));
    if (edit->palette().color(QPalette::Base) == c)
        return;
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, c);
    edit->setPalette(p);
}

void TPsuFrontpF::Timer1Timer()
{
    // Also run by a poll's message: the next tick is 100 ms from this one.
    m_sinceTick.start();
    m_timer1->start();
    // One copy serves the whole tick, so the text and the log test below see the same run time.
    const LiveBlock live = m_psu.live();
    bool counting;
    {
        // reportOutput writes this flag under the same lock. It is copied out so that the lock is
        // not held while widgets are changed.
        QMutexLocker lock(&m_psu.PsuLock);
        counting = m_psu.Control.Counting;
    }
    const QString runTime = SecondsToDurationFixed(live.RunSeconds);
    ui->runtimem->setText(runTime);
    // Holds for the whole of such a second (0, 360, 720 and so on), so WriteLogLine is called at
    // each tick within it.
    if (live.RunSeconds % 360 == 0)
        WriteLogLine();
    const RunPanelLook look = RunPanelFor(m_linkState == 1, counting, m_curveFinished);
    ui->runpan->setText(look.text);
    setBackground(ui->runpan, look.colour == RunPanelColour::Failed    ? std::optional(QColor(Qt::red))
                              : look.colour == RunPanelColour::Running ? std::optional(QColor(Qt::yellow))
                                                                       : std::nullopt);
    const QString runText = look.note.isEmpty() ? QStringLiteral("Run time ") + runTime
                                                : look.note + QStringLiteral("; run time ") + runTime;
    if (m_runTimeLabel->text() != runText)
        m_runTimeLabel->setText(runText);
    // The clock reads the local time only when its second is over.
    const qint64 tick = TickMs();
    if (tick >= m_nextClockTick) {
        const QTime now = QTime::currentTime();
        ui->datetimemn->setText(now.toString(QStringLiteral("hh:mm:ss")));
        // Aims at the start of the next full second: read at 250 ms past, the clock is next due in
        // 750 ms. A fixed step of 1000 would keep that lag.
        m_nextClockTick = tick + 1000 - now.msec();
    }
    ui->statstopmenu->setText(counting ? QStringLiteral("S&TOP") : QStringLiteral("S&TART"));
    // The figures change with every poll; once a second is enough to read them.
    if (tick >= m_nextLinkQualityTick) {
        m_nextLinkQualityTick = tick + 1000;
        ShowLinkQuality();
    }
    // A null handle means there is no discovery window to tell; otherwise it gets the link state
    // at each tick.
    if (const WindowHandle discovery = m_psu.DiscoveryWnd)
        PostMessage(discovery, WM_DISCOVERY, DS_LINK_STATE, m_linkState);
    ui->singlemeasuremn->setEnabled(m_psu.MeasureOff);
}

void TPsuFrontpF::vatittlemnClick()
{
    // Checking needs nothing here, as the next shown frame writes the values. Unchecking has to
    // put the plain title back, since no later frame touches it.
    if (ui->vatittlemn->isChecked())
        return;
    Program().AppTitle = PlainTitle(Program().UserTitle);
    // Task bars show the caption again.
    setWindowIconText(QString());
}
