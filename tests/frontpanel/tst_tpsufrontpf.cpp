#include "frontpanel/psuinfotext.h"
#include "frontpanel/readouts.h"
#include "frontpanel/setpointrules.h"
#include "frontpanel/statusdecode.h"
#include "frontpanel/tpsufrontpf.h"
#include "frontpanel/tracechart.h"
#include "frontpanel/traceplot.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "session/requestbuilders.h"
#include "shell/psustate.h"
#include "support/fifowatch.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QChartView>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineSeries>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

namespace {

using Sent = std::pair<int, qintptr>;

// What the warning box was asked to show.
QStringList alerts;

// The front panel shown offscreen, with a stand-in communication window that
// records the WM_COMMLINK codes it receives.
struct Panel
{
    PsuState psu;
    QList<Sent> sent;
    MessageWindow comm{[this](int msg, qintptr w, qintptr l) {
        if (msg == WM_COMMLINK)
            sent << Sent(int(w), l);
    }};
    TPsuFrontpF fp;

    explicit Panel(const QString &title = {}) : fp(psu, title)
    {
        psu.CommWnd = comm.handle();
        fp.show();
        fp.activateWindow();
        if (!QTest::qWaitForWindowActive(&fp))
            qWarning("front panel not active");
        sent.clear();
    }

    template<typename T> T *child(const char *name) const
    {
        T *c = fp.findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    QString text(const char *label) const { return child<QLabel>(label)->text(); }
    QColor fontColour(const char *label) const
    {
        return child<QWidget>(label)->palette().color(QPalette::WindowText);
    }
    QColor background(const char *name) const { return child<QWidget>(name)->palette().color(QPalette::Window); }

    // A session connected and its supply identified: the panel is live.
    void identify(double maxVolt, double maxAmp, double maxPow)
    {
        psu.MaxVolt = maxVolt;
        psu.MaxAmp = maxAmp;
        psu.MaxPow = maxPow;
        goLive();
        message(FP_IDENTIFIED);
        sent.clear();
    }
    void goLive()
    {
        psu.Connected = true;
        message(FP_CONNECT, 2);
        sent.clear();
    }
    void publish(double v, double i, qint32 regA = RegAOutputOnBit, qint32 regB = 0)
    {
        QMutexLocker lock(&psu.PsuLock);
        psu.Live.MeasVolt = v;
        psu.Live.MeasAmp = i;
        psu.Live.StatRegA = regA;
        psu.Live.StatRegB = regB;
    }
    void message(int code, qintptr lParam = 0) { fp.WndProc(WM_FRONTPANEL, code, lParam); }
    QList<int> codes() const
    {
        QList<int> c;
        for (const Sent &s : sent)
            c << s.first;
        return c;
    }
    QPoint barGeometry(const char *bar) const
    {
        const QWidget *w = child<QWidget>(bar);
        return {w->x(), w->width()};
    }
};

// One wheel event of dy eighths of a degree over w.
void wheel(QWidget *w, int dy)
{
    QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

QColor rgb(quint32 c)
{
    return QColor::fromRgb(c);
}

// Answers the next modal box with the given button.
void answerNextBox(QMessageBox::StandardButton button)
{
    QTimer::singleShot(50, qApp, [button] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->button(button)->click();
    });
}

} // namespace

class TestTPsuFrontpF : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void creationAndShowing();
    void supplyTextIsShownAsPlainText();
    void handleClearedOnDestruction();
    void displayUpdate_data();
    void displayUpdate();
    void measuredAndCycleBothCount();
    void severalPollsInOneMessage();
    void tickRidesOnPollsNearItsTime();
    void readoutsShowWhole_data();
    void readoutsShowWhole();
    void resistanceExtremesEmptyAfterClearing();
    void setpointEntry_data();
    void setpointEntry();
    void badSetpointRefused_data();
    void badSetpointRefused();
    void wheelAndScrollBar();
    void fineWheelStepsPerNotch();
    void shortcuts();
    void outputRequest_data();
    void outputRequest();
    void outputCheckMessages();
    void sessionEndReleasesOutput();
    void minimumHeightReachesEveryControl();
    void informationAndClipboard();
    void chartClicksAndMenus();
    void fixedAndAdaptiveScales();
    void adaptiveScaleRedrawsOnlyOnChange();
    void chartDrawsPointsEveryOtherCycle();
    void chartMarksReadable_data();
    void chartMarksReadable();
    void chartViewKeepsNoSpareChart();
    void connectItemAndLinkState();
    void instanceReplyPlacesWindow();
    void taskbarTitleItem();
    void closeAsksWhileConnected();
};

void TestTPsuFrontpF::initTestCase()
{
    // Enter on text that is no number reports it in a box; a test sees it here.
    SetAlertBoxHandler([](const QString &text) { alerts << text; });
}

void TestTPsuFrontpF::creationAndShowing()
{
    Panel p(QStringLiteral("Bench"));
    QCOMPARE(p.fp.windowTitle(), QStringLiteral("Orvane Controller - Bench"));
    QCOMPARE(Program().PanelCaption, QStringLiteral("Orvane Controller - Bench"));
    QCOMPARE(p.fp.width(), 489);
    QCOMPARE(p.fp.minimumHeight(), 500);
    QCOMPARE(p.fp.maximumHeight(), 789);
    QVERIFY(IsLocalHandle(p.psu.FrontPanelWnd));

    // No session polls yet: no readout shows a number.
    QCOMPARE(p.text("statv"), NotLiveReadoutText("V"));
    QCOMPARE(p.text("stata"), NotLiveReadoutText("A"));
    QCOMPARE(p.text("statp"), NotLiveReadoutText("W"));
    QCOMPARE(p.text("statr"), NotLiveReadoutText("Ω"));
    QCOMPARE(p.fontColour("statr"), rgb(NotLiveColour));
    QCOMPARE(p.text("spointsl"), QStringLiteral("0"));
    QCOMPARE(p.fp.statistics().SampleCount, 0);

    QCOMPARE(p.psu.VoltSet, 1.0);
    QCOMPARE(p.psu.AmpSet, 0.1);
    QCOMPARE(p.child<QLineEdit>("volted")->text(), QStringLiteral("1.00"));
    QCOMPARE(p.child<QLineEdit>("amped")->text(), QStringLiteral("0.10"));
    QCOMPARE(p.child<QScrollBar>("voltsb")->value(), 10);
    QCOMPARE(p.child<QScrollBar>("ampssb")->value(), 1);
    QCOMPARE(p.child<QTabWidget>("tabInfo")->currentWidget()->objectName(), QStringLiteral("Tabmanual"));
    QVERIFY(!p.child<QTabWidget>("tabInfo")->isTabVisible(p.child<QTabWidget>("tabInfo")->indexOf(p.child<QWidget>("tabSequence"))));

    for (int t = 0; t < TraceCount; ++t)
        QCOMPARE(p.fp.chartTraces().points(t).size(), 100);
    QCOMPARE(p.fp.chartTraces().points(TraceAmp).at(7).y(), std::sin(8 * 0.125));
    // The user outputs take clicks while a session is live; the inputs never.
    for (int n = 0; n < 16; ++n)
        QVERIFY(!p.child<QCheckBox>(qPrintable(QStringLiteral("outsgb%1").arg(n)))->isEnabled());
    p.goLive();
    for (int n = 0; n < 16; ++n)
        QCOMPARE(p.child<QCheckBox>(qPrintable(QStringLiteral("outsgb%1").arg(n)))->isEnabled(), n < 8);
    p.message(FP_DISCONNECT, 2);
    QCOMPARE(p.fp.linkState(), 2);
    QVERIFY(!p.child<QMenu>("contrlm")->isEnabled());
    QVERIFY(p.fp.findChild<QTimer *>(QStringLiteral("Timer1"))->isActive());
    QCOMPARE(p.fp.findChild<QTimer *>(QStringLiteral("Timer1"))->interval(), 100);
}

