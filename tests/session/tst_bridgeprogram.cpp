// The local SCPI bridge through the whole program against the simulator: what
// a script sets through the bridge shows in the front panel's set-point
// fields and becomes the panel's own set-point, and the program sends
// nothing of its own to the supply for it.
#include "frontpanel/setpointrules.h"
#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/commwindow.h"
#include "support/runprogram.h"
#include "support/wire.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Runs the program connected to a simulator with the bridge on; `during`
// runs once the supply is identified and polled, the program ends after it.
struct BridgedProgram
{
    std::unique_ptr<psusim::SupplySimulator> sim;
    quint16 bridgePort = FreeLoopbackPort();

    int run(std::function<void(PsuState &, TPsuFrontpF &, Tpsucomf &)> during)
    {
        StartupHooks hooks;
        hooks.afterApplication = [&] { sim = StartSimulator(); };
        hooks.beforeLoop = [&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
            comm.setBridge(true, bridgePort);
            PostConnect(psu, comm, sim->port());
            QTimer::singleShot(0, &fp, [&] {
                const auto end = qScopeGuard([&fp] { fp.closeWithoutQuestion(); });
                QVERIFY(QTest::qWaitFor([&] { return fp.linkState() == 1 && psu.Connected; }, 10000));
                QVERIFY(QTest::qWaitFor([&] { return polls() > 3; }, 10000));
                during(psu, fp, comm);
            });
        };
        return RunProgramWith({}, std::move(hooks));
    }
    int polls() const
    {
        int n = 0;
        for (const psusim::ReceivedLine &l : sim->received())
            n += l.text.startsWith(QLatin1String("syst:com:wat?;meas:volt?"));
        return n;
    }
    // The lines the supply received from the first one equal to `from` on.
    QStringList receivedFrom(const QString &from) const
    {
        QStringList lines;
        for (const psusim::ReceivedLine &l : sim->received())
            if (!lines.isEmpty() || l.text == from)
                lines << l.text;
        return lines;
    }
};

} // namespace

class TestBridgeProgram : public QObject
{
    Q_OBJECT
private slots:
    void scriptSetpointShowsOnThePanel();
};

void TestBridgeProgram::scriptSetpointShowsOnThePanel()
{
    BridgedProgram p;
    bool shown = false, stored = false, logged = false, barFollowed = false, supplyKept = false;
    bool typingKept = false, shownOnEscape = false;
    QStringList after;
    const int code = p.run([&](PsuState &psu, TPsuFrontpF &fp, Tpsucomf &comm) {
        auto *volted = fp.findChild<QLineEdit *>(QStringLiteral("volted"));
        auto *voltsb = fp.findChild<QScrollBar *>(QStringLiteral("voltsb"));
        QVERIFY(volted && voltsb);
        QVERIFY(psu.VoltSet != 5.0);
        QTcpSocket script;
        script.connectToHost(QHostAddress::LocalHost, p.bridgePort);
        QVERIFY(script.waitForConnected(5000));
        QVERIFY(QTest::qWaitFor([&] { return CommLog(comm).contains(QLatin1String("Bridge: ")); }, 5000));
        script.write("sour:volt 5\n");
        shown = QTest::qWaitFor([&] { return volted->text() == SetpointText(5.0); }, 10000);
        stored = psu.VoltSet == 5.0;
        barFollowed = voltsb->value() == SetpointToScroll(5.0);
        logged = QTest::qWaitFor(
            [&] { return CommLog(comm).contains(QLatin1String("Set-points from the supply: 5.000 V, ")); }, 5000);
        // A few polls more: the program sends no set-point of its own.
        int before = p.polls();
        QVERIFY(QTest::qWaitFor([&] { return p.polls() > before + 5; }, 10000));
        // What the operator is typing stays until Escape; the stored set-point follows at once.
        fp.activateWindow();
        volted->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return fp.focusWidget() == volted; }, 5000));
        QTest::keyClicks(volted, QStringLiteral("7"));
        const QString typed = volted->text();
        script.write("sour:volt 6\n");
        QVERIFY(QTest::qWaitFor([&] { return psu.VoltSet == 6.0; }, 10000));
        typingKept = volted->isModified() && volted->text() == typed;
        QTest::keyClick(volted, Qt::Key_Escape);
        shownOnEscape = volted->text() == SetpointText(6.0);
        volted->clearFocus();
        before = p.polls();
        QVERIFY(QTest::qWaitFor([&] { return p.polls() > before + 5; }, 10000));
        after = p.receivedFrom(QStringLiteral("sour:volt 5"));
        supplyKept = p.sim->snapshot().voltSet == 6.0;
    });
    QCOMPARE(code, 0);
    QVERIFY(shown);
    QVERIFY(stored);
    QVERIFY(barFollowed);
    QVERIFY(logged);
    QVERIFY(supplyKept);
    QVERIFY(typingKept);
    QVERIFY(shownOnEscape);
    QVERIFY(after.size() > 5);
    after.removeFirst();
    after.removeAll(QStringLiteral("sour:volt 6")); // the script's second line
    after.removeAll(QStringLiteral("SYST:COM:WAT STOP")); // the program's end
    after.removeIf([](const QString &line) { return line.startsWith(QLatin1String("output 0;syst:rem:cv:status loc")); });
    for (const QString &line : after)
        QVERIFY2(OnlyQueries(line), qPrintable(line));
}

int main(int argc, char *argv[])
{
    // Each case makes its own application object: the program body makes one.
    TestBridgeProgram tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_bridgeprogram.moc"
