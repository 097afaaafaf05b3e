// The program by keys alone: every action of the front panel, the
// communication window and the discovery window reachable from the
// keyboard, set-point fields that show what the supply was given, no key
// that means two things in one window. Against the simulator, judged by
// what reaches the wire.
#include "discovery/tdiscoveryf.h"
#include "frontpanel/tpsufrontpf.h"
#include "frontpanel/tracechart.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/panelbench.h"
#include "support/wire.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

// The front panel with the real communication window, trying no lost link
// again.
struct Bench : PanelBench
{
    Bench()
    {
        // The discovery rows end the session and then press the same key again as Connect, so the
        // link has to stay down once it is closed.
        comm.setReconnectChecked(false);
        activate(&fp);
    }

    // Hides the base's connect, so the first connection and any later one made by ensureConnected
    // use the same simulator options.
    bool connect() { return PanelBench::connect(WithoutNoise()); }

    // Turns the window name of a test row into the window. Any name but the first two means the
    // discovery window, which is opened through its menu action the first time and found as a
    // child of the front panel from then on. The result is null if the action made no such window.
    QWidget *window(const QString &name)
    {
        if (name == QLatin1String("front panel"))
            return &fp;
        if (name == QLatin1String("communication"))
            return &comm;
        auto *discovery = fp.findChild<TDiscoveryF *>();
        if (!discovery) {
            fp.findChild<QAction *>(QStringLiteral("discMN"))->trigger();
            discovery = fp.findChild<TDiscoveryF *>();
        }
        return discovery;
    }

    // A row before may have ended the session.
    bool ensureConnected() { return (psu.Connected && fp.linkState() == 1) || connect(); }
};

// Presses keys the way a keyboard sends them, to the window's focused
// control: "alt+v 1 2 . 5 Return", "ctrl+shift+tab", "F5".
void press(QWidget *window, const QString &keys)
{
    // Empty keys press nothing: such a row only looks at the state the row before left.
    for (const QString &token : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QKeySequence seq = QKeySequence::fromString(token);
        // A token that names no key is a mistake in the table, so it ends the whole run instead of
        // being skipped.
        if (seq.isEmpty())
            qFatal("no key %s", qPrintable(token));
        Qt::Key key = seq[0].key();
        const Qt::KeyboardModifiers mods = seq[0].keyboardModifiers();
        // Shift+Tab arrives as Backtab.
        if (key == Qt::Key_Tab && (mods & Qt::ShiftModifier))
            key = Qt::Key_Backtab;
        // The focus is read again for every token, because a key may move it. In "alt+v 1 2" the
        // first key goes to whatever has the focus, and the digits go to the voltage field it
        // selected.
        QWidget *focus = QApplication::focusWidget();
        // A focused control of another window is passed over; the key then goes to the window
        // under test itself.
        QWidget *target = focus && focus->window() == window ? focus : window;
        QTest::keyClick(target, key, mods);
        // Lets queued effects of this key happen before the next token picks its target.
        QCoreApplication::processEvents();
    }
}

// One key of a window as a person reads it.
QString keyText(const QKeySequence &k)
{
    // The portable form is spelled the same on every platform and does not depend on the language,
    // so it can serve as the key of a map.
    return k.toString(QKeySequence::PortableText);
}

// The page of a tab widget a widget lies on, or none.
QWidget *pageOf(QWidget *w, QWidget *window)
{
    // Climbs from the parent until it meets a direct child of the stack inside a QTabWidget. The
    // stack is known by the object name Qt gives it. With nested tab widgets the innermost page is
    // found, and a page itself does not count as lying on its own tab widget.
    for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (auto *stack = p->parentWidget(); stack && qobject_cast<QTabWidget *>(stack->parentWidget())
                                             && stack->objectName() == QLatin1String("qt_tabwidget_stackedwidget"))
            return p;
    }
    return nullptr;
}