void TestTPsuFrontpF::handleClearedOnDestruction()
{
    PsuState psu;
    auto *fp = new TPsuFrontpF(psu, QString());
    QVERIFY(psu.FrontPanelWnd != 0);
    delete fp;
    QCOMPARE(psu.FrontPanelWnd.load(), WindowHandle(0));
}

void TestTPsuFrontpF::displayUpdate_data()
{
    QTest::addColumn<double>("volt");
    QTest::addColumn<double>("amp");
    QTest::addColumn<qint32>("regA");
    QTest::addColumn<qint32>("psuError");
    QTest::addColumn<QString>("resText");
    QTest::addColumn<quint32>("resColour");
    QTest::addColumn<quint32>("voltColour");
    QTest::addColumn<bool>("shownOn");
    QTest::addColumn<QPoint>("ampBar");  // left, width

    QTest::newRow("0x2108") << 12.0 << 2.0 << 0x2108 << 0 << "OverTemp" << AlarmColour << AlarmColour << true
                            << QPoint(6, 5);
    QTest::newRow("PsuError -222") << 12.0 << 2.0 << 0x2000 << -222 << "Limit! " << PsuErrorColour
                                   << ReadoutColour << true << QPoint(6, 5);
    QTest::newRow("PsuError 5") << 12.0 << 2.0 << 0x2000 << 5 << "ERR5" << PsuErrorColour << ReadoutColour << true
                                << QPoint(6, 5);
    QTest::newRow("no error: computed") << 12.0 << 2.0 << 0x2000 << 0 << FormatAdaptive(6) + "Ω" << ReadoutColour
                                        << ReadoutColour << true << QPoint(6, 5);
    QTest::newRow("current at -MaxAmp") << 10.0 << -100.0 << 0 << 0 << FormatAdaptive(0.1) + "Ω" << ReadoutColour
                                        << ReadoutColour << false << QPoint(7, 208);
}

void TestTPsuFrontpF::displayUpdate()
{
    QFETCH(double, volt);
    QFETCH(double, amp);
    QFETCH(qint32, regA);
    QFETCH(qint32, psuError);
    QFETCH(QString, resText);
    QFETCH(quint32, resColour);
    QFETCH(quint32, voltColour);
    QFETCH(bool, shownOn);
    QFETCH(QPoint, ampBar);

    Panel p;
    p.identify(60, 100, 3000);
    p.publish(volt, amp, regA);
    p.message(FP_PSU_ERROR, psuError);
    p.message(FP_CYCLE, 85);
    QCOMPARE(p.text("statv"), FormatAdaptive(volt) + "V");
    QCOMPARE(p.text("statr"), resText);
    QCOMPARE(p.fontColour("statr"), rgb(resColour));
    QCOMPARE(p.fontColour("statv"), rgb(voltColour));
    QCOMPARE(p.barGeometry("ampbarp"), ampBar);
    QCOMPARE(p.child<QAction>("OutputMN")->text(), shownOn ? QStringLiteral("&OUTPUT !") : QStringLiteral("&output"));
    if (shownOn) {
        QCOMPARE(p.background("outpan"), rgb(OutputOnColour));
        QCOMPARE(p.background("outindpan"), rgb(OutputOnColour));
    }
    QCOMPARE(p.child<QAction>("timerinf")->text(), QStringLiteral(" 85 ms"));
    QCOMPARE(p.text("psustatusl"), QString::asprintf("%xh 0h 0ms", unsigned(regA)));

    // An unreadable reading leaves everything as it was.
    const QString before = p.text("statv");
    const qint32 count = p.fp.statistics().SampleCount;
    p.publish(NO_READING, amp, 0);
    p.message(FP_CYCLE, 85);
    QCOMPARE(p.text("statv"), before);
    QCOMPARE(p.fp.statistics().SampleCount, count);
    QCOMPARE(p.child<QAction>("OutputMN")->text(), shownOn ? QStringLiteral("&OUTPUT !") : QStringLiteral("&output"));
}

void TestTPsuFrontpF::measuredAndCycleBothCount()
{
    Panel p;
    p.identify(60, 50, 3000);
    p.publish(12, 2);
    const QString before = p.text("statv");
    p.message(FP_MEASURED, 82);
    // A measurement counts and draws a point but leaves the readout texts.
    QCOMPARE(p.text("statv"), before);
    QCOMPARE(p.fp.statistics().SampleCount, 1);
    QCOMPARE(p.fp.chartTraces().points(TraceVolt).size(), 101);
    QCOMPARE(p.fp.chartTraces().points(TraceVolt).last(), QPointF(101, 12));
    QCOMPARE(p.fp.chartTraces().points(TraceRes).last(), QPointF(101, 6));
    p.message(FP_CYCLE, 190);
    QCOMPARE(p.text("statv"), FormatAdaptive(12) + "V");
    QCOMPARE(p.fp.statistics().SampleCount, 2);
    QCOMPARE(p.fp.chartTraces().points(TraceVolt).size(), 101);
    // The page shows what was counted while it was not in front.
    p.child<QTabWidget>("tabInfo")->setCurrentWidget(p.child<QWidget>("Tabstatistic"));
    QCOMPARE(p.text("spointsl"), QStringLiteral("2"));
    QCOMPARE(p.text("smeav"), FormatAdaptive(12) + "V");
    QCOMPARE(p.text("smaxp"), FormatAdaptive(24) + "W");
    // The current mean keeps its text while the sum is 0.
    QCOMPARE(p.text("smeaa"), FormatAdaptive(2) + "A");
    p.child<QAction>("MenuItem6")->trigger();
    p.publish(12, 0);
    p.message(FP_CYCLE, 190);
    QCOMPARE(p.text("spointsl"), QStringLiteral("1"));
    QCOMPARE(p.text("smeaa"), FormatAdaptive(2) + "A");
    QCOMPARE(p.text("smaxa"), FormatAdaptive(0) + "A");
}

