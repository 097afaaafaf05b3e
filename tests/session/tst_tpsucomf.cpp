/*
 * Drives a Tpsucomf window through its child widgets, found by object name, and through messages
 * sent to psu.CommWnd, then checks the shared PsuState, the log and the lines a supply simulator
 * received. Tests that need a live session use Bench, which ties window, simulator and a recording
 * front panel together. The others build a bare PsuState and window, where a request stays in
 * ReqCode for the test to read. What a click or message does within its handler is compared at
 * once, while session results arrive later and are waited for with the QTRY macros.
 */
#include "session/linetransport.h"
#include "session/tpsucomf.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/commwindow.h"
#include "support/wire.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <QRegularExpression>

#include <cerrno>

namespace {

// The communication window with a simulator and a stand-in front panel that
// records what is posted to it.
struct Bench
{
    // Declaration order is load-bearing. Members are destroyed in reverse, so comm goes before the
    // PsuState it was built on, and front goes before frontCodes, which its lambda appends to.
    PsuState psu;
    psusim::SupplySimulator sim;
    QList<std::pair<int, qintptr>> frontCodes;
    // Keeps the front panel code and its value as a pair, in order of arrival, and drops messages
    // other than WM_FRONTPANEL.
    MessageWindow front{[this](int msg, qintptr w, qintptr l) {
        if (msg == WM_FRONTPANEL)
            frontCodes << std::pair<int, qintptr>(int(w), l);
    }};
    Tpsucomf comm{psu};

    Bench()
    {
        // Set before a test can click Connect, so the FP_CONNECT of the first session is recorded
        // too.
        psu.FrontPanelWnd = front.handle();
        psusim::SimOptions o;
        // Port 0 asks the system for a free port, so the number is known only once the simulator
        // has started. That is why the window is aimed at it last.
        o.port = 0;
        sim.setOptions(o);
        sim.start();
        AimAtSimulator(comm, sim.port());
    }
    // The session is ended here, in the destructor's body, while the simulator it talks to still
    // exists. Left to the members' own destruction, the order would be less plain.
    ~Bench() { comm.shutdownSession(5000); }