// Hidden on purpose (a log shown only on request, a menu not open), not
// merely on a page that is not the current one.
bool explicitlyHidden(QWidget *w, QWidget *window)
{
    // Looks at the hidden flag of the widget and of each parent below the window. A stacked widget
    // hides the pages that are not current, so that flag is ignored on a page; otherwise only the
    // keys of the current page would be collected.
    for (; w && w != window; w = w->parentWidget()) {
        const bool page = w->parentWidget() && w->parentWidget()->objectName() == QLatin1String("qt_tabwidget_stackedwidget");
        if (w->isHidden() && !page)
            return true;
    }
    return false;
}

// Every key that does something in a window, grouped by where it works:
// "" for the whole window, else the page of a tab widget it lies on.
QMultiMap<QWidget *, QPair<QString, QString>> windowKeys(QWidget *window)
{
    // A multimap keeps two owners of the same key in the same scope side by side, which is just
    // what the duplicate check looks for.
    QMultiMap<QWidget *, QPair<QString, QString>> keys;
    auto add = [&](QWidget *scope, const QKeySequence &k, const QString &owner) {
        if (!k.isEmpty())
            keys.insert(scope, {keyText(k), owner});
    };
    // Another window may be a child of this one (the discovery window of the
    // front panel); its keys are its own.
    for (QAction *a : window->findChildren<QAction *>()) {
        auto *owner = qobject_cast<QWidget *>(a->parent());
        // Actions whose parent is no widget are kept, since nothing ties them to another window.
        if (!a->isVisible() || a->isSeparator() || (owner && owner->window() != window))
            continue;
        for (const QKeySequence &k : a->shortcuts())
            add(nullptr, k, a->objectName());
    }
    // Only a direct child is taken, so the menu bar of a window nested inside this one is not
    // mistaken for its own.
    if (auto *bar = window->findChild<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly)) {
        for (QAction *a : bar->actions()) {
            if (a->isVisible())
                add(nullptr, QKeySequence::mnemonic(a->text()), QStringLiteral("menu bar ") + a->text());
        }
    }
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w->window() != window || explicitlyHidden(w, window))
            continue;
        // Null here means outside any tab page, which is the same scope as the shortcuts of the
        // whole window.
        QWidget *scope = pageOf(w, window);
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            add(scope, b->shortcut(), b->objectName());
        else if (auto *l = qobject_cast<QLabel *>(w); l && l->buddy())
            add(scope, QKeySequence::mnemonic(l->text()), l->objectName());
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            add(scope, QKeySequence::mnemonic(g->title()), g->objectName());
        else if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            // Tab captions belong to the scope that holds the tab widget and not to their pages:
            // they work whichever page is shown. A hidden tab has no working key and is left out.
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->isTabVisible(i))
                    add(scope, QKeySequence::mnemonic(tabs->tabText(i)), QStringLiteral("tab ") + tabs->tabText(i));
            }
        }
    }
    return keys;
}

} // namespace

// Runs the panel, communication and discovery windows by key presses against one simulated supply.
// All tests share one Bench, so connection, page, focus and open windows carry over from one test
// to the next. A test that needs a live session therefore calls ensureConnected, since the last
// rows of everyActionReachableByKeys end it, and the others set the page and the focus they start
// from.
class TestKeyboard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyActionReachableByKeys_data();
    void everyActionReachableByKeys();
    void setpointFieldShowsTheTruth_data();
    void setpointFieldShowsTheTruth();
    void hiddenPageUnreachable();
    void tabLeavesAdjustmentFields_data();
    void tabLeavesAdjustmentFields();
    void tabLeavesTables_data();
    void tabLeavesTables();
    void noDuplicateAccelerators_data();
    void noDuplicateAccelerators();

private:
    std::unique_ptr<Bench> b;
};

// When the connection fails here, Qt Test runs none of the tests, so they need not check that the
// bench exists.
void TestKeyboard::initTestCase()
{
    LogAlertBoxes();
    b = std::make_unique<Bench>();
    QVERIFY(b->connect());
}

void TestKeyboard::cleanupTestCase()
{
    b.reset();
}