// The session reports fast polls together: one FP_MEASURED stands for every
// poll since the last, each counts once and in order, the widgets show the newest.
void TestTPsuFrontpF::severalPollsInOneMessage()
{
    Panel p;
    p.identify(60, 50, 3000);
    p.publish(12, 1);
    p.message(FP_MEASURED, 82);
    const QPoint bar12 = p.barGeometry("voltbarp");
    const qint32 counted = p.fp.statistics().SampleCount;
    for (const double v : {3.0, 7.0, 12.0}) {
        p.psu.Work.MeasVolt = v;
        p.psu.Work.MeasAmp = 1;
        p.psu.Work.StatRegA = RegAOutputOnBit;
        p.psu.SyncState();
    }
    p.message(FP_MEASURED, 33);
    QCOMPARE(p.fp.statistics().SampleCount, counted + 3);
    const QList<QPointF> &volts = p.fp.chartTraces().points(TraceVolt);
    QCOMPARE(volts.mid(volts.size() - 3), (QList<QPointF>{{102, 3}, {103, 7}, {104, 12}}));
    QCOMPARE(p.barGeometry("voltbarp"), bar12);
    // All taken: the next message counts the published block once.
    p.message(FP_MEASURED, 11);
    QCOMPARE(p.fp.statistics().SampleCount, counted + 4);
    QCOMPARE(volts.size(), 105);
}

// The 100 ms tick goes with a poll's message that comes near its time and
// starts its timer over, so the window is not woken twice; a message soon
// after a tick leaves the timer alone.
void TestTPsuFrontpF::tickRidesOnPollsNearItsTime()
{
    Panel p;
    p.identify(60, 50, 3000);
    p.publish(12, 1);
    auto *tick = p.fp.findChild<QTimer *>(QStringLiteral("Timer1"));
    tick->stop();
    QTest::qWait(100);
    p.message(FP_MEASURED, 82);
    QVERIFY(tick->isActive());
    QVERIFY(tick->remainingTime() > 50);
    QCOMPARE(p.child<QAction>("datetimemn")->text().size(), 8);  // the clock, hh:mm:ss
    tick->stop();
    p.message(FP_MEASURED, 82);
    QVERIFY(!tick->isActive());
}

void TestTPsuFrontpF::setpointEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("fieldText");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<double>("voltSet");
    QTest::addColumn<int>("scroll");
    QTest::newRow("55 taken") << "55" << "55" << "55.00" << 55.0 << 550;
    QTest::newRow("70 above 60 refused") << "70" << "70" << "1.00" << 1.0 << 10;
    QTest::newRow("-5 refused") << "-5" << "-5" << "1.00" << 1.0 << 10;
    QTest::newRow("comma becomes point") << "12,5" << "12.5" << "12.50" << 12.5 << 125;
    QTest::newRow("letters are swallowed") << "1x2" << "12" << "12.00" << 12.0 << 120;
}

void TestTPsuFrontpF::setpointEntry()
{
    QFETCH(QString, typed);
    QFETCH(QString, fieldText);
    QFETCH(QString, fieldAfter);
    QFETCH(double, voltSet);
    QFETCH(int, scroll);

    Panel p;
    p.identify(60, 50, 3000);
    QCOMPARE(p.child<QScrollBar>("voltsb")->maximum(), 600);
    auto *volted = p.child<QLineEdit>("volted");
    QTest::keyClick(&p.fp, Qt::Key_V, Qt::AltModifier);
    QVERIFY(volted->hasFocus());
    QTest::keyClicks(volted, typed);
    QCOMPARE(volted->text(), fieldText);
    QVERIFY(p.sent.isEmpty());
    QTest::keyClick(volted, Qt::Key_Return);
    QCOMPARE(p.psu.VoltSet, voltSet);
    QCOMPARE(p.child<QScrollBar>("voltsb")->value(), scroll);
    // The field shows the set-point in force; the scroll bar, moved while the
    // field has the focus, sends nothing more.
    QCOMPARE(volted->text(), fieldAfter);
    QCOMPARE(p.codes(), voltSet == 1.0 ? QList<int>{} : QList<int>{CL_APPLY_OUTPUT});
}

void TestTPsuFrontpF::wheelAndScrollBar()
{
    Panel p;
    p.identify(60, 50, 3000);
    auto *volted = p.child<QLineEdit>("volted");
    auto *voltsb = p.child<QScrollBar>("voltsb");
    auto wheel = [](QWidget *w, int dy) {
        QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    };

    // Over the unfocused field the wheel moves the set-point by a tenth.
    QVERIFY(!volted->hasFocus());
    wheel(volted, 120);
    QCOMPARE(voltsb->value(), 11);
    QCOMPARE(p.psu.VoltSet, 1.1);
    QCOMPARE(volted->text(), QStringLiteral("1.10"));
    QCOMPARE(p.codes(), QList<int>{CL_APPLY_OUTPUT});

    // Over the focused field it moves only the bar.
    p.sent.clear();
    volted->setFocus();
    wheel(volted, -120);
    wheel(volted, -120);
    QCOMPARE(voltsb->value(), 9);
    QCOMPARE(p.psu.VoltSet, 1.1);
    QCOMPARE(volted->text(), QStringLiteral("1.10"));
    QVERIFY(p.sent.isEmpty());

    // The bar itself takes the focus when used, so it sends again.
    voltsb->setFocus();
    voltsb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(p.psu.VoltSet, 1.0);
    QCOMPARE(p.codes(), QList<int>{CL_APPLY_OUTPUT});

    // The focused field's background follows its tag; the limit bit paints it yellow.
    auto *amped = p.child<QLineEdit>("amped");
    QCOMPARE(amped->palette().color(QPalette::Base), QColor(Qt::black));
    amped->setFocus();
    QVERIFY(amped->palette().color(QPalette::Base) != QColor(Qt::black));
    p.publish(1, 1, 0x2002);
    p.message(FP_MEASURED, 82);
    QCOMPARE(amped->palette().color(QPalette::Base), rgb(LimitFieldColour));
    QCOMPARE(volted->palette().color(QPalette::Base), QColor(Qt::black));
}

void TestTPsuFrontpF::shortcuts()
{
    Panel p;
    auto *tab = p.child<QTabWidget>("tabInfo");
    p.child<QChartView>("Chart1")->setFocus();
    QTest::keyClick(&p.fp, Qt::Key_V, Qt::AltModifier);
    QVERIFY(p.child<QLineEdit>("volted")->hasFocus());
    QCOMPARE(p.child<QLineEdit>("volted")->selectedText(), QStringLiteral("1.00"));
    QTest::keyClick(&p.fp, Qt::Key_A, Qt::AltModifier);
    QVERIFY(p.child<QLineEdit>("amped")->hasFocus());
    for (int i = 0; i < 2; ++i) {
        tab->setCurrentWidget(p.child<QWidget>("Tabstatistic"));
        QTest::keyClick(&p.fp, Qt::Key_M, Qt::AltModifier);
        QCOMPARE(tab->currentWidget()->objectName(), QStringLiteral("Tabmanual"));
    }
}

