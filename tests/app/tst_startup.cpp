/*
 * Drives the program's start-up body in-process and checks the windows and titles it makes, the
 * order of the start-up messages, the exit code and the number format. Each case hands runWith a
 * parameter list and two hooks: the first runs before the windows exist and can install a message
 * trace or a timer, the second gets the state and both windows just before the event loop. Results
 * are copied into locals inside the hooks and compared after the run has returned. The second hook
 * has to call quitSoon, since nothing else in these cases ends the loop.
 */
#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "app/startup.h"
#include "support/runprogram.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <clocale>
#include <cstdio>

namespace {

// One handled message as the trace reported it. The code is the trace's third argument cut to an
// int; the fourth is dropped, because no check here needs it.
struct Seen
{
    WindowHandle target;
    int msg;
    int code;
};

// Runs the program body in-process with the given parameters.
int runWith(const QStringList &params, StartupHooks hooks)
{
    const int code = RunProgramWith(params, std::move(hooks));
    // The trace lambdas hold references to the calling case's locals, so the trace is emptied
    // before those locals go out of scope; a later message would otherwise write into a dead stack
    // frame.
    SetMessageTrace({});
    return code;
}

void quitSoon()
{
    // QCoreApplication::exit does nothing while no event loop runs, so the request goes through a
    // timer. The 100 ms also leave the loop time to handle the messages queued during start-up.
    QTimer::singleShot(100, qApp, [] { QCoreApplication::exit(0); });
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void windowsAndQueuedMessagesInOrder();
    void noconnectWins();
    void titleOption();
    void helpRequestShowsBoxAndExitsWith2();
    void pointIsDecimalSeparatorUnderCommaLocale();
};

void TestStartup::windowsAndQueuedMessagesInOrder()
{
    QList<Seen> seen;
    QList<Seen> seenBeforeLoop;
    WindowHandle front = 0, comm = 0;
    QString frontTitle, commTitle, connectTo;
    bool placed = false;
    QPoint pos;
    const int code = runWith({"/f", "/a", "127.0.0.1", "/p", "1", "/c", "/l", "abc", "/u", "30"},
        {[&] { SetMessageTrace([&](WindowHandle h, int m, qintptr w, qintptr) { seen << Seen{h, m, int(w)}; }); },
         [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &cw) {
             // This copy splits the record: what it holds was handled before the loop, the rest of
             // `seen` inside it.
             seenBeforeLoop = seen;
             front = psu.FrontPanelWnd;
             comm = psu.CommWnd;
             frontTitle = fp.windowTitle();
             commTitle = cw.windowTitle();
             connectTo = fp.connectToText();
             placed = Program().PlacedByCommandLine;
             pos = fp.pos();
             quitSoon();
         }});
    QCOMPARE(code, 0);
    QVERIFY(front != 0 && comm != 0);
    // Only the low 32 bits of the handles are compared; the smaller number belongs to the window
    // made earlier.
    QVERIFY2((front & 0xffffffffu) < (comm & 0xffffffffu), "the front panel is created first");
    QCOMPARE(frontTitle, QStringLiteral("Orvane Controller"));
    QCOMPARE(commTitle, QStringLiteral("PSU Communication Tessel"));
    QCOMPARE(connectTo, QStringLiteral("Connnect to: 127.0.0.1"));
    QVERIFY(placed);
    // "abc" is no number, so the left edge comes out as 10, while the 30 given with /u becomes the
    // top edge.
    QCOMPARE(pos, QPoint(10, 30));

    // Only the start-up's own messages, in the order they were handled; the
    // session started by the connect request adds log traffic of its own.
    auto startupOnly = [&](const QList<Seen> &all) {
        QList<std::pair<WindowHandle, int>> out;
        for (const Seen &m : all) {
            // A code counts only together with its window and its message number; the same code
            // under another message is left out.
            const bool commCode = m.target == comm && m.msg == WM_COMMLINK
                                  && (m.code == CL_FAST_ON || m.code == CL_CONNECT || m.code == CL_LOGGING_OFF);
            const bool frontCode = m.target == front && m.msg == WM_FRONTPANEL && m.code == FP_STARTUP;
            if (commCode || frontCode)
                out << std::pair<WindowHandle, int>(m.target, m.code);
        }
        return out;
    };
    // The connect request is handled inside the short wait, before logging-off is posted.
    const QList<std::pair<WindowHandle, int>> beforeLoop{{comm, CL_FAST_ON}, {comm, CL_CONNECT}};
    // Two of the four start-up messages are already handled here. CL_LOGGING_OFF and FP_STARTUP
    // may show up only in the full list below, which proves that the loop delivers them.
    QCOMPARE(startupOnly(seenBeforeLoop), beforeLoop);
    const QList<std::pair<WindowHandle, int>> expected{
        {comm, CL_FAST_ON}, {comm, CL_CONNECT}, {comm, CL_LOGGING_OFF}, {front, FP_STARTUP}};
    QCOMPARE(startupOnly(seen), expected);
}

void TestStartup::noconnectWins()
{
    QList<int> commCodes;
    WindowHandle comm = 0;
    runWith({"/c", "/n", "/a", "127.0.0.1"},
            {[&] {
                 SetMessageTrace([&](WindowHandle h, int m, qintptr w, qintptr) {
                     if (m == WM_COMMLINK && h == comm)
                         commCodes << int(w);
                 });
             },
             [&](PsuState &psu, TPsuFrontpF &, Tpsucomf &) {
                 comm = psu.CommWnd;
                 quitSoon();
             }});
    QVERIFY(!commCodes.contains(CL_CONNECT));
    QVERIFY(!commCodes.contains(CL_LOGGING_OFF));
}

void TestStartup::titleOption()
{
    QString frontTitle, commTitle, appTitle, userTitle, panelCaption;
    // The text after the equals sign, its space included, becomes UserTitle and is appended to
    // each window's own title after " - ". No first hook is needed, as nothing has to be prepared
    // before the windows.
    runWith({"//title=Bench 3"}, {{}, [&](PsuState &, TPsuFrontpF &fp, Tpsucomf &cw) {
                                      frontTitle = fp.windowTitle();
                                      commTitle = cw.windowTitle();
                                      appTitle = Program().AppTitle;
                                      userTitle = Program().UserTitle;
                                      panelCaption = Program().PanelCaption;
                                      quitSoon();
                                  }});
    QCOMPARE(frontTitle, QStringLiteral("Orvane Controller - Bench 3"));
    QCOMPARE(panelCaption, frontTitle);
    QCOMPARE(commTitle, QStringLiteral("PSU Communication Tessel - Bench 3"));
    QCOMPARE(appTitle, QStringLiteral("Tessel - Bench 3"));
    QCOMPARE(userTitle, QStringLiteral("Bench 3"));
}

void TestStartup::helpRequestShowsBoxAndExitsWith2()
{
    QString boxText;
    // The count starts at -1 so that a box that was never found does not pass for a box without
    // other windows.
    int windowsBesidesBox = -1;
    bool loopReached = false;
    // The help box is modal and holds up the program body, so the timer is started beforehand and
    // fires inside the box's own event loop.
    const int code = runWith({"/?", "/c"}, {[&] {
                                                QTimer::singleShot(100, [&] {
                                                    auto *box = qobject_cast<QMessageBox *>(
                                                        QApplication::activeModalWidget());
                                                    if (!box)
                                                        return;
                                                    boxText = box->text();
                                                    windowsBesidesBox = 0;
                                                    // topLevelWidgets also lists hidden widgets and
                                                    // menus. Menus are passed over; any other window
                                                    // besides the box raises the count and fails the
                                                    // case.
                                                    for (QWidget *w : QApplication::topLevelWidgets())
                                                        if (w != box && w->isWindow() && !w->inherits("QMenu"))
                                                            ++windowsBesidesBox;
                                                    // Accepting the box ends its event loop and lets the
                                                    // run go on to its exit code.
                                                    box->accept();
                                                });
                                            },
                                            [&](PsuState &, TPsuFrontpF &, Tpsucomf &) {
                                                // Reached only if start-up goes on in spite of the
                                                // help request. quitSoon then ends the loop, so the
                                                // case fails instead of hanging.
                                                loopReached = true;
                                                quitSoon();
                                            }});
    QCOMPARE(code, 2);
    QVERIFY(!loopReached);
    QVERIFY(boxText.startsWith(QLatin1String("Commmand line commands: ")));
    QCOMPARE(windowsBesidesBox, 0);
}

void TestStartup::pointIsDecimalSeparatorUnderCommaLocale()
{
    // The setup script installs the locale; without it this test shows nothing.
    QVERIFY2(std::setlocale(LC_ALL, "de_DE.UTF-8"), "the locale de_DE.UTF-8 is not installed");
    QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
    // On Unix the Qt application object sets the C locale from the environment. The variable makes
    // it choose the comma locale again during the run, so the program itself has to restore the
    // point.
    qputenv("LC_ALL", "de_DE.UTF-8");
    char printed[32] = {};
    QString qtText;
    double parsed = 0;
    runWith({}, {{}, [&](PsuState &, TPsuFrontpF &, Tpsucomf &) {
                     // The C library and QLocale keep separate number settings, so both are tried.
                     // With the comma in force 12.5 would print as "12,500".
                     std::snprintf(printed, sizeof printed, "%.3f", 12.5);
                     qtText = QLocale().toString(12.5, 'f', 3);
                     // Under German rules the point is a group separator, and this text would not
                     // read as 1.25.
                     parsed = QLocale().toDouble(QStringLiteral("1.25"));
                     quitSoon();
                 }});
    // Both settings are undone before the comparisons, because a failing QCOMPARE leaves the
    // function at once and would pass the comma locale on to whatever runs next.
    qunsetenv("LC_ALL");
    std::setlocale(LC_ALL, "C");
    QCOMPARE(QString::fromLatin1(printed), QStringLiteral("12.500"));
    QCOMPARE(qtText, QStringLiteral("12.500"));
    QCOMPARE(parsed, 1.25);
}

int main(int argc, char *argv[])
{
    // Each case makes its own application object through the program body.
    TestStartup tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_startup.moc"
