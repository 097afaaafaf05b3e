// The whole program in-process, inside a private network namespace: the
// front panel's discovery item, Connect from the discovery window, and the
// end of the program during a search.

#include "discovery/discoveryprotocol.h"
#include "discovery/tdiscoveryf.h"
#include "discovery/udpnet.h"
#include "discoveryresponder.h"
#include "frontpanel/tpsufrontpf.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/psustate.h"
#include "supplysimulator.h"
#include "support/runprogram.h"
#include "support/testnet.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

// Opens the discovery window as the operator does, through the front panel's menu item. Gives null
// when the item is missing or disabled, or when no window appears as a child of the panel.
TDiscoveryF *openDiscovery(TPsuFrontpF &fp)
{
    QAction *item = fp.findChild<QAction *>(QStringLiteral("discMN"));
    if (!item || !item->isEnabled())
        return nullptr;
    item->trigger();
    return fp.findChild<TDiscoveryF *>();
}

// Polls `done` until it holds or `ms` have passed. The condition is asked before the clock, so one
// that is already true succeeds even with a wait of 0, and one that turns true during the last
// step still counts.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    const qint64 end = TickMs() + ms;
    while (!done()) {
        if (TickMs() > end)
            return false;
        PumpDelay(20);
    }
    return true;
}

} // namespace

class TestDiscoveryProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void connectFromDiscoveryStartsASession();
    void endingTheProgramStopsASearch();

private:
    // Set up once in initTestCase and shared by both cases.
    TestNet m_net;
    psusim::ResponderOptions responderOptions()
    {
        psusim::ResponderOptions o;
        // Puts the responder on the supply's side of the private network, apart from the program
        // that searches for it.
        o.netnsFd = m_net.supplyNamespace();
        return o;
    }
};

void TestDiscoveryProgram::initTestCase()
{
    QString error;
    QVERIFY2(m_net.setUp(1, error), qPrintable(error));
    // An address outside the private network would let the search reach real devices. When
    // initTestCase fails, Qt Test runs none of the cases.
    QVERIFY2(TestNet::outsideAddresses().isEmpty(), qPrintable(TestNet::outsideAddresses().join(", ")));
}