    // Gives null when no child of that type has the name. Most callers use the pointer straight
    // away, so renaming a widget in the window makes a test crash here instead of failing with a
    // message.
    template<typename T> T *child(const char *name) { return comm.findChild<T *>(QLatin1String(name)); }
    QString log() { return CommLog(comm); }
    // Builds a new list on each call. Positions found in one list are not to be compared with a
    // list fetched later, as the session keeps sending in between.
    QStringList received() { return LineTexts(sim.received()); }
};

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data only fills the rows
// for the slot with the same name before the suffix. Each test builds its own state and window, so
// nothing carries over from one to the next.
class TestTpsucomf : public QObject
{
    Q_OBJECT
private slots:
    void connectIdentifyDisconnectAndReconnect();
    void consoleEnterQueriesAndAnswerLands();
    void labelsShowPlainText();
    void menuItemsQueueRequests_data();
    void menuItemsQueueRequests();
    void commlinkCodes_data();
    void commlinkCodes();
    void applyOutputOnlyWhenConnected();
    void resendOnlyWhenNothingCameBetween_data();
    void resendOnlyWhenNothingCameBetween();
    void logKeepsAboutSeventyLines();
    void saveIntervalOnEnter_data();
    void saveIntervalOnEnter();
    void limitEditsFilterKeysAndRewrite();
    void adjustmentLockedAndValuesShown();
    void adjustmentCheckFieldsTakeTypedValues_data();
    void adjustmentCheckFieldsTakeTypedValues();
    void hidingKeepsSession();
    void portThatIsNotAPortUsesDefault_data();
    void portThatIsNotAPortUsesDefault();
    void noOneStaysInTheStatusBar();
    void refusedConnectSaysWhatAndWhatNext();
    void pulsesAskFirstAndAreLogged_data();
    void pulsesAskFirstAndAreLogged();
    void logWipeSaysWhatAndIsUndoneOnce_data();
    void logWipeSaysWhatAndIsUndoneOnce();
    void lowerLimitAboveUpperIsRefused_data();
    void lowerLimitAboveUpperIsRefused();
};

// Runs two sessions back to back against one simulator and checks the order on the wire as well as
// the codes the front panel got.
void TestTpsucomf::connectIdentifyDisconnectAndReconnect()
{
    Bench b;
    auto *connectb = b.child<QPushButton>("connectb");
    auto *disconnectb = b.child<QPushButton>("disconnectb");
    auto *sendb = b.child<QPushButton>("sendb");
    QVERIFY(connectb->isEnabled() && !disconnectb->isEnabled() && !sendb->isEnabled());

    QTest::mouseClick(connectb, Qt::LeftButton);
    // Compared without waiting: the buttons must change within the click itself, so that a second
    // click cannot start a second session.
    QVERIFY(!connectb->isEnabled() && disconnectb->isEnabled() && sendb->isEnabled());
    QCOMPARE(b.psu.RecvTimeoutMs.load(), 200);
    QTRY_VERIFY(b.log().contains(QLatin1String("IDN: DELTA ELEKTRONIKA")));
    QTRY_VERIFY(b.log().contains(QLatin1String("Running...")));
    QTRY_VERIFY(b.comm.findChild<QAction *>(QStringLiteral("readdatemn"))->isEnabled());

    QTest::mouseClick(disconnectb, Qt::LeftButton);
    // Nothing left to disconnect: only Connect can act.
    QVERIFY(connectb->isEnabled() && !disconnectb->isEnabled() && !sendb->isEnabled());
    // Reconnect at once: the old session must finish its end sequence first.
    QTest::mouseClick(connectb, Qt::LeftButton);
    // Two connections show that the second click took effect although the first session was still
    // ending. The wait below for the second *IDN? makes sure the whole end of the first session is
    // in the list before it is read.
    QTRY_COMPARE(b.sim.connectionCount(), 2);
    QTRY_VERIFY(b.received().count(QStringLiteral("*IDN?")) == 2);
    // Taken once, so that the positions compared below belong to the same list.
    const QStringList wire = b.received();
    const qsizetype stop = wire.indexOf(QStringLiteral("SYST:COM:WAT STOP"));
    // indexOf gives -1 for a missing line, so this requires the stop command to be there and not
    // to be the first line sent.
    QVERIFY(stop > 0);
    QVERIFY(wire.indexOf(QStringLiteral("output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?")) < stop);
    // lastIndexOf finds the identification of the second session. Were the sessions to overlap, it
    // could come before the first one's stop.
    QVERIFY(stop < wire.lastIndexOf(QStringLiteral("*IDN?")));

    // Both codes carry 2 as their value. Other codes the front panel received are filtered out
    // below, so only the order of connects and disconnects counts.
    const QList<std::pair<int, qintptr>> expected{{FP_CONNECT, 2}, {FP_DISCONNECT, 2}, {FP_CONNECT, 2}};
    QList<std::pair<int, qintptr>> connects;
    for (const auto &c : b.frontCodes)
        if (c.first == FP_CONNECT || c.first == FP_DISCONNECT)
            connects << c;
    QCOMPARE(connects, expected);
}

void TestTpsucomf::consoleEnterQueriesAndAnswerLands()
{
    Bench b;
    QTest::mouseClick(b.child<QPushButton>("connectb"), Qt::LeftButton);
    QTRY_VERIFY(b.log().contains(QLatin1String("Running...")));
    auto *combo = b.child<QComboBox>("ComboBox1");
    // The combo box may hold a text already, and typed keys would be added to it.
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("sour:volt:max?"));
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    // The session may take the request at once; what counts is the wire.
    QTRY_VERIFY(b.received().contains(QStringLiteral("sour:volt:max?")));
    QTRY_VERIFY(b.log().contains(QLatin1String("SEND> sour:volt:max?")));
    // The answer is looked for as its own text, tab included, because the line before only shows
    // that the question was logged.
    QTRY_VERIFY(b.log().contains(QLatin1String("0\t70")));
    QCOMPARE(combo->count(), 48);  // Enter sends; it does not add to the list
}

// The code column is the request after the first trigger. What a checkable item queues when
// triggered again is worked out in the test.
void TestTpsucomf::menuItemsQueueRequests_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("code");
    QTest::newRow("measure off") << "measautomn" << REQ_IDLE;
    QTest::newRow("detailed logging") << "logingmi" << REQ_DETAIL_ON;
    // The two pulse items ask first and need a session: pulsesAskFirstAndAreLogged.
    QTest::newRow("receive data") << "getdata" << REQ_READ;
}

// The labels carry the supply's address and error texts: markup in them is
// shown as it is.
void TestTpsucomf::labelsShowPlainText()
{
    PsuState psu;
    Tpsucomf comm(psu);
    const QList<QLabel *> labels = comm.findChildren<QLabel *>();
    QVERIFY(comm.findChild<QLabel *>(QStringLiteral("linkstatel")));
    for (QLabel *label : labels)
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
}

void TestTpsucomf::menuItemsQueueRequests()
{
    QFETCH(QString, action);
    QFETCH(int, code);
    PsuState psu;
    Tpsucomf comm(psu);
    auto *a = comm.findChild<QAction *>(action);
    QVERIFY(a);
    a->trigger();
    QCOMPARE(psu.ReqCode, code);
    // Switching a checkable item back queues the opposite request. For "measure off" that is
    // REQ_POLL after REQ_IDLE; for detailed logging it is the code following REQ_DETAIL_ON, so
    // those two constants must stay next to each other.
    if (a->isCheckable()) {
        a->trigger();
        const int back = code == REQ_IDLE ? REQ_POLL : code + 1;
        QCOMPARE(psu.ReqCode, back);
    }
    // Holds for every row: "measure off" has been switched on and back again by now, and the other
    // items have no business with the flag.
    QCOMPARE(psu.MeasureOff.load(), false);
}