void TestTPsuFrontpF::outputRequest_data()
{
    QTest::addColumn<bool>("outputCheck");
    QTest::addColumn<qint32>("regB");
    QTest::addColumn<QList<int>>("onThenOff");
    QTest::newRow("check on") << true << 8 << QList<int>{CL_OUTPUT_CHECK, CL_OUTPUT};
    QTest::newRow("check on, whole set off") << true << 0 << QList<int>{CL_OUTPUT_CHECK, CL_APPLY_OUTPUT};
    QTest::newRow("short command") << false << 8 << QList<int>{CL_OUTPUT, CL_OUTPUT};
    QTest::newRow("whole set") << false << 0 << QList<int>{CL_APPLY_OUTPUT, CL_APPLY_OUTPUT};
}

void TestTPsuFrontpF::outputRequest()
{
    QFETCH(bool, outputCheck);
    QFETCH(qint32, regB);
    QFETCH(QList<int>, onThenOff);

    Panel p;
    p.goLive();
    p.psu.OutputCheck = outputCheck;
    p.publish(0, 0, 0, regB);
    auto *output = p.child<QPushButton>("output");
    QTest::mouseClick(output, Qt::LeftButton);
    QVERIFY(output->isChecked());
    QVERIFY(p.psu.OutputOn);
    QCOMPARE(p.codes(), onThenOff.mid(0, 1));
    // The menu command inverts the toggle, which sends the request once.
    p.child<QAction>("OutputMN")->trigger();
    QVERIFY(!output->isChecked());
    QVERIFY(!p.psu.OutputOn);
    QCOMPARE(p.codes(), onThenOff);
    p.sent.clear();
    p.child<QAction>("OutputMN")->trigger();
    QVERIFY(output->isChecked());
    QVERIFY(p.psu.OutputOn);
    QCOMPARE(p.codes(), onThenOff.mid(0, 1));
}

void TestTPsuFrontpF::outputCheckMessages()
{
    Panel p;
    p.goLive();
    const WindowHandle front = p.psu.FrontPanelWnd;
    QList<int> frontCodes;
    SetMessageTrace([&](WindowHandle h, int msg, qintptr w, qintptr) {
        if (h == front && msg == WM_FRONTPANEL)
            frontCodes << int(w);
    });
    auto *freezel = p.child<QLabel>("freezel");

    p.message(FP_CHECK_START);
    QVERIFY(freezel->isVisible());
    QCOMPARE(freezel->text(), QStringLiteral("Checking Output..."));
    QCOMPARE(p.background("outpan"), rgb(CheckRunningColour));

    p.message(FP_CHECK_OK);
    QCOMPARE(freezel->text(), QStringLiteral("Output OK"));
    QCOMPARE(p.fontColour("freezel"), rgb(CheckOkColour));
    QTRY_COMPARE(p.codes(), QList<int>{CL_CHECK_OK_ECHO});

    // The echo comes back as 129; the panel counts down to the hide.
    PostMessage(front, WM_FRONTPANEL, FP_CHECK_HOLD, 0);
    QTRY_VERIFY(frontCodes.contains(FP_CHECK_HIDE));
    QCOMPARE(frontCodes, (QList<int>{129, 128, 127, 126, 125, 124}));
    QVERIFY(!freezel->isVisible());
    SetMessageTrace({});

    // A failed check releases the toggle, which asks for the output off.
    QTest::mouseClick(p.child<QPushButton>("output"), Qt::LeftButton);
    p.sent.clear();
    p.message(FP_CHECK_FAIL);
    QCOMPARE(freezel->text(), QStringLiteral("Output LIMIT!"));
    QVERIFY(freezel->isVisible());
    QVERIFY(!p.child<QPushButton>("output")->isChecked());
    QVERIFY(!p.psu.OutputOn);
    QCOMPARE(p.codes(), QList<int>{CL_APPLY_OUTPUT});
    QCOMPARE(p.background("outpan"), rgb(AlarmColour));
}

// Texts from outside are shown as they are: the supply's identification and
// user data (anyone with SCPI access sets the user data) and a sequence
// file's name. A label that took `<img src="f">` for rich text would load
// "f", and a FIFO there would hold the panel for good.
void TestTPsuFrontpF::supplyTextIsShownAsPlainText()
{
    FifoWatch fifo;
    QVERIFY(fifo.made());
    Panel p;
    const QString idn = QStringLiteral("<img src=\"%1\">DELTA,SM60").arg(QString::fromLocal8Bit(fifo.path()));
    {
        QMutexLocker lock(&p.psu.PsuLock);
        p.psu.IdnText = idn;
        p.psu.PudText = QStringLiteral("<b>Bench</b>");
    }
    p.identify(60, 50, 3000);
    QVERIFY(p.text("psuinfost").contains(idn));
    QVERIFY(p.text("psuinfost").contains(QStringLiteral("<b>Bench</b>")));

    // The image is named relative to the working folder, as a file name can
    // hold no "/".
    const QString name = QStringLiteral("<img src=\"f\">.time");
    const QString path = fifo.folder() + QLatin1Char('/') + name;
    QVERIFY(p.fp.saveSequenceTo(path, false));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(fifo.folder()));
    const bool loaded = p.fp.loadSequenceFrom(path);
    for (QLabel *label : p.fp.findChildren<QLabel *>())
        label->grab();  // laid out and drawn
    QTest::qWait(100);
    QDir::setCurrent(before);
    QVERIFY(loaded);
    QCOMPARE(p.text("selprgl"), name);
    QVERIFY2(!fifo.opened(), "a file named in a label's text was opened");
}