// Rows run in order on one session; each starts where the one before ended.
// Effects: "wire:<text>" a line sent, "page:<name>" the current page,
// "focus:<name>", "frozen:<0|1>", "trace:<n>:<0|1>", "clipboard:<text>",
// "status:<text>" the window's status line, "visible:<name>" (or
// "hidden:"), "rowadded:" a step added to the U/I curve, "link:<1|2>".
void TestKeyboard::everyActionReachableByKeys_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("effect");
    auto row = [](const char *name, const char *window, const char *keys, const char *effect) {
        QTest::newRow(name) << QString::fromUtf8(window) << QString::fromUtf8(keys) << QString::fromUtf8(effect);
    };
    const char *fp = "front panel";
    // Leaves the Manual page first, so that the next row shows the output key working from another
    // page.
    row("Statistic page", fp, "ctrl+2", "page:Tabstatistic");
    row("output on from the Statistic page", fp, "alt+u", "wire:output 1");
    row("output off by the menu bar item", fp, "alt+o", "wire:output 0");
    row("Info page", fp, "ctrl+3", "page:infisheet");
    row("copy the information", fp, "ctrl+shift+c", "clipboard:Max. Voltage:");
    row("copy says so", fp, "ctrl+shift+c", "status: Information copied to the clipboard");
    row("U/I curve page", fp, "ctrl+4", "page:tabcurve");
    // The same Alt+A means the address field in the communication window further down; a key has
    // to be unique only within its window.
    row("Alt+A on the U/I page is the current", fp, "alt+a 2 . 5 Return", "wire:sour:curr 2.500");
    row("Append on the U/I page", fp, "alt+e", "rowadded:");
    row("Manual page by number", fp, "ctrl+1", "page:Tabmanual");
    // Manual is the first page, so going back wraps to the U/I curve and passes over the hidden
    // page on the way.
    row("previous page skips the hidden one", fp, "ctrl+shift+tab", "page:tabcurve");
    row("next page wraps to the first", fp, "ctrl+tab", "page:Tabmanual");
    // Ctrl+2 moves away first; on the Manual page Alt+M would change nothing and prove nothing.
    row("Manual page by Alt+M", fp, "ctrl+2 alt+m", "page:Tabmanual");
    row("voltage typed", fp, "alt+v 1 2 . 5 Return", "wire:sour:volt 12.500");
    row("Tab to the voltage bar", fp, "alt+v Tab", "focus:voltsb");
    row("the focused bar is framed", fp, "", "visible:voltsbfocus");
    // The bar moves in steps of 0.1 V from the 12.5 typed above: Right gives 12.6, Left goes back
    // to 12.5 and Up gives 12.6 again.
    row("Right raises", fp, "Right", "wire:sour:volt 12.600");
    row("Left lowers", fp, "Left", "wire:sour:volt 12.500");
    row("Up raises", fp, "Up", "wire:sour:volt 12.600");
    row("Tab to the current field", fp, "Tab", "focus:amped");
    row("the frame goes with the focus", fp, "", "hidden:voltsbfocus");
    row("freeze the chart", fp, "ctrl+f", "frozen:1");
    row("unfreeze the chart", fp, "ctrl+f", "frozen:0");
    // F5 to F8 switch the traces 0 to 3. Voltage and resistance are switched back on by later
    // rows, while current and power stay off.
    row("voltage trace off", fp, "F5", "trace:0:0");
    row("voltage trace on", fp, "F5", "trace:0:1");
    row("current trace off", fp, "F6", "trace:1:0");
    row("power trace off", fp, "F7", "trace:2:0");
    row("resistance trace off", fp, "F8", "trace:3:0");
    row("trace toggle says so", fp, "F8", "status: Resistance trace shown");
    row("measurements to the file", fp, "ctrl+shift+w", "status: Writing data to measurement file");
    const char *comm = "communication";
    row("address field", comm, "alt+a", "focus:hoste");
    row("Send", comm, "alt+s", "wire:*idn?");
    const char *disc = "discovery";
    // The key closes the link, so the row after it finds the same button acting as Connect. These
    // two stand last because the rows above need the session.
    row("discovery: Disconnect while connected", disc, "alt+c", "link:2");
    row("discovery: Connect asks for a row first", disc, "alt+c",
        "status: Select a supply found by the last search first");
}