void TestTpsucomf::commlinkCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("reqCode");
    QTest::newRow("measure") << CL_MEASURE << REQ_POLL;
    QTest::newRow("resend") << CL_RESEND << REQ_SEND_CHECKED;
    QTest::newRow("output check") << CL_OUTPUT_CHECK << REQ_OUTPUT_CHECK;
    QTest::newRow("read clock") << CL_READ_CLOCK << REQ_READ_CLOCK;
    QTest::newRow("set clock") << CL_SET_CLOCK << REQ_SET_CLOCK;
    // A code the window does not know must leave ReqCode as it was, so the expected value is the
    // -5 the test puts in beforehand.
    QTest::newRow("unknown code") << 77 << -5;
}

void TestTpsucomf::commlinkCodes()
{
    QFETCH(int, code);
    QFETCH(int, reqCode);
    PsuState psu;
    Tpsucomf comm(psu);
    // No request expected by the other rows is -5, so a handler that writes nothing cannot pass
    // for one that does.
    psu.ReqCode = -5;
    // The final 1 matters to the resend row. CL_RESEND carries the number of writes to ReqCode it
    // was based on, and the assignment above is the one write made in this test.
    SendMessage(psu.CommWnd, WM_COMMLINK, code, 1);
    QCOMPARE(psu.ReqCode, reqCode);
}

void TestTpsucomf::resendOnlyWhenNothingCameBetween_data()
{
    QTest::addColumn<bool>("otherRequest");
    QTest::newRow("nothing between: the set-points again") << false;
    QTest::newRow("output off between: nothing again") << true;
}

// The run timer repeats its set-points a moment later. The session takes
// requests at once, so a request written meanwhile (Run of the supply's
// sequencer turns the output off first) may be on the wire already.
void TestTpsucomf::resendOnlyWhenNothingCameBetween()
{
    QFETCH(bool, otherRequest);
    PsuState psu;
    Tpsucomf comm(psu);
    // Without this CL_APPLY_OUTPUT queues nothing, as applyOutputOnlyWhenConnected shows.
    psu.Connected = true;
    psu.VoltSet = 3;
    psu.AmpSet = 1;
    psu.OutputOn = true;
    SendMessage(psu.CommWnd, WM_COMMLINK, CL_APPLY_OUTPUT, 0);
    // The write count just after the request identifies it. A later write moves the count on,
    // which is how a resend can tell that something came between even when the session has already
    // taken it.
    const quint64 applied = psu.ReqCode.writes();
    // Stands in for the session by taking the request. Afterwards a pending request can only come
    // from what follows.
    QCOMPARE(psu.FetchRequest().code, REQ_SEND_CHECKED);
    if (otherRequest) {
        psu.OutputOn = false;
        // This second write makes the count differ from the one in applied. A resend that still
        // went through would repeat set-points after the output was told to go off.
        SendMessage(psu.CommWnd, WM_COMMLINK, CL_APPLY_OUTPUT, 0);
        QCOMPARE(psu.FetchRequest().text, QStringLiteral("SYST:COM:WAT SET,5000;sour:volt 3.000;sour:curr 1.000;output 0"));
    }
    // Hands back the earlier count. Equal to the current one, the set-points are queued again;
    // different, the message is ignored.
    SendMessage(psu.CommWnd, WM_COMMLINK, CL_RESEND, qintptr(applied));
    if (otherRequest) {
        // Both requests were fetched above, so nothing may be pending unless the resend wrote
        // something.
        QVERIFY(!psu.ReqCode.written());
    } else {
        QCOMPARE(psu.ReqCode, REQ_SEND_CHECKED);
        // The repeated text is built from the set-points with three decimals, 3 giving 3.000, and
        // ends in "output 1" because OutputOn is still true in this row.
        QCOMPARE(psu.ReqText, QStringLiteral("SYST:COM:WAT SET,5000;sour:volt 3.000;sour:curr 1.000;output 1"));
    }
}