void TestTPsuFrontpF::informationAndClipboard()
{
    Panel p;
    {
        QMutexLocker lock(&p.psu.PsuLock);
        p.psu.IdnText = QStringLiteral("DELTA ELEKTRONIKA BV,SM60-AR-50,1,P0150,0");
        p.psu.PudText.clear();
        p.psu.ProgCatalog = QStringLiteral("WAVE1\r\nRAMPUP\r\n");
        p.psu.ProgSelName = QStringLiteral("RAMPUP");
    }
    p.identify(60, 50, 3000);
    const QString expected =
        PsuInfoText({QStringLiteral("DELTA ELEKTRONIKA BV,SM60-AR-50,1,P0150,0"), QString(), 60, 50, 3000, QString()});
    QCOMPARE(p.text("psuinfost"), expected);
    QVERIFY(expected.contains(QStringLiteral("Max. Voltage:     60.00 V")));
    QCOMPARE(p.child<QScrollBar>("ampssb")->maximum(), 500);
    QCOMPARE(p.child<QWidget>("panelp")->height(), 60);
    auto *seq = p.child<QComboBox>("SeqCB");
    QCOMPARE(seq->count(), 2);
    QCOMPARE(seq->currentText(), QStringLiteral("RAMPUP"));
    QVERIFY(p.child<QWidget>("SequencerGB")->isEnabled());

    QTest::mouseDClick(p.child<QLabel>("psuinfost"), Qt::LeftButton);
    const QString copy = QGuiApplication::clipboard()->text();
    QVERIFY(!copy.contains(QStringLiteral("\r\n\r\n")));
    QVERIFY(!copy.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
    QCOMPARE(copy, InfoClipboardText(expected));

    {
        QMutexLocker lock(&p.psu.PsuLock);
        p.psu.ProgCatalog.clear();
    }
    p.message(FP_IDENTIFIED);
    QVERIFY(!p.child<QWidget>("SequencerGB")->isEnabled());
}

void TestTPsuFrontpF::chartClicksAndMenus()
{
    Panel p;
    p.identify(60, 50, 3000);
    auto *viewport = p.child<QChartView>("Chart1")->viewport();
    auto *freezel = p.child<QLabel>("freezel");

    QTest::mouseClick(viewport, Qt::LeftButton);
    QVERIFY(p.fp.chartTraces().GraphFrozen);
    QVERIFY(freezel->isVisible());
    QCOMPARE(freezel->text(), QStringLiteral("Graph Freezed!"));
    QCOMPARE(p.fontColour("freezel"), rgb(FreezeColour));
    QCOMPARE(p.child<QStatusBar>("frontstb")->currentMessage(), QStringLiteral(" Graph Freezed, click on it to unfreeze."));
    p.publish(10, 1);
    p.message(FP_MEASURED, 82);
    QCOMPARE(p.fp.chartTraces().points(TraceVolt).size(), 100);
    QCOMPARE(p.fp.statistics().SampleCount, 1);
    QTest::mouseClick(viewport, Qt::LeftButton);
    QVERIFY(!p.fp.chartTraces().GraphFrozen);
    QVERIFY(!freezel->isVisible());

    // A double click arrives as press, release, double click, release: one
    // click (the freeze) and the clearing.
    QTest::mouseClick(viewport, Qt::LeftButton);
    QTest::mouseDClick(viewport, Qt::LeftButton);
    QTest::mouseRelease(viewport, Qt::LeftButton);
    QVERIFY(p.fp.chartTraces().GraphFrozen);
    QCOMPARE(p.fp.chartTraces().points(TraceVolt).size(), 0);
    QTest::mouseClick(viewport, Qt::LeftButton);
    QVERIFY(!p.fp.chartTraces().GraphFrozen);
    p.message(FP_MEASURED, 82);
    QCOMPARE(p.fp.chartTraces().points(TraceVolt), (QList<QPointF>{QPointF(1, 10)}));

    // Clicking a readout shows or hides its trace; a statistics text switches voltage.
    p.fp.traceChart().refresh();
    QTest::mouseClick(p.child<QLabel>("statp"), Qt::LeftButton);
    QVERIFY(!p.fp.traceChart().traceVisible(TracePow));
    QTest::mouseClick(p.child<QLabel>("statp"), Qt::LeftButton);
    QVERIFY(p.fp.traceChart().traceVisible(TracePow));
    p.child<QTabWidget>("tabInfo")->setCurrentWidget(p.child<QWidget>("Tabstatistic"));
    QTest::mouseClick(p.child<QLabel>("smaxa"), Qt::LeftButton);
    QVERIFY(!p.fp.traceChart().traceVisible(TraceVolt));

    // Pause on low power: three more points after the power drops.
    p.child<QAction>("autostop")->trigger();
    p.message(FP_MEASURED, 82);
    p.publish(1, 0.1);
    for (int i = 0; i < 5; ++i)
        p.message(FP_MEASURED, 82);
    QCOMPARE(p.fp.chartTraces().points(TraceVolt).size(), 1 + 1 + 3);

    QTest::mouseDClick(p.child<QLabel>("spointsl"), Qt::LeftButton);
    QCOMPARE(p.fp.statistics().SampleCount, 0);
    p.child<QAction>("MenuItem7")->trigger();
    QCOMPARE(p.fp.chartTraces().points(TraceRes).size(), 0);
}

void TestTPsuFrontpF::fixedAndAdaptiveScales()
{
    Panel p;
    p.identify(60, 50, 3000);
    TraceChart &chart = p.fp.traceChart();
    auto range = [&chart](int t) { return std::pair(chart.axis(t)->min(), chart.axis(t)->max()); };

    p.child<QAction>("fixedscalemn")->trigger();
    QVERIFY(p.child<QAction>("adaptfixmn")->isEnabled());
    chart.refresh();
    QCOMPARE(range(TraceVolt), std::pair(0.0, 60.0));
    QCOMPARE(range(TraceAmp), std::pair(0.0, 50.0));
    QCOMPARE(range(TracePow), std::pair(0.0, 3000.0));

    p.child<QAction>("adaptfixmn")->trigger();
    p.child<QAction>("MenuItem6")->trigger();
    for (double v : {12.2, 12.9, -0.4})
        p.publish(v, 1), p.message(FP_MEASURED, 82);
    chart.refresh();
    QCOMPARE(range(TraceVolt), std::pair(-1.0, 13.0));
    QCOMPARE(range(TraceAmp), std::pair(0.0, 2.0));

    // Unchecking the adaptive scale brings the fixed ranges back.
    p.child<QAction>("adaptfixmn")->trigger();
    chart.refresh();
    QCOMPARE(range(TraceVolt), std::pair(0.0, 60.0));

    // Without a fixed scale the axes follow the data again.
    p.child<QAction>("fixedscalemn")->trigger();
    QVERIFY(!p.child<QAction>("adaptfixmn")->isEnabled());
    chart.refresh();
    const auto data = p.fp.chartTraces().DataRange(TraceVolt);
    const auto [low, high] = range(TraceVolt);
    QVERIFY(low <= data->min && data->max <= high);
    QVERIFY(data->max - data->min >= 0.6 * (high - low));
}

// Points reach the series at a cycle report only when the last ones were
// drawn DataRedrawMs ago; without reports the fallback draws them.
void TestTPsuFrontpF::chartDrawsPointsEveryOtherCycle()
{
    Panel p;
    const TracePlot &plot = p.fp.traceChart().plot();
    const auto drawn = [&plot] { return plot.pointCount(TraceVolt); };
    p.child<QAction>("MenuItem7")->trigger();
    p.fp.traceChart().refresh();
    QCOMPARE(drawn(), 0);
    QTest::qWait(TraceChart::DataRedrawMs + 20);

    p.publish(12, 1);
    p.message(FP_MEASURED, 82);
    p.message(FP_CYCLE, 190);
    QCOMPARE(drawn(), 1);
    p.message(FP_MEASURED, 82);
    p.message(FP_CYCLE, 190);
    QCOMPARE(drawn(), 1);
    QTest::qWait(TraceChart::DataRedrawMs + 20);
    p.message(FP_CYCLE, 190);
    QCOMPARE(drawn(), 2);

    p.message(FP_MEASURED, 82);
    QTRY_COMPARE_WITH_TIMEOUT(drawn(), 3, TraceChart::FallbackMs + 2000);
}

void TestTPsuFrontpF::chartMarksReadable_data()
{
    QTest::addColumn<double>("volts"); // 0: the start-up curves
    QTest::addColumn<double>("amps");
    QTest::addColumn<bool>("fixed");
    QTest::newRow("start-up curves") << 0.0 << 0.0 << false;
    QTest::newRow("12.5 V, 1.25 A, noisy") << 12.5 << 1.25 << false;
    QTest::newRow("fixed scales 0-60 V, 0-50 A, 0-3 kW") << 12.5 << 1.25 << true;
    QTest::newRow("negative current") << 48.0 << -7.5 << false;
}

// Every mark of the four scales reads whole: none is cut to "...", and each
// lies inside the chart.
void TestTPsuFrontpF::chartMarksReadable()
{
    QFETCH(double, volts);
    QFETCH(double, amps);
    QFETCH(bool, fixed);
    Panel p;
    p.identify(60, 50, 3000);
    if (fixed)
        p.child<QAction>("fixedscalemn")->trigger();
    QRandomGenerator rng(7);
    for (int i = 0; volts != 0 && i < 301; ++i) {
        const double noise = 1 + (rng.generateDouble() - 0.5) * 0.004;
        p.publish(volts * noise, amps * noise);
        p.message(FP_MEASURED, 82);
    }
    p.fp.traceChart().refresh();
    QTest::qWait(50);

    auto *view = p.child<QChartView>("Chart1");
    int marks = 0;
    for (QGraphicsItem *item : view->scene()->items()) {
        auto *text = dynamic_cast<QGraphicsTextItem *>(item);
        if (!text || !text->isVisible() || text->toPlainText().isEmpty())
            continue;
        ++marks;
        QVERIFY2(!text->toPlainText().contains(QLatin1String("...")), qPrintable(text->toPlainText()));
        const QRectF r = text->sceneBoundingRect();
        QVERIFY2(r.left() >= -1 && r.right() <= view->width() + 1, qPrintable(text->toPlainText()));
    }
    QVERIFY(marks >= 4 * 3);
}

void TestTPsuFrontpF::chartViewKeepsNoSpareChart()
{
    // A chart view starts with a chart of its own and lets go of it, without
    // deleting it, when it is given another one.
    QChartView view;
    const QPointer<QChart> own = view.chart();
    const ChartTraces traces;
    const TraceChart chart(&view, traces);
    QVERIFY(view.chart() != own);
    QVERIFY2(own.isNull(), "the view's first chart is left behind");
}

void TestTPsuFrontpF::connectItemAndLinkState()
{
    Panel p;
    auto *connectmi = p.child<QAction>("connectmi");
    connectmi->trigger();
    QCOMPARE(p.codes(), (QList<int>{CL_CONNECT, CL_LOGGING_OFF}));
    QCOMPARE(connectmi->text(), QStringLiteral("&Connect!"));

    p.message(FP_CONNECT, 2);
    QCOMPARE(p.fp.linkState(), 1);
    QCOMPARE(connectmi->text(), QStringLiteral("Dis&connect!"));
    QVERIFY(p.child<QMenu>("contrlm")->isEnabled());
    p.sent.clear();
    p.message(FP_DISCOVERY_CONNECT);
    QCOMPARE(p.codes(), QList<int>{CL_DISCONNECT});

    p.message(FP_DISCONNECT, 2);
    QCOMPARE(p.fp.linkState(), 2);
    QCOMPARE(connectmi->text(), QStringLiteral("&Connect!"));
    QVERIFY(!p.child<QMenu>("contrlm")->isEnabled());
    QCOMPARE(p.child<QAction>("timerinf")->text(), QStringLiteral("Not Connected"));
    QCOMPARE(p.child<QStatusBar>("frontstb")->currentMessage(),
             QStringLiteral(" Writing data to measurement file ") + QString::number(p.fp.SaveMeasurements()));

    // The session's end stopped the run timer, and the panel says so.
    QTRY_COMPARE(p.child<QAction>("statstopmenu")->text(), QStringLiteral("S&TART"));
    QTRY_COMPARE(p.text("runpan"), QStringLiteral("Stopped"));
    p.message(FP_CONNECT, 2);
    QTRY_COMPARE(p.text("runpan"), QStringLiteral("Stopped"));
    p.psu.MeasureOff = true;
    QTRY_VERIFY(p.child<QAction>("singlemeasuremn")->isEnabled());
    p.sent.clear();
    p.child<QAction>("singlemeasuremn")->trigger();
    QTRY_COMPARE(p.codes(), QList<int>{CL_MEASURE});
}

void TestTPsuFrontpF::instanceReplyPlacesWindow()
{
    Panel p;
    Program().PlacedByCommandLine = false;
    // 30 pixels between the frames: the width counts the window frame too.
    // Here the panel just fits at the right edge of its screen.
    const QRect screen = p.fp.screen()->availableGeometry();
    const int width = p.fp.frameGeometry().width();
    const int fits = screen.left() + screen.width() - width - 30 - width;
    Program().MaxPeerLeft = fits;
    p.message(FP_INSTANCE_REPLY, fits - 300);
    QCOMPARE(Program().MaxPeerLeft, fits);
    QCOMPARE(p.fp.pos(), QPoint(fits + 30 + width, 1));
    // One pixel further it would not: it goes to the screen's left edge.
    p.message(FP_INSTANCE_REPLY, fits + 1);
    QCOMPARE(Program().MaxPeerLeft, fits + 1);
    QCOMPARE(p.fp.pos(), QPoint(screen.left(), 1));
    Program().PlacedByCommandLine = true;
    p.fp.move(10, 30);
    p.message(FP_INSTANCE_REPLY, 1000);
    QCOMPARE(Program().MaxPeerLeft, 1000);
    QCOMPARE(p.fp.pos(), QPoint(10, 30));
    Program().PlacedByCommandLine = false;
    Program().MaxPeerLeft = 0;
}

// The item puts the values into the task-bar text only: the caption stays
// the one last set (by the communication window on connect and disconnect).
void TestTPsuFrontpF::taskbarTitleItem()
{
    for (const QString &title : {QString(), QStringLiteral("Bench")}) {
        Panel p(title);
        Program().UserTitle = title;
        const QString caption = p.fp.windowTitle();
        auto *item = p.child<QAction>("vatittlemn");
        item->trigger();
        QVERIFY(item->isChecked());
        p.publish(12.04, 2.06);
        p.message(FP_MEASURED, 82);
        QCOMPARE(Program().AppTitle, QStringLiteral("Orvane 12.0V 2.1A"));
        QCOMPARE(p.fp.windowIconText(), QStringLiteral("Orvane 12.0V 2.1A"));
        QCOMPARE(p.fp.windowTitle(), caption);

        // A caption set meanwhile stays, through updates and the unchecking.
        p.fp.setWindowTitle(QStringLiteral("Bench Disconnected"));
        p.message(FP_MEASURED, 82);
        QCOMPARE(p.fp.windowTitle(), QStringLiteral("Bench Disconnected"));
        item->trigger();
        QCOMPARE(Program().AppTitle, title.isEmpty() ? QStringLiteral("Quilvo Orvane power supply controller")
                                                     : QStringLiteral("Orvane - Bench"));
        QCOMPARE(p.fp.windowTitle(), QStringLiteral("Bench Disconnected"));
        QCOMPARE(p.fp.windowIconText(), QString());
    }
    Program().UserTitle.clear();
}

void TestTPsuFrontpF::closeAsksWhileConnected()
{
    Panel p;
    int closedCount = 0;
    connect(&p.fp, &TPsuFrontpF::closed, this, [&closedCount] { ++closedCount; });
    p.message(FP_CONNECT, 2);

    answerNextBox(QMessageBox::No);
    QVERIFY(!p.fp.close());
    QVERIFY(p.fp.isVisible());
    QVERIFY(p.sent.isEmpty());
    QCOMPARE(closedCount, 0);

    // The close without question (termination signals) also answers an open question.
    QTimer::singleShot(50, &p.fp, [&p] { p.fp.closeWithoutQuestion(); });
    QVERIFY(p.fp.close());
    QCOMPARE(p.codes(), QList<int>{CL_DISCONNECT});
    QCOMPARE(closedCount, 1);
    QVERIFY(!p.fp.isVisible());

    Panel idle;
    connect(&idle.fp, &TPsuFrontpF::closed, this, [&closedCount] { ++closedCount; });
    idle.child<QAction>("exitmn")->trigger();
    QCOMPARE(idle.codes(), QList<int>{CL_DISCONNECT});
    QCOMPARE(closedCount, 2);
}

// Text pasted into a set-point field passes no key filter; what is no finite
// number is refused with the box every other bad entry gets, and nothing is sent.
void TestTPsuFrontpF::badSetpointRefused_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::newRow("nan") << "nan";
    QTest::newRow("inf") << "inf";
    QTest::newRow("-inf") << "-inf";
    QTest::newRow("thousands separator") << "1,000";
    QTest::newRow("overflow") << "1e400";
    QTest::newRow("letters") << "12V";
}