void TestKeyboard::everyActionReachableByKeys()
{
    QFETCH(QString, window);
    QFETCH(QString, keys);
    QFETCH(QString, effect);
    QWidget *w = b->window(window);
    QVERIFY(w);
    QVERIFY(Bench::activate(w));
    // Taken before the keys, so a line of the same text sent by an earlier row cannot satisfy the
    // wait.
    const int from = b->lineCount();
    auto *curve = b->child<QTableWidget>(QStringLiteral("vacurvesg"));
    const int rowsBefore = curve->rowCount();
    press(w, keys);
    // Only the first colon separates the parts: "wire:sour:curr 2.500" gives "wire" and "sour:curr
    // 2.500". The blank after "status:" stays in the text and is compared, because the messages
    // themselves begin with one.
    const QString kind = effect.section(QLatin1Char(':'), 0, 0);
    const QString what = effect.section(QLatin1Char(':'), 1);
    auto *tabs = b->child<QTabWidget>(QStringLiteral("tabInfo"));
    if (kind == QLatin1String("wire")) {
        QVERIFY2(b->waitForLine(what, 5000, from), qPrintable(what));
    } else if (kind == QLatin1String("page")) {
        QCOMPARE(tabs->currentWidget()->objectName(), what);
    } else if (kind == QLatin1String("focus")) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        // An editable combo box's focus is its line edit.
        QVERIFY2(focus->objectName() == what || (focus->parentWidget() && focus->parentWidget()->objectName() == what),
                 qPrintable(focus->objectName()));
    } else if (kind == QLatin1String("frozen")) {
        // The chart data and the label that tells the operator have to agree.
        QCOMPARE(b->fp.chartTraces().GraphFrozen, what == QLatin1String("1"));
        QCOMPARE(b->child<QLabel>(QStringLiteral("freezel"))->isVisible(), what == QLatin1String("1"));
    } else if (kind == QLatin1String("trace")) {
        QCOMPARE(b->fp.traceChart().traceVisible(what.section(QLatin1Char(':'), 0, 0).toInt()),
                 what.section(QLatin1Char(':'), 1) == QLatin1String("1"));
    } else if (kind == QLatin1String("clipboard")) {
        QVERIFY2(QGuiApplication::clipboard()->text().contains(what), qPrintable(QGuiApplication::clipboard()->text()));
    } else if (kind == QLatin1String("status")) {
        QStatusBar *bar = w->findChild<QStatusBar *>();
        QVERIFY(bar);
        // A button's key clicks it after a short animation.
        QTRY_VERIFY2(bar->currentMessage().startsWith(what), qPrintable(bar->currentMessage()));
    } else if (kind == QLatin1String("visible") || kind == QLatin1String("hidden")) {
        // One comparison serves both kinds: "visible" expects true and "hidden" expects false.
        QCOMPARE(b->child<QWidget>(what)->isVisible(), kind == QLatin1String("visible"));
    } else if (kind == QLatin1String("rowadded")) {
        // The count is compared with the one taken before the keys, so rows already in the curve
        // do not matter.
        QTRY_COMPARE(curve->rowCount(), rowsBefore + 1);
    } else if (kind == QLatin1String("link")) {
        QTRY_COMPARE_WITH_TIMEOUT(b->fp.linkState(), what.toInt(), 10000);
        // The discovery window's button follows within a timer tick.
        if (auto *connect = w->findChild<QAbstractButton *>(QStringLiteral("connectb")); connect && w != &b->comm)
            QTRY_COMPARE(connect->text(), what == QLatin1String("1") ? QStringLiteral("Dis&connect")
                                                                      : QStringLiteral("&Connect"));
    } else {
        // A misspelled effect fails its row instead of passing without a check.
        QFAIL(qPrintable(QStringLiteral("unknown effect ") + effect));
    }
}