void TestTpsucomf::applyOutputOnlyWhenConnected()
{
    PsuState psu;
    QList<int> front;
    MessageWindow fp([&](int, qintptr w, qintptr) { front << int(w); });
    psu.FrontPanelWnd = fp.handle();
    Tpsucomf comm(psu);
    psu.VoltSet = 12.5;
    psu.AmpSet = 0.1;
    // A known request to start from: while not connected, applying the output must leave it in
    // place.
    psu.ReqCode = REQ_POLL;
    SendMessage(psu.CommWnd, WM_COMMLINK, CL_APPLY_OUTPUT, 0);
    QCOMPARE(psu.ReqCode, REQ_POLL);
    psu.Connected = true;
    SendMessage(psu.CommWnd, WM_COMMLINK, CL_APPLY_OUTPUT, 0);
    QCOMPARE(psu.ReqCode, REQ_SEND_CHECKED);
    // The set-points 12.5 and 0.1 become 12.500 and 0.100. OutputOn was not set, hence "output 0".
    // The log must end with the same text, so the two expectations change together.
    QCOMPARE(psu.ReqText, QStringLiteral("SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 0.100;output 0"));
    QVERIFY(comm.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))
                ->toPlainText()
                .endsWith(QLatin1String("SEND> SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 0.100;output 0")));

    // Fast mode sets the poll period and the idle sleep as a pair, 10 with 1. The toggle then
    // leaves it and brings both back, to 82 with 10.
    SendMessage(psu.CommWnd, WM_COMMLINK, CL_FAST_ON, 0);
    QCOMPARE(psu.PollPeriodMs.load(), 10);
    QCOMPARE(psu.IdleSleepMs.load(), 1);
    SendMessage(psu.CommWnd, WM_COMMLINK, CL_FAST_TOGGLE, 0);
    QCOMPARE(psu.PollPeriodMs.load(), 82);
    QCOMPARE(psu.IdleSleepMs.load(), 10);

    SendMessage(psu.CommWnd, WM_COMMLINK, CL_CHECK_OK_ECHO, 0);
    // The echo reaches the front panel through the event loop, so it has to be waited for, unlike
    // the values above.
    QTRY_VERIFY(front.contains(FP_CHECK_HOLD));
}

void TestTpsucomf::logKeepsAboutSeventyLines()
{
    PsuState psu;
    Tpsucomf comm(psu);
    auto *memo = comm.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    for (int i = 1; i <= 80; ++i)
        comm.AddLogLine(QStringLiteral("line %1").arg(i));
    QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
    // Of 80 lines added, 10 to 80 remain, which makes 80 - 10 + 1 = 71. The nine oldest are
    // dropped from the top.
    QCOMPARE(lines.size(), 71);
    QVERIFY(lines.first().endsWith(QLatin1String(" line 10")));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{6}-\\d{6} line 80$")).match(lines.last()).hasMatch());

    // A pending text with a line break goes in as one entry: the time stamp stands before "first"
    // alone and "second" stays bare. The pending text must be emptied, or the next CL_LOG would
    // log it again.
    psu.LogPending = QStringLiteral("first\r\nsecond");
    SendMessage(psu.CommWnd, WM_COMMLINK, CL_LOG, 0);
    QVERIFY(psu.LogPending.isEmpty());
    lines = memo->toPlainText().split(QLatin1Char('\n'));
    QVERIFY(lines[lines.size() - 2].endsWith(QLatin1String(" first")));
    QCOMPARE(lines.last(), QStringLiteral("second"));
}

void TestTpsucomf::saveIntervalOnEnter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("shown");
    // 2 hours and 25 minutes are 2 * 3600 + 25 * 60 = 8700 seconds. The field is rewritten with a
    // space between the parts, so the text shown differs from the text typed.
    QTest::newRow("duration") << "2h25m" << 8700 << "2h 25m";
    QTest::newRow("bare seconds") << "90" << 90 << "1m 30s";
    // A minus at any place switches saving off, stored as -1. Text that cannot be read is stored
    // as -3 instead and shows as 0s, so the two cases stay apart.
    QTest::newRow("minus anywhere") << "5-m" << -1 << "Disabled";
    QTest::newRow("malformed") << "h" << -3 << "0s";
}

void TestTpsucomf::saveIntervalOnEnter()
{
    QFETCH(QString, typed);
    QFETCH(int, seconds);
    QFETCH(QString, shown);
    PsuState psu;
    // No row expects 1, so the check before Enter and the one after it cannot both pass by
    // accident.
    psu.SaveMeasEvery = 1;
    Tpsucomf comm(psu);
    comm.show();
    comm.findChild<QWidget *>(QStringLiteral("Adjustment"))->setEnabled(true);  // as when shown with Shift held
    auto *edit = comm.findChild<QLineEdit *>(QStringLiteral("saveveryed"));
    edit->clear();
    QTest::keyClicks(edit, typed);
    QCOMPARE(psu.SaveMeasEvery, 1);  // nothing taken before Enter
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(psu.SaveMeasEvery, seconds);
    QCOMPARE(edit->text(), shown);
}