void TestTPsuFrontpF::badSetpointRefused()
{
    QFETCH(QString, pasted);
    Panel p;
    p.identify(60, 50, 3000);
    auto *volted = p.child<QLineEdit>("volted");
    QTest::keyClick(&p.fp, Qt::Key_V, Qt::AltModifier);
    QGuiApplication::clipboard()->setText(pasted);
    volted->paste();
    QCOMPARE(volted->text(), pasted);
    alerts.clear();
    QTest::keyClick(volted, Qt::Key_Return);
    QCOMPARE(alerts, QStringList{QStringLiteral("\"%1\" is an invalid float").arg(pasted)});
    QVERIFY(p.sent.isEmpty());
    QCOMPARE(p.psu.VoltSet, 1.0);
    QCOMPARE(p.child<QScrollBar>("voltsb")->value(), 10);
}

// A fine-step wheel or a touchpad reports one notch in several small events:
// the set-point moves one step, and one request goes out, per whole notch.
void TestTPsuFrontpF::fineWheelStepsPerNotch()
{
    Panel p;
    p.identify(60, 50, 3000);
    auto *volted = p.child<QLineEdit>("volted");
    auto *voltsb = p.child<QScrollBar>("voltsb");
    for (int i = 0; i < 8; ++i)
        wheel(volted, 15);
    QCOMPARE(voltsb->value(), 11);
    QCOMPARE(p.psu.VoltSet, 1.1);
    QCOMPARE(p.codes(), QList<int>{CL_APPLY_OUTPUT});

    p.sent.clear();
    for (int i = 0; i < 3; ++i)
        wheel(volted, -50);
    QCOMPARE(voltsb->value(), 10);
    QCOMPARE(p.codes(), QList<int>{CL_APPLY_OUTPUT});
    // A notch's worth in one event is still one step.
    p.sent.clear();
    wheel(volted, -90);
    QCOMPARE(voltsb->value(), 9);
    QCOMPARE(p.codes(), QList<int>{CL_APPLY_OUTPUT});
}