// After Enter the field shows the value sent; Escape and leaving the field
// put back the value in force; a value the supply cannot take is refused
// with its limit named, and nothing reaches the supply. The simulator's
// supply takes 0 to 70 V and 0 to 24 A.
void TestKeyboard::setpointFieldShowsTheTruth_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("sent");  // empty: no set-point sent
    // 12.3456 is rounded to 12.346 before it is sent, and the field shows the rounded value, not
    // the digits typed.
    QTest::newRow("rounded to the mV sent") << "volted" << "1 2 . 3 4 5 6 Return" << "12.346" << "" << "sour:volt 12.346";
    // The field drops a third decimal that is zero, while the command carries three.
    QTest::newRow("whole volts") << "volted" << "2 0 Return" << "20.00" << "" << "sour:volt 20.000";
    // The limit itself is accepted; only values beyond it are refused.
    QTest::newRow("the maximum") << "volted" << "7 0 Return" << "70.00" << "" << "sour:volt 70.000";
    // The value is refused whole, neither cut to 70 nor read as 12.5, and the field returns to the
    // 5 that every row starts from.
    QTest::newRow("125 meant as 12.5") << "volted" << "1 2 5 Return" << "5.00"
                                       << "Voltage 125 V refused: the supply takes 0 to 70 V" << "";
    QTest::newRow("just above") << "volted" << "7 5 Return" << "5.00"
                                << "Voltage 75 V refused: the supply takes 0 to 70 V" << "";
    QTest::newRow("negative") << "volted" << "- 5 Return" << "5.00"
                              << "Voltage -5 V refused: the supply takes 0 to 70 V" << "";
    QTest::newRow("current above") << "amped" << "3 0 Return" << "5.00"
                                   << "Current 30 A refused: the supply takes 0 to 24 A" << "";
    QTest::newRow("Escape puts back") << "volted" << "3 3 Escape" << "5.00" << "" << "";
    QTest::newRow("leaving puts back") << "amped" << "3 3 Tab" << "5.00" << "" << "";
    // Escape goes back to the last value taken, 2.25, and not to the 5 from the start of the row.
    QTest::newRow("Escape after a value taken") << "amped" << "2 . 2 5 Return 9 Escape" << "2.25" << ""
                                                << "sour:curr 2.250";
}

void TestKeyboard::setpointFieldShowsTheTruth()
{
    QFETCH(QString, field);
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    QFETCH(QString, sent);
    const bool volt = field == QLatin1String("volted");
    const QString command = volt ? QStringLiteral("sour:volt ") : QStringLiteral("sour:curr ");
    const QString focusKey = volt ? QStringLiteral("alt+v") : QStringLiteral("alt+a");
    QVERIFY(b->ensureConnected());
    QVERIFY(b->activate(&b->fp));
    auto *edit = b->child<QLineEdit>(field);

    // Each row starts from 5 taken.
    int from = b->lineCount();
    // Return sends the value even when 5 is already in force, and the wait below relies on that.
    // The focus then stays in the field and the next digit replaces its text, so the row's keys
    // need no Alt key of their own.
    press(&b->fp, focusKey + QStringLiteral(" 5 Return"));
    QVERIFY(b->waitForLine(command + QStringLiteral("5.000"), 5000, from));
    // The status line is compared whole, so a message left from before would fail the rows that
    // expect none.
    b->fp.statusBar()->clearMessage();

    // Counted again after the 5 has arrived, so that line is not taken for a set-point sent by the
    // row's own keys.
    from = b->lineCount();
    press(&b->fp, keys);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(b->fp.statusBar()->currentMessage(), status);
    if (sent.isEmpty())
        QVERIFY(b->neverSent(command, from, 800));
    else
        QVERIFY(b->waitForLine(sent, 5000, from));
    // The program's own set-point has to agree with the field, also after a refusal or Escape,
    // when it is still 5.
    QCOMPARE(volt ? b->psu.VoltSet : b->psu.AmpSet, shown.toDouble());
}