void TestTpsucomf::limitEditsFilterKeysAndRewrite()
{
    PsuState psu;
    psu.ResMAX = 10; // a lower limit above it would be refused
    Tpsucomf comm(psu);
    comm.show();
    comm.activateWindow();
    // Key focus moves between the fields only in an active window. Without this wait, leaving a
    // field might not be noticed.
    QVERIFY(QTest::qWaitForWindowActive(&comm));
    auto *rmin = comm.findChild<QLineEdit *>(QStringLiteral("oc_rmine"));
    auto *rmax = comm.findChild<QLineEdit *>(QStringLiteral("oc_rmaxe"));
    comm.findChild<QWidget *>(QStringLiteral("Adjustment"))->setEnabled(true);
    // The limit fields are on the second page, and a widget on a hidden page does not get the
    // focus.
    comm.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
    rmin->setFocus();
    rmin->clear();
    // The comma turns into a point, and the letter and the space are refused, so 1.5 remains while
    // typing. The second decimal is added only when the field is left.
    QTest::keyClicks(rmin, QStringLiteral("1,5a "));
    QCOMPARE(rmin->text(), QStringLiteral("1.5"));
    rmax->setFocus();  // leaving the field takes the value over
    QTRY_COMPARE(rmin->text(), QStringLiteral("1.50"));
    QCOMPARE(psu.ResMIN.load(), 1.5);

    rmin->setFocus();
    // setText goes round the key filter, so a text that is no number can be tried. It counts as 0
    // and is written back as 0.00.
    rmin->setText(QStringLiteral("--"));
    rmax->setFocus();
    QTRY_COMPARE(rmin->text(), QStringLiteral("0.00"));
    QCOMPARE(psu.ResMIN.load(), 0.0);
}

// Values are put into the state before the window is built, and its fields must show them: -1 as
// "Disabled", numbers with two decimals, the delay as a whole number. The page is locked because
// the window is shown without Shift held.
void TestTpsucomf::adjustmentLockedAndValuesShown()
{
    PsuState psu;
    psu.SaveMeasEvery = -1;
    psu.MeasDelay = 250;
    psu.SetVolt = 5;
    psu.CheckPOW = true;
    psu.AmpMAX = 2.5;
    Tpsucomf comm(psu);
    comm.show();
    QVERIFY(!comm.findChild<QWidget *>(QStringLiteral("Adjustment"))->isEnabled());
    QCOMPARE(comm.findChild<QLineEdit *>(QStringLiteral("saveveryed"))->text(), QStringLiteral("Disabled"));
    QCOMPARE(comm.findChild<QLineEdit *>(QStringLiteral("checkdelayLE"))->text(), QStringLiteral("250"));
    QCOMPARE(comm.findChild<QLineEdit *>(QStringLiteral("CheckVoltLE"))->text(), QStringLiteral("5.00"));
    QCOMPARE(comm.findChild<QLineEdit *>(QStringLiteral("oc_amaxe"))->text(), QStringLiteral("2.50"));
    QVERIFY(comm.findChild<QCheckBox *>(QStringLiteral("oc_powcb"))->isChecked());
    QVERIFY(!comm.findChild<QCheckBox *>(QStringLiteral("oc_rescb"))->isChecked());
}

void TestTpsucomf::adjustmentCheckFieldsTakeTypedValues_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("stored");
    // The supply's maximum is 15 V and 10 A.
    QTest::newRow("voltage") << "CheckVoltLE" << "12,5" << "12.50" << 12.5;
    // Values outside the range are moved to its nearest end instead of being refused: 99.999 V
    // becomes the maximum of 15, -3 becomes 0. The delay is held between 10 and 5000 in the same
    // way.
    QTest::newRow("voltage above the supply") << "CheckVoltLE" << "99.999" << "15.00" << 15.0;
    QTest::newRow("voltage negative") << "CheckVoltLE" << "-3" << "0.00" << 0.0;
    QTest::newRow("current") << "CheckAmpLE" << "0.75" << "0.75" << 0.75;
    QTest::newRow("current not a number") << "CheckAmpLE" << "e" << "0.00" << 0.0;
    QTest::newRow("delay") << "checkdelayLE" << "250" << "250" << 250.0;
    QTest::newRow("delay too long") << "checkdelayLE" << "99999" << "5000" << 5000.0;
    QTest::newRow("delay too short") << "checkdelayLE" << "0" << "10" << 10.0;
}