void TestTPsuFrontpF::readoutsShowWhole_data()
{
    QTest::addColumn<double>("volt");
    QTest::addColumn<double>("amp");
    QTest::newRow("-10 V, -10 A") << -10.0 << -10.0;
    QTest::newRow("10 V, 10 A") << 10.0 << 10.0;
    QTest::newRow("-100 V, -100 A: 10 kW") << -100.0 << -100.0;
    QTest::newRow("-1000 V, 10 A: -10 kW") << -1000.0 << 10.0;
    QTest::newRow("-12345.6 V: kW and kOhm") << -12345.6 << 1.0;
    QTest::newRow("-1 MW") << -1000.0 << 1000.0;
    QTest::newRow("1 MOhm") << 1000.0 << 0.001;
    QTest::newRow("-99999.9 A") << 1.0 << -99999.9;
    QTest::newRow("-1e7 V") << -1e7 << -0.5;
}

// Every readout a supply can produce stands whole in its label: the
// right-aligned label would otherwise cut the sign off first.
void TestTPsuFrontpF::readoutsShowWhole()
{
    QFETCH(double, volt);
    QFETCH(double, amp);
    Panel p;
    p.identify(60, 100, 3000);
    p.publish(volt, amp);
    p.message(FP_CYCLE, 190);
    const double power = ComputePower(volt, amp);
    const double res = ComputeResistance(volt, amp, power, true);
    QCOMPARE(p.text("statv"), VoltReadoutText(volt));
    QCOMPARE(p.text("stata"), AmpReadoutText(amp));
    QCOMPARE(p.text("statp"), PowerReadoutText(power));
    QCOMPARE(p.text("statr"), ResistanceReadoutText(res, res));
    for (const char *name : {"statv", "stata", "statp", "statr"}) {
        auto *label = p.child<QLabel>(name);
        const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
        QVERIFY2(width <= label->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 '%2': %3 px in %4").arg(name, label->text()).arg(width)
                                .arg(label->contentsRect().width())));
    }
    // Texts that fit keep the readouts' own size.
    p.publish(1, 1);
    p.message(FP_CYCLE, 190);
    QCOMPARE(p.child<QLabel>("statv")->font().pixelSize(), 43);
    QCOMPARE(p.child<QLabel>("stata")->font().pixelSize(), 43);
}