// The sequence page is hidden: no key shows it, whichever control has the focus.
void TestKeyboard::hiddenPageUnreachable()
{
    QVERIFY(b->activate(&b->fp));
    auto *tabs = b->child<QTabWidget>(QStringLiteral("tabInfo"));
    QWidget *hidden = b->child<QWidget>(QStringLiteral("tabSequence"));
    // Three kinds of focus are tried: a button, a text field and the tab bar, each of which may
    // treat the keys in its own way.
    const QStringList starts = {QStringLiteral("output"), QStringLiteral("volted"), QStringLiteral("qt_tabwidget_tabbar")};
    for (const QString &start : starts) {
        for (const char *key : {"ctrl+tab", "ctrl+shift+tab", "Left", "Right"}) {
            // Each key starts again from the Manual page, so one combination does not depend on
            // where the last one ended.
            tabs->setCurrentWidget(b->child<QWidget>(QStringLiteral("Tabmanual")));
            QWidget *focus = start == QLatin1String("qt_tabwidget_tabbar") ? tabs->tabBar() : b->child<QWidget>(start);
            focus->setFocus(Qt::TabFocusReason);
            QVERIFY(focus->hasFocus());
            // Arrow keys change the page only when the tab bar has the focus; in a field or on a
            // button they mean something else.
            const bool arrow = QByteArray(key) == "Left" || QByteArray(key) == "Right";
            if (arrow && focus != tabs->tabBar())
                continue;
            // Six presses are more than the four pages reached by Ctrl+1 to Ctrl+4, so the walk
            // also wraps. The check follows every press, because the hidden page could come up at
            // any step.
            for (int i = 0; i < 6; ++i) {
                press(&b->fp, QString::fromLatin1(key));
                QVERIFY2(tabs->currentWidget() != hidden,
                         qPrintable(QStringLiteral("%1 from %2, %3 times").arg(key, start).arg(i + 1)));
            }
        }
    }
}

void TestKeyboard::tabLeavesAdjustmentFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key");
    for (const char *f : {"saveveryed", "checkdelayLE", "CheckVoltLE", "CheckAmpLE", "oc_rmine", "oc_rmaxe",
                          "oc_pmine", "oc_pmaxe", "oc_vmine", "oc_vmaxe", "oc_amine", "oc_amaxe"}) {
        QTest::addRow("%s Tab", f) << f << "Tab";
        QTest::addRow("%s Shift+Tab", f) << f << "shift+tab";
    }
}

void TestKeyboard::tabLeavesAdjustmentFields()
{
    QFETCH(QString, field);
    QFETCH(QString, key);
    QVERIFY(b->activate(&b->comm));
    // A disabled page cannot give its fields the focus, so it is enabled directly and then made
    // current below.
    b->child<QWidget>(QStringLiteral("Adjustment"))->setEnabled(true);
    b->child<QTabWidget>(QStringLiteral("PageControl1"))->setCurrentWidget(b->child<QWidget>(QStringLiteral("Adjustment")));
    auto *edit = b->child<QLineEdit>(field);
    edit->setFocus(Qt::TabFocusReason);
    QVERIFY(edit->hasFocus());
    const QString before = edit->text();
    press(&b->comm, key);
    QVERIFY2(!edit->hasFocus(), "the focus stays in the field");
    // A field that took the key as text would hold a tab character.
    QVERIFY(!edit->text().contains(QLatin1Char('\t')));
}

void TestKeyboard::tabLeavesTables_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("key");
    QTest::newRow("U/I curve, Tab") << "front panel" << "vacurvesg" << "Tab";
    QTest::newRow("U/I curve, Shift+Tab") << "front panel" << "vacurvesg" << "shift+tab";
    QTest::newRow("discovery, Tab") << "discovery" << "PSUsSG" << "Tab";
    QTest::newRow("discovery, Shift+Tab") << "discovery" << "PSUsSG" << "shift+tab";
}

void TestKeyboard::tabLeavesTables()
{
    QFETCH(QString, window);
    QFETCH(QString, table);
    QFETCH(QString, key);
    QWidget *w = b->window(window);
    QVERIFY(Bench::activate(w));
    // The curve table lies on the U/I page and can take the focus only while that page is shown.
    if (window == QLatin1String("front panel"))
        press(w, QStringLiteral("ctrl+4"));
    auto *t = w->findChild<QTableWidget *>(table);
    QVERIFY(t);
    t->setFocus(Qt::TabFocusReason);
    QVERIFY(t->hasFocus());
    // Enough presses to step through every cell and out again: 3 rows of 4 columns allow 14. An
    // empty table still gets two.
    const int cells = t->rowCount() * t->columnCount() + 2;
    for (int i = 0; i < cells && t->hasFocus(); ++i)
        press(w, key);
    // Still focused after that many presses means the key only moves from cell to cell.
    QVERIFY2(!t->hasFocus(), "Tab goes round the cells for ever");
}