// What is typed is taken within its bounds when the field is left, so the
// next check and the next save use it.
void TestTpsucomf::adjustmentCheckFieldsTakeTypedValues()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(double, stored);
    PsuState psu;
    psu.MaxVolt = 15;
    psu.MaxAmp = 10;
    // The starting values 1.9, 2 and 100 appear in no row as the result, so a field that was never
    // taken over is noticed.
    psu.SetVolt = 1.9;
    psu.SetAMP = 2;
    psu.MeasDelay = 100;
    Tpsucomf comm(psu);
    comm.show();
    comm.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&comm));
    comm.findChild<QWidget *>(QStringLiteral("Adjustment"))->setEnabled(true);
    comm.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
    auto *edit = comm.findChild<QLineEdit *>(field);
    QVERIFY(!edit->isReadOnly());
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, typed);
    // Moving the focus to another field is what makes the edited one take its text.
    comm.findChild<QLineEdit *>(QStringLiteral("oc_rmine"))->setFocus();
    QTRY_COMPARE(edit->text(), shown);
    // The row names the field, which decides the stored value to look at. The delay is a whole
    // number and is converted so that one column serves the three.
    const double value = field == QLatin1String("CheckVoltLE")  ? psu.SetVolt.load()
                         : field == QLatin1String("CheckAmpLE") ? psu.SetAMP.load()
                                                                 : double(psu.MeasDelay.load());
    QCOMPARE(value, stored);
    // Enter takes it as well.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("1"));
    QTest::keyClick(edit, Qt::Key_Return);
    // A lone 1 never stays as typed once it is taken: voltage and current gain their decimals,
    // 1.00, and the delay is raised to its minimum of 10. A changed text therefore proves that
    // Enter took it.
    QTRY_VERIFY(edit->text() != QStringLiteral("1"));
}

void TestTpsucomf::hidingKeepsSession()
{
    Bench b;
    b.comm.show();
    QTest::mouseClick(b.child<QPushButton>("connectb"), Qt::LeftButton);
    QTRY_VERIFY(b.log().contains(QLatin1String("Running...")));
    // Closing only hides the window. The session has to go on polling, which is seen from more
    // than three further lines reaching the simulator.
    b.comm.close();
    QVERIFY(!b.comm.isVisible());
    const qsizetype before = b.sim.received().size();
    QTRY_VERIFY(b.sim.received().size() > before + 3);
    QVERIFY(b.comm.sessionRunning());
}

void TestTpsucomf::portThatIsNotAPortUsesDefault_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("not a number") << "abc";
    // The sum is 106377. Cut down to 16 bits it would be 40841, a valid port, so this row fails if
    // the number is narrowed before its range is checked.
    QTest::newRow("above 65535") << QString::number(65536 + 40841);
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-1";
}

void TestTpsucomf::portThatIsNotAPortUsesDefault()
{
    QFETCH(QString, port);
    // The default port is held here, bound but not listening, so the session
    // cannot reach a supply (or a demo) there: its connect is refused.
    QTcpSocket holder;
    // Another program may own the port, which says nothing about the window, so the test is
    // skipped then.
    if (!holder.bind(QHostAddress::LocalHost, 8462))
        QSKIP("port 8462 is in use here");
    PsuState psu;
    Tpsucomf comm(psu);
    comm.setHostText(QStringLiteral("127.0.0.1"));
    comm.setPortText(port);
    QTest::mouseClick(comm.findChild<QPushButton *>(QStringLiteral("connectb")), Qt::LeftButton);
    // The port is decided within the click. The log line repeats the text exactly as typed, which
    // is why the row's string goes into the expected message.
    QCOMPARE(psu.PsuPort.load(), 8462);
    const auto *memo = comm.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    QVERIFY2(memo->toPlainText().contains(QStringLiteral("Port %1 is not a port number, using 8462").arg(port)),
             qPrintable(memo->toPlainText()));
    QTRY_VERIFY(comm.findChild<QPushButton *>(QStringLiteral("connectb"))->isEnabled());
    QTRY_VERIFY(memo->toPlainText().contains(QStringLiteral("Connection error: %1 (%2)").arg(LineTransport::ErrorText(ECONNREFUSED)).arg(ECONNREFUSED)));
    QVERIFY(comm.shutdownSession(5000));
}

// "No one" is a permanent text: a menu's hint passing over it (a temporary
// message) leaves it standing.
void TestTpsucomf::noOneStaysInTheStatusBar()
{
    Bench b;
    b.comm.show();
    QStatusBar *bar = b.comm.statusBar();
    // Looks at visibility as well as text: a status bar hides its ordinary widgets while a
    // temporary message is shown, and the label would still be found among its children.
    auto visibleNoOne = [bar] {
        for (QLabel *l : bar->findChildren<QLabel *>())
            if (l->text() == QLatin1String("No one") && l->isVisible())
                return true;
        return false;
    };
    QTRY_VERIFY(visibleNoOne());
    bar->showMessage(QStringLiteral(" a menu item's hint "));
    QVERIFY(visibleNoOne());
    bar->clearMessage();
    QVERIFY(visibleNoOne());
}