void TestDiscoveryProgram::connectFromDiscoveryStartsASession()
{
    psusim::DiscoveryResponder responder(responderOptions());
    QString error;
    QVERIFY2(responder.start(&error), qPrintable(error));
    // Declared outside the hooks, because one hook makes the simulator, the other reads its port
    // and the end of the panel stops it.
    std::unique_ptr<psusim::SupplySimulator> sim;
    QString host;
    bool sameWindowTwice = false, sessionStarted = false, captionFollows = false, defaultNic = false;
    StartupHooks hooks;
    hooks.afterApplication = [&] {
        // The supply's TCP side listens on its 10.77 address inside its namespace.
        psusim::SimOptions o;
        // Port 0 lets the system pick a free port; the number it picked is read back through
        // sim->port() once the panel is up.
        o.port = 0;
        o.bindAddress = QHostAddress(QStringLiteral("10.77.0.2"));
        sim = std::make_unique<psusim::SupplySimulator>(o);
        // A socket belongs to the network namespace it was made in, so the simulator has to start
        // inside the supply's.
        m_net.inSupplyNamespace([&] { sim->start(); });
    };
    hooks.beforeLoop = [&](PsuState &, TPsuFrontpF &fp, Tpsucomf &comm) {
        // The simulator's thread delivers nothing once the application object
        // is gone: it ends with the program's windows, after the end sequence.
        QObject::connect(&fp, &QObject::destroyed, [&] { sim->stop(); });
        // This hook runs before the event loop, so the operator's steps are put off until the loop
        // turns. Tied to the panel, they are dropped if it is gone by then.
        QTimer::singleShot(0, &fp, [&] {
            // The answer to a search gives the address only, so the port has to be in place before
            // Connect is clicked.
            comm.setPortText(QString::number(sim->port()));
            TDiscoveryF *win = openDiscovery(fp);
            // A second click on the menu item has to bring back the window that is already open,
            // not make another.
            sameWindowTwice = win && openDiscovery(fp) == win && fp.findChildren<TDiscoveryF *>().size() == 1;
            if (win) {
                // One local address: three items, the system's choice of interface.
                auto *box = win->findChild<QComboBox *>(QStringLiteral("AdrListCB"));
                defaultNic = box->count() == 3 && box->currentIndex() == 0;
                // The row is chosen right after this call, so the case relies on the search
                // running to its end inside the click.
                win->SearchBClick();
                auto *grid = win->findChild<QTableWidget *>(QStringLiteral("PSUsSG"));
                // Connect works on the current row, here the first answer; the only responder is
                // the example supply.
                grid->setCurrentCell(0, ColMac);
                win->connectbClick();
                host = comm.hostText();
                // The identification query shows that the session really talks to the supply,
                // beyond an open connection. The inner wait of 0 merely asks; the waiting is done
                // by waitUntil.
                sessionStarted = waitUntil([&] { return sim->waitForReceived(QStringLiteral("*IDN?"), 0); }, 8000);
                auto *connect = win->findChild<QPushButton *>(QStringLiteral("connectb"));
                // The ampersand marks the shortcut letter and is not shown.
                captionFollows = waitUntil([&] { return connect->text() == QStringLiteral("Dis&connect"); }, 3000);
            }
            // Stands outside the branch above, so the program ends even when no discovery window
            // opened.
            fp.closeWithoutQuestion();
        });
    };
    // /n keeps start-up from connecting by itself, and the address given here differs from the
    // supply's, so the host checked below can only come from the discovery window.
    QCOMPARE(RunProgramWith({QStringLiteral("/n"), QStringLiteral("/a"), QStringLiteral("127.0.0.1")}, std::move(hooks)),
             0);
    QVERIFY(sim);
    QVERIFY(sameWindowTwice);
    QVERIFY(defaultNic);
    QCOMPARE(host, QStringLiteral("10.77.0.2"));
    QVERIFY(sessionStarted);
    QVERIFY(captionFollows);
    QCOMPARE(RunningUdpThreads(), 0);
    sim.reset();
}

void TestDiscoveryProgram::endingTheProgramStopsASearch()
{
    psusim::DiscoveryResponder responder(responderOptions());
    QString error;
    QVERIFY2(responder.start(&error), qPrintable(error));
    qint64 closedAt = 0;
    bool searching = false;
    StartupHooks hooks;
    hooks.beforeLoop = [&](PsuState &, TPsuFrontpF &fp, Tpsucomf &) {
        QTimer::singleShot(0, &fp, [&] {
            TDiscoveryF *win = openDiscovery(fp);
            if (!win) {
                fp.closeWithoutQuestion();
                return;
            }
            // The operator ends the program a second into the search.
            QTimer::singleShot(1000, &fp, [&, win] {
                // Taken just before closing, to prove that the end really fell into a running
                // search.
                searching = win->busy() && RunningUdpThreads() > 0;
                closedAt = TickMs();
                fp.closeWithoutQuestion();
            });
            win->SearchBClick();
        });
    };
    QCOMPARE(RunProgramWith({QStringLiteral("/n"), QStringLiteral("/a"), QStringLiteral("127.0.0.1")}, std::move(hooks)),
             0);
    // Covers the whole way from closing the panel to the return of the program body.
    const qint64 took = TickMs() - closedAt;
    QVERIFY(searching);
    QVERIFY2(took < 4000, qPrintable(QString::number(took)));
    QCOMPARE(RunningUdpThreads(), 0);
    // The second request was never sent.
    QThread::msleep(200);
    const auto got = responder.received();
    // Only the first request, the single byte 5, may have arrived; a search that went on would
    // have added the second one, a single 0.
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].bytes, QByteArray(1, 5));
}

int main(int argc, char **argv)
{
    EnterPrivateNetwork(argc, argv);
    // Each case makes its own application object through the program body.
    TestDiscoveryProgram tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_discoveryprogram.moc"