void TestKeyboard::noDuplicateAccelerators_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("front panel") << "front panel";
    QTest::newRow("communication") << "communication";
    QTest::newRow("discovery") << "discovery";
}

// Within a window, a key names one thing wherever the focus is: the keys
// of the whole window and of the page shown are all different, and so are
// the underlined letters of each menu. Both captions of a button or item
// that changes (Connect / Disconnect) are checked.
void TestKeyboard::noDuplicateAccelerators()
{
    QFETCH(QString, window);
    QVERIFY(b->ensureConnected());
    QWidget *w = b->window(window);
    QVERIFY(w);
    // The first pass checks the captions of a connected supply and the second those of one not
    // connected. The messages go straight to the windows, so the session itself need not be ended
    // for it.
    for (int captions = 0; captions < 2; ++captions) {
        if (captions == 1) {
            // The captions of a supply not connected.
            b->fp.WndProc(WM_FRONTPANEL, FP_DISCONNECT, 0);
            if (auto *d = qobject_cast<TDiscoveryF *>(w))
                d->WndProc(WM_DISCOVERY, DS_LINK_STATE, 2);
        } else {
            b->fp.WndProc(WM_FRONTPANEL, FP_CONNECT, 0);
            if (auto *d = qobject_cast<TDiscoveryF *>(w))
                d->WndProc(WM_DISCOVERY, DS_LINK_STATE, 1);
        }
        // Collected anew in each pass, because a changed caption can carry another underlined
        // letter.
        const auto keys = windowKeys(w);
        // The null scope is added when no key lies in it, so the list is never empty.
        QList<QWidget *> scopes = keys.uniqueKeys();
        if (!scopes.contains(nullptr))
            scopes << nullptr;
        for (QWidget *scope : scopes) {
            // Starts empty for each page: two pages may use the same letter, since they are never
            // shown together.
            QMap<QString, QString> seen;
            // A page is checked together with the keys of the whole window. For the null scope the
            // window is the only part; listing it twice would make every key its own duplicate.
            QList<QWidget *> parts{nullptr};
            if (scope)
                parts << scope;
            for (QWidget *part : parts) {
                // Entries of one scope stand next to each other in the map, so the walk ends at
                // the first entry of another scope.
                for (auto it = keys.constFind(part); it != keys.cend() && it.key() == part; ++it) {
                    const auto &[key, owner] = it.value();
                    QVERIFY2(!seen.contains(key), qPrintable(QStringLiteral("%1: %2 and %3 on %4")
                                                                 .arg(window, seen.value(key), owner, key)));
                    seen.insert(key, owner);
                }
            }
        }
        for (QMenu *menu : w->findChildren<QMenu *>()) {
            // Menus of a window nested in this one are checked when that window has its own row.
            if (qobject_cast<QWidget *>(menu->parent()) && static_cast<QWidget *>(menu->parent())->window() != w)
                continue;
            // Underlined letters work only inside the open menu, so each menu is compared with
            // itself alone.
            QMap<QString, QString> seen;
            for (QAction *a : menu->actions()) {
                if (!a->isVisible() || a->isSeparator())
                    continue;
                const QString key = keyText(QKeySequence::mnemonic(a->text()));
                // Items without an underlined letter all give an empty text and would otherwise
                // count as duplicates of one another.
                if (key.isEmpty())
                    continue;
                QVERIFY2(!seen.contains(key), qPrintable(QStringLiteral("menu %1: %2 and %3 on %4")
                                                             .arg(menu->title(), seen.value(key), a->text(), key)));
                seen.insert(key, a->text());
            }
        }
    }
    // The session goes on for the tests after this one.
    b->fp.WndProc(WM_FRONTPANEL, FP_CONNECT, 0);
}

// The windows, focus and clipboard need a full QApplication, unlike the tests that run without a
// GUI.
QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