// A refused connect is told in words with the code beside them, followed by
// what to do next; afterwards only Connect can act.
void TestTpsucomf::refusedConnectSaysWhatAndWhatNext()
{
    // The holder must live until the connect has failed. Once it is gone, the port is free for
    // another program to listen on.
    QTcpSocket holder; // bound, not listening: the connect is refused
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
    PsuState psu;
    Tpsucomf comm(psu);
    comm.setHostText(QStringLiteral("127.0.0.1"));
    comm.setPortText(QString::number(holder.localPort()));
    auto *connectb = comm.findChild<QPushButton *>(QStringLiteral("connectb"));
    auto *disconnectb = comm.findChild<QPushButton *>(QStringLiteral("disconnectb"));
    QVERIFY(connectb->isEnabled() && !disconnectb->isEnabled());
    QTest::mouseClick(connectb, Qt::LeftButton);
    const auto *memo = comm.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    const QString refused = QStringLiteral("Connection error: %1 (%2)").arg(LineTransport::ErrorText(ECONNREFUSED)).arg(ECONNREFUSED);
    QTRY_VERIFY2(memo->toPlainText().contains(refused), qPrintable(memo->toPlainText()));
    // The error is logged by the session, and Connect comes back only when that session is over,
    // so it is waited for separately.
    QTRY_VERIFY(connectb->isEnabled());
    QVERIFY(!disconnectb->isEnabled());
    const QString text = memo->toPlainText();
    QVERIFY2(text.contains(QStringLiteral("then press Connect again")), qPrintable(text));
    // No error is a bare number.
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("error: ?-?\\d+\\s*$"), QRegularExpression::MultilineOption)),
             qPrintable(text));
    QVERIFY(comm.shutdownSession(5000));
}

void TestTpsucomf::pulsesAskFirstAndAreLogged_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("asked");   // the question names what happens to the output
    QTest::addColumn<QString>("started"); // log line once started
    QTest::addColumn<QString>("stopped"); // log line once it is over
    QTest::newRow("generate pulses") << "MenuItem3" << "26 times" << "Generate pulses: started"
                                     << "Generate pulses: ended, the output is off";
    QTest::newRow("pulsating") << "pulsingmi" << "every 600 ms" << "½ Pulsating started" << "½ Pulsating stopped";
}

// Both switch the output by themselves: without a session they are disabled,
// with one they ask first; a "No" sends nothing, a "Yes" is logged both ways.
void TestTpsucomf::pulsesAskFirstAndAreLogged()
{
    QFETCH(QString, item);
    QFETCH(QString, asked);
    QFETCH(QString, started);
    QFETCH(QString, stopped);
    Bench b;
    auto *action = b.comm.findChild<QAction *>(item);
    QVERIFY(action);
    QVERIFY(!action->isEnabled());
    QTest::mouseClick(b.child<QPushButton>("connectb"), Qt::LeftButton);
    QTRY_VERIFY(b.log().contains(QLatin1String("Running...")));
    QTRY_VERIFY(action->isEnabled());

    // Counts the lines that switch the output for a pulse. The blank after "outp" matters: the
    // set-point and closing lines say "output 0" and are not counted.
    auto outputSwitches = [&b] {
        qsizetype n = 0;
        for (const QString &line : b.received())
            n += line.contains(QLatin1String("outp ")) ? 1 : 0;
        return n;
    };
    // "No" comes first, while no pulse has been sent yet, so the count can be held against zero.
    for (bool yes : {false, true}) {
        QString question;
        // trigger() does not return until the question is answered, so the answer is queued
        // beforehand and runs inside the message box's own event loop. Placed after trigger(), it
        // would never be reached.
        QTimer::singleShot(0, &b.comm, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            question = box->text();
            box->done(yes ? QMessageBox::Yes : QMessageBox::No);
        });
        action->trigger();
        QVERIFY2(question.contains(QLatin1String("output")) && question.contains(asked), qPrintable(question));
        if (!yes) {
            const qsizetype polls = b.received().size();
            QTRY_VERIFY(b.received().size() > polls + 20); // well beyond two 600 ms phases
            QCOMPARE(outputSwitches(), 0);
            QVERIFY(!action->isChecked());
            QVERIFY(!b.log().contains(started));
        }
    }
    // More than one switch is needed to show pulses and not just a single change of the output.
    QTRY_VERIFY(outputSwitches() > 1);
    QVERIFY(b.log().contains(started));
    if (action->isCheckable()) {
        QVERIFY(action->isChecked());
        // Stopping asks nothing. No answer is queued here, so a question at this point would leave
        // the test hanging.
        action->trigger();
        QVERIFY(!action->isChecked());
    }
    // The pulsating item was stopped just above. The other item is not checkable and runs to its
    // end by itself, so its closing line may take longer.
    QTRY_VERIFY2(b.log().contains(stopped), qPrintable(b.log()));

    QTest::mouseClick(b.child<QPushButton>("disconnectb"), Qt::LeftButton);
    QVERIFY(!action->isEnabled());
}

void TestTpsucomf::logWipeSaysWhatAndIsUndoneOnce_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("double-click") << false;
    QTest::newRow("menu item") << true;
}