// After the statistics are cleared the resistance extremes show nothing
// until a valid resistance comes, not the values from before the clearing.
void TestTPsuFrontpF::resistanceExtremesEmptyAfterClearing()
{
    Panel p;
    p.identify(60, 50, 3000);
    p.child<QTabWidget>("tabInfo")->setCurrentWidget(p.child<QWidget>("Tabstatistic"));
    p.publish(12, 2);
    p.message(FP_CYCLE, 190);
    QCOMPARE(p.text("sminr"), FormatAdaptive(6) + "Ω");
    QCOMPARE(p.text("smaxr"), FormatAdaptive(6) + "Ω");

    p.child<QAction>("MenuItem6")->trigger();
    p.publish(12, 0);
    p.message(FP_CYCLE, 190);
    QCOMPARE(p.text("sminr"), QString());
    QCOMPARE(p.text("smaxr"), QString());

    p.publish(10, 2);
    p.message(FP_CYCLE, 190);
    QCOMPARE(p.text("sminr"), FormatAdaptive(5) + "Ω");
    QCOMPARE(p.text("smaxr"), FormatAdaptive(5) + "Ω");
}

// A session's end switches the supply's output off; the toggle follows, so
// after a reconnection nothing switches the output on unasked.
void TestTPsuFrontpF::sessionEndReleasesOutput()
{
    Panel p;
    p.identify(60, 50, 3000);
    p.message(FP_CONNECT, 2);
    auto *output = p.child<QPushButton>("output");
    QTest::mouseClick(output, Qt::LeftButton);
    QVERIFY(output->isChecked());
    QVERIFY(p.psu.OutputOn);
    p.sent.clear();

    p.message(FP_DISCONNECT, 2);
    QVERIFY(!output->isChecked());
    QVERIFY(!p.psu.OutputOn);
    // No request for a session that is gone.
    QVERIFY(p.sent.isEmpty());

    p.message(FP_CONNECT, 2);
    p.psu.Connected = true;
    wheel(p.child<QLineEdit>("volted"), 120);
    QCOMPARE(p.codes(), QList<int>{CL_APPLY_OUTPUT});
    ApplyOutput(p.psu);
    QVERIFY2(p.psu.ReqText.endsWith(QLatin1String("output 0")), qPrintable(p.psu.ReqText));
    p.psu.Connected = false;

    // The operator switches it on again as always.
    p.sent.clear();
    QTest::mouseClick(output, Qt::LeftButton);
    QVERIFY(p.psu.OutputOn);
    QCOMPARE(p.codes(), QList<int>{CL_APPLY_OUTPUT});
}

// At the window's minimum height the pages scroll, so every control can be
// brought into view (as much of it as the page can show).
void TestTPsuFrontpF::minimumHeightReachesEveryControl()
{
    Panel p;
    p.fp.resize(p.fp.width(), p.fp.minimumHeight());
    QTRY_COMPARE(p.fp.height(), 500);
    QTRY_VERIFY(p.child<QWidget>("Chart1")->height() < 208);
    auto *tab = p.child<QTabWidget>("tabInfo");
    int checked = 0;
    for (const char *pageName : {"Tabmanual", "Tabstatistic", "infisheet"}) {
        QWidget *page = p.child<QWidget>(pageName);
        tab->setCurrentWidget(page);
        QCoreApplication::processEvents();
        for (QWidget *w : page->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w)
                                 || (qobject_cast<QLabel *>(w) && !w->objectName().isEmpty());
            if (!control || !w->isVisibleTo(page))
                continue;
            QScrollArea *area = nullptr;
            for (QWidget *a = w->parentWidget(); a && a != page && !area; a = a->parentWidget())
                area = qobject_cast<QScrollArea *>(a);
            QVERIFY2(area, qPrintable(w->objectName() + " scrolls nowhere"));
            // Pages scroll up and down only: every control stands within the width.
            const QPoint inContent = w->mapTo(area->widget(), QPoint(0, 0));
            QVERIFY2(inContent.x() >= 0 && inContent.x() + w->width() <= area->viewport()->width(),
                     qPrintable(w->objectName() + " sticks out sideways"));
            area->ensureWidgetVisible(w, 0, 0);
            const QRect shown = QRect(w->mapTo(area->viewport(), QPoint(0, 0)), w->size())
                                    .intersected(area->viewport()->rect());
            QVERIFY2(shown.height() >= std::min(w->height(), area->viewport()->height()),
                     qPrintable(w->objectName() + " cannot be scrolled into view"));
            ++checked;
        }
    }
    QVERIFY(checked > 20);

    // The chart gives up height first: the Manual page shows whole.
    tab->setCurrentWidget(p.child<QWidget>("Tabmanual"));
    QCoreApplication::processEvents();
    auto *manual = p.child<QScrollArea>("Tabmanualscroll");
    QVERIFY2(manual->viewport()->height() >= manual->widget()->height(),
             qPrintable(QStringLiteral("%1 of %2").arg(manual->viewport()->height()).arg(manual->widget()->height())));
    // At the full height the chart has its full size again.
    p.fp.resize(p.fp.width(), p.fp.maximumHeight());
    QTRY_COMPARE(p.child<QWidget>("Chart1")->height(), 208);
    QCOMPARE(p.child<QWidget>("outindpan")->y(), 374);
}

// With adaptive scales the statistics set the ranges on every update; the
// chart must not redraw for a range that stayed the same. Points are drawn
// with the cycle report, not at every measurement.
void TestTPsuFrontpF::adaptiveScaleRedrawsOnlyOnChange()
{
    Panel p;
    p.identify(60, 50, 3000);
    p.child<QAction>("fixedscalemn")->trigger();
    p.child<QAction>("adaptfixmn")->trigger();
    p.child<QAction>("MenuItem6")->trigger();
    TraceChart &chart = p.fp.traceChart();
    p.publish(12.5, 1.25);
    p.message(FP_MEASURED, 82);
    chart.refresh();
    QCOMPARE(chart.axis(TraceVolt)->min(), 11.0);
    QCOMPARE(chart.axis(TraceVolt)->max(), 13.0);
    const qsizetype drawn = chart.plot().pointCount(TraceVolt);

    for (double v : {12.51, 12.49, 12.52}) {
        p.publish(v, 1.25);
        p.message(FP_MEASURED, 82);
        QCoreApplication::processEvents();
    }
    QCOMPARE(chart.plot().pointCount(TraceVolt), drawn);

    // A range that does change is drawn at once.
    p.publish(14.2, 1.25);
    p.message(FP_MEASURED, 82);
    QCoreApplication::processEvents();
    QCOMPARE(chart.axis(TraceVolt)->max(), 15.0);
}

QTEST_MAIN(TestTPsuFrontpF)
#include "tst_tpsufrontpf.moc"