// The wipe tells what it took and gives it back once, with the lines that
// came meanwhile after it.
void TestTpsucomf::logWipeSaysWhatAndIsUndoneOnce()
{
    QFETCH(bool, byMenu);
    PsuState psu;
    Tpsucomf comm(psu);
    comm.show();
    auto *memo = comm.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    auto *undo = comm.findChild<QAction *>(QStringLiteral("undoclearlogmn"));
    QVERIFY(undo);
    QVERIFY(!undo->isEnabled());
    for (int i = 1; i <= 5; ++i)
        comm.AddLogLine(QStringLiteral("before %1").arg(i));
    // Both ways must end in the same wipe with the same message. The double-click goes to the
    // viewport, since that is the widget of a text field that receives the mouse.
    if (byMenu)
        comm.findChild<QAction *>(QStringLiteral("clearlogmn"))->trigger();
    else
        QTest::mouseDClick(memo->viewport(), Qt::LeftButton);
    QVERIFY(memo->toPlainText().isEmpty());
    QVERIFY2(comm.statusBar()->currentMessage().contains(QLatin1String("Log cleared (5 lines)")),
             qPrintable(comm.statusBar()->currentMessage()));
    QVERIFY(undo->isEnabled());
    comm.AddLogLine(QStringLiteral("after"));
    undo->trigger();
    const QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
    // Five restored lines and the one added after the wipe make 6. The restored ones come first,
    // so the log stays in order of time.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines.first().endsWith(QLatin1String("before 1")));
    QVERIFY(lines.last().endsWith(QLatin1String("after")));
    // One wipe can be undone once; enabled any longer, the action could put the same lines in
    // twice.
    QVERIFY(!undo->isEnabled());
    QCOMPARE(comm.statusBar()->currentMessage(), QStringLiteral("Log restored"));
}

void TestTpsucomf::lowerLimitAboveUpperIsRefused_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");   // the field afterwards
    QTest::addColumn<QString>("message"); // in the status bar; empty: taken
    // 12 is above the upper limit of 11, so the old 9 stays and is shown again as 9.00. The
    // message names both limits with the unit, the typed one included.
    QTest::newRow("min above max") << "oc_rmine" << "12" << "9.00"
                                   << "Not taken: the lower limit 12.00 Ω is above the upper limit 11.00 Ω";
    QTest::newRow("max below min") << "oc_amaxe" << "0.4" << "0.55"
                                   << "Not taken: the lower limit 0.45 A is above the upper limit 0.40 A";
    // Equal limits are allowed: 5.1 against 5.1 is taken, and the status bar stays empty.
    QTest::newRow("min equal max is taken") << "oc_vmine" << "5.1" << "5.10" << "";
    QTest::newRow("max above min is taken") << "oc_pmaxe" << "4" << "4.00" << "";
}

// A lower limit above its upper one would fail every check: it is refused
// with a message and the field shows the limit kept. The hint says how the
// page is opened, and every limit row has its unit.
void TestTpsucomf::lowerLimitAboveUpperIsRefused()
{
    // The columns "shown" and "message" are not fetched here, because QTEST looks them up by name
    // when it compares.
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    PsuState psu;
    psu.ResMIN = 9;
    psu.ResMAX = 11;
    psu.PowMIN = 2;
    psu.PowMAX = 3;
    psu.VoltMIN = 4.9;
    psu.VoltMAX = 5.1;
    psu.AmpMIN = 0.45;
    psu.AmpMAX = 0.55;
    Tpsucomf comm(psu);
    comm.show();
    auto *hint = comm.findChild<QLabel *>(QStringLiteral("adjlockhint"));
    QVERIFY(hint && !hint->isHidden());
    QVERIFY(hint->text().contains(QLatin1String("Hold Shift")));
    QStringList units;
    for (QLabel *l : comm.findChild<QWidget *>(QStringLiteral("ocgb"))->findChildren<QLabel *>())
        units << l->text();
    // The unit signs are UTF-8 in the source and Ω takes more than one byte, so they are converted
    // explicitly before comparing.
    for (const char *u : {"Ω", "W", "V", "A"})
        QVERIFY2(units.contains(QString::fromUtf8(u)), qPrintable(units.join(u',')));

    auto *field = comm.findChild<QLineEdit *>(edit);
    field->setText(typed);
    // The event is sent straight to the field, so this test needs neither an active window nor the
    // page in front.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(field, &out);
    QTEST(field->text(), "shown");
    QTEST(comm.statusBar()->currentMessage(), "message");
    const double limits[] = {psu.ResMIN, psu.ResMAX, psu.PowMIN, psu.PowMAX,
                             psu.VoltMIN, psu.VoltMAX, psu.AmpMIN, psu.AmpMAX};
    // The array holds lower and upper limits in turn, so steps of two visit the four pairs.
    // Whether the value was taken or refused, no pair may end up crossed.
    for (int i = 0; i < 7; i += 2)
        QVERIFY(limits[i] <= limits[i + 1]);
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(TestTpsucomf)
#include "tst_tpsucomf.moc"
