/*
 * Runs the discovery window's search and its configuration and connect buttons against simulated
 * supplies in a test network, and checks what goes out on the wire as well as what the window
 * shows. A test starts responders inside the supply namespace, builds a Bench and clicks its
 * buttons; the checks then compare grid, log and status line with the datagrams the responders
 * recorded. A search click returns only when the search has ended, so whatever must happen in the
 * middle is put on a timer beforehand. Settings behind Discovery() are shared by the whole process
 * and are reset before each test.
 */
#include "discovery/discoveryprotocol.h"
#include "discovery/discoveryvalues.h"
#include "discovery/tdiscoveryf.h"
#include "discovery/udpnet.h"
#include "discoveryresponder.h"
#include "session/tpsucomf.h"
#include "shell/helpers.h"
#include "shell/messages.h"
#include "shell/psustate.h"
#include "support/fifowatch.h"
#include "support/testnet.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPainter>

#include <malloc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using psusim::DiscoveryResponder;
using psusim::ReceivedDatagram;
using psusim::ResponderOptions;

namespace {

// Points at the fixture's m_net once initTestCase() has set it, so that the free function
// startResponder() can reach the supply namespace. It is null until then.
TestNet *g_net = nullptr;

// The discovery window with a communication window and a stand-in front
// panel that records what is posted to it.
struct Bench
{
    // Declared first because comm and win are constructed with it; members are destroyed in
    // reverse order, so it also outlives them.
    PsuState psu;
    // Stands before front, whose handler appends to it: the list exists before the first message
    // can come and is still there while front is destroyed.
    QList<int> frontCodes;
    // Records the w argument of WM_FRONTPANEL messages alone, so that any other message leaves the
    // list untouched.
    MessageWindow front{[this](int msg, qintptr w, qintptr) {
        if (msg == WM_FRONTPANEL)
            frontCodes << int(w);
    }};
    Tpsucomf comm{psu};
    TDiscoveryF win{psu, &comm};

    Bench()
    {
        // This runs after comm and win have been constructed, since they are members. The handle
        // is stored afterwards, so nothing set here can replace it.
        InitProgramValues(psu);
        psu.FrontPanelWnd = front.handle();
        win.show();
    }

    // Finds a widget by its object name and gives null when there is none. The helpers below use
    // the result unchecked, so renaming a widget in the window crashes these tests instead of
    // failing a check.
    template<typename T> T *child(const char *name) { return win.findChild<T *>(QLatin1String(name)); }
    QTableWidget *grid() { return child<QTableWidget>("PSUsSG"); }
    QString log() { return child<QPlainTextEdit>("nlogm")->toPlainText(); }
    QString status() { return child<QStatusBar>("DiscSTB")->currentMessage(); }
    // A cell without an item reads as an empty string, so a test that expects QString() cannot
    // tell a missing item from an empty one.
    QString cell(int row, int column)
    {
        const QTableWidgetItem *i = grid()->item(row, column);
        return i ? i->text() : QString();
    }
    // The index is the entry in the address list: 0 is the default interface, 1 all interfaces, 2
    // the interface 10.77.0.1.
    void choose(int index) { child<QComboBox>("AdrListCB")->setCurrentIndex(index); }
    void click(const char *button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    // Runs a whole search (the click returns when it has ended).
    void search() { click("SearchB"); }
    // Looks a row up by MAC in the dashed form the grid shows. Gives the first match, or -1 when
    // no row has it.
    int rowOf(const QString &mac)
    {
        for (int r = 0; r < grid()->rowCount(); ++r)
            if (cell(r, ColMac) == mac)
                return r;
        return -1;
    }
};

// Overwrites netnsFd in its own copy of the options, so every responder made here lives in the
// supply namespace. A failed start is logged and gives null, which the callers check before they
// go on.
std::unique_ptr<DiscoveryResponder> startResponder(ResponderOptions o)
{
    o.netnsFd = g_net->supplyNamespace();
    auto r = std::make_unique<DiscoveryResponder>(o);
    QString error;
    if (!r->start(&error)) {
        qWarning("responder: %s", qPrintable(error));
        return nullptr;
    }
    return r;
}

ResponderOptions supply(const char *mac, quint32 ip, const char *serial, const char *userData, bool dhcp = false)
{
    ResponderOptions o;
    const QByteArray m = QByteArray::fromHex(mac);
    // Reads six bytes whatever the length of the string, so a MAC with fewer than twelve digits
    // would be read past its end.
    for (int i = 0; i < 6; ++i)
        o.settings.mac[size_t(i)] = quint8(m[i]);
    o.settings.ip = ip;
    o.settings.serial = serial;
    o.settings.userData = userData;
    o.settings.dhcp = dhcp;
    return o;
}

// Keeps the order of arrival, so index 0 of the result is the first datagram that came from this
// sender and the gaps between entries can be measured.
QList<ReceivedDatagram> from(const QList<ReceivedDatagram> &all, quint32 sender)
{
    QList<ReceivedDatagram> out;
    for (const ReceivedDatagram &d : all)
        if (d.from == sender)
            out << d;
    return out;
}

// Gives an empty string when QVPSU_SHOT_DIR is unset or empty; callers take that as "no
// screenshot" and skip the grab.
QString shotPath(const char *name)
{
    const QByteArray dir = qgetenv("QVPSU_SHOT_DIR");
    return dir.isEmpty() ? QString() : QDir(QString::fromLocal8Bit(dir)).filePath(QLatin1String(name));
}

// The two local addresses, one on each link, written the same way as the sender address in
// ReceivedDatagram so that the two compare directly.
constexpr quint32 Ours0 = 0x0A4D0001;  // 10.77.0.1
constexpr quint32 Ours1 = 0x0A4D0101;  // 10.77.1.1

} // namespace

// Qt Test calls initTestCase() once, then init() before each of the other slots, in the order
// declared here. A failure in initTestCase() skips all the tests, and a failure in init() skips
// the test it precedes.
class TestTDiscoveryF : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void searchListsEverySupplyWhileShowingProgress();
    void oddDatagramsAreShownAsTheyCome();
    void dhcpAndStaticAddressGoOutInOrder();
    void invalidTypedAddressSendsNothing();
    void buttonsRefuseRowsThatNameNoSingleSupply();
    void heldPortGivesTheBindErrorLine();
    void markupInAnAnswerIsShownAsText();
    void userDataIsReadableWhole();
    void lateClientStoppedLeavesTheNextPassRunning();
    void configurationGoesOnlyWhereTheAnswerCameFrom();
    void answerNamingAnotherAddressConnectsOnlyWhenConfirmed();
    void nestedStopFreesNothingItWaitsOn();

private:
    // Held by the test object, so the namespaces stay available to the responders of every test;
    // g_net is a plain pointer to it.
    TestNet m_net;
};

void TestTDiscoveryF::initTestCase()
{
    QString error;
    QVERIFY2(m_net.setUp(2, error), qPrintable(error));
    g_net = &m_net;
    QVERIFY2(TestNet::outsideAddresses().isEmpty(), qPrintable(TestNet::outsideAddresses().join(", ")));
    QVERIFY2(m_net.makeForeignNamespace(error), qPrintable(error));
}

void TestTDiscoveryF::init()
{
    // Nothing is sent unless the namespace holds test addresses only.
    QVERIFY2(TestNet::outsideAddresses().isEmpty(), qPrintable(TestNet::outsideAddresses().join(", ")));
    // Tests change Verbose, OneInterface and InterfaceAddr in this shared object. Without the
    // reset those values would carry over into the next test.
    Discovery() = DiscoveryValues();
}

void TestTDiscoveryF::searchListsEverySupplyWhileShowingProgress()
{
    // The responder refuses a namespace with an address outside 10.77.0.0/16.
    {
        // Builds the responder directly, because startResponder() would replace the foreign
        // namespace with the supply one.
        ResponderOptions o;
        o.netnsFd = m_net.foreignNamespace();
        DiscoveryResponder outside(o);
        QString error;
        QVERIFY(!outside.start(&error));
        // The error has to name the outside address, so a start that failed for some other cause
        // does not pass as a refusal.
        QVERIFY2(error.contains(QStringLiteral("192.0.2.1")), qPrintable(error));
    }

    auto a = startResponder(supply("001A2B3C4D5E", 0x0A4D0002, "SIM000012345", "Bench supply 1"));
    auto b = startResponder(supply("00A0B1C2D3E4", 0x0A4D0003, "SIM000067890", "Climate chamber rack, left", true));
    QVERIFY(a && b);
    Bench bench;
    QCOMPARE(bench.child<QComboBox>("AdrListCB")->count(), 4);
    QCOMPARE(bench.child<QComboBox>("AdrListCB")->currentIndex(), 1);  // all interfaces

    // These start at values the checks below reject, so the test also fails if the timer never
    // fires.
    QString midText;
    bool searchEnabledMid = true, closedMid = true;
    // Set before the search because the click blocks until the end. 1.5 s falls ahead of the
    // second request, which follows the first by about 2 s.
    QTimer::singleShot(1500, &bench.win, [&] {
        midText = bench.child<QProgressBar>("busypb")->text();
        searchEnabledMid = bench.child<QPushButton>("SearchB")->isEnabled();
        // close() gives false when the window refuses to close, as it must while a search is
        // running.
        closedMid = bench.win.close();
        if (const QString p = shotPath("discovery-searching.png"); !p.isEmpty())
            bench.win.grab().save(p);
    });
    bench.search();

    QVERIFY2(midText.contains(QStringLiteral("s left")), qPrintable(midText));
    QVERIFY(!searchEnabledMid);
    QVERIFY(!closedMid);
    QVERIFY(bench.win.isVisible());
    QVERIFY(bench.child<QPushButton>("SearchB")->isEnabled());

    // Each supply answers on both links: one row each.
    QCOMPARE(bench.grid()->rowCount(), 2);
    // Rows are looked up by MAC because either supply may answer first.
    const int ra = bench.rowOf(QStringLiteral("00-1A-2B-3C-4D-5E"));
    const int rb = bench.rowOf(QStringLiteral("00-A0-B1-C2-D3-E4"));
    QVERIFY(ra >= 0 && rb >= 0);
    QCOMPARE(bench.cell(ra, ColIp), QStringLiteral("010.077.000.002"));
    QCOMPARE(bench.cell(ra, ColMask), QStringLiteral("255.255.255.000"));
    QCOMPARE(bench.cell(ra, ColGateway), QStringLiteral("010.077.000.001"));
    QCOMPARE(bench.cell(ra, ColDhcp), QStringLiteral(" NO"));
    QCOMPARE(bench.cell(ra, ColSerial), QStringLiteral("SIM000012345"));
    QCOMPARE(bench.cell(ra, ColUserData), QStringLiteral("Bench supply 1"));
    QCOMPARE(bench.cell(rb, ColIp), QStringLiteral("010.077.000.003"));
    QCOMPARE(bench.cell(rb, ColDhcp), QStringLiteral(" YES"));
    QCOMPARE(bench.grid()->horizontalHeaderItem(ColDhcp)->text(), QStringLiteral("DHCP"));
    QVERIFY(bench.log().contains(QStringLiteral(" - Duplicated response")));
    QVERIFY(bench.log().contains(QStringLiteral("UDP listener started at port: 7025")));
    QVERIFY(bench.status().startsWith(QStringLiteral(" Response ")));

    // Per link: request 05 then 00, about 2 s apart, from port 7025.
    for (quint32 ours : {Ours0, Ours1}) {
        // Two passes over two links make four requests at the supply, so two are left for each
        // local address.
        const auto got = from(a->received(), ours);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].bytes, QByteArray(1, 5));
        QCOMPARE(got[1].bytes, QByteArray(1, 0));
        QCOMPARE(got[0].fromPort, quint16(7025));
        QCOMPARE(got[1].fromPort, quint16(7025));
        const qint64 gap = got[1].msSinceStart - got[0].msSinceStart;
        // The lower bound sits 100 ms under the nominal 2 s to allow for timer jitter; the wide
        // upper bound allows for a loaded machine.
        QVERIFY2(gap >= 1900 && gap <= 4000, qPrintable(QString::number(gap)));
    }
    if (const QString p = shotPath("discovery-found.png"); !p.isEmpty())
        QVERIFY(bench.win.grab().save(p));
    // No sender or listener thread may outlive the search.
    QCOMPARE(RunningUdpThreads(), 0);
}

// The responder sends its answer twice and adds five malformed datagrams, and the search asks in
// two rounds. Each distinct datagram must give one row however often it comes, and sizes must be
// handled from 0 to 60000 bytes.
void TestTDiscoveryF::oddDatagramsAreShownAsTheyCome()
{
    ResponderOptions o = supply("001A2B3C4D5E", 0x0A4D0002, "SIM1", "odd one");
    o.answerTwice = true;
    QByteArray tooShort(105, '\x11');
    // A valid answer padded to 300 bytes. Its first byte, the first of the MAC, is changed from 00
    // to 02, so it counts as a different answer and shows as 02-1A-2B-3C-4D-5E.
    QByteArray oversize = psusim::AnswerDatagram(o.settings).leftJustified(300, 'x');
    oversize[0] = char(0x02);
    // Every byte is the same, so the MAC field reads A5 six times.
    QByteArray huge(60000, '\xA5');
    o.extraDatagrams = {QByteArray(), QByteArray("\x01\x02\x03\x04\x05", 5), tooShort, oversize, huge};
    auto r = startResponder(o);
    QVERIFY(r);
    Bench bench;
    Discovery().Verbose = true;
    bench.choose(2);  // one interface: 10.77.0.1
    bench.search();

    // Distinct: the answer, the 5-byte one, the short one, the oversize one,
    // the junk; the repeats and the empty datagram are duplicates.
    QCOMPARE(bench.grid()->rowCount(), 5);
    // Rows stand in the order of arrival: the answer first, then the extras in the order of
    // extraDatagrams without the empty one. The two that are too short get a row with an empty
    // MAC.
    QCOMPARE(bench.cell(0, ColMac), QStringLiteral("00-1A-2B-3C-4D-5E"));
    QCOMPARE(bench.cell(1, ColMac), QString());
    QCOMPARE(bench.cell(2, ColMac), QString());
    QCOMPARE(bench.cell(3, ColMac), QStringLiteral("02-1A-2B-3C-4D-5E"));
    QCOMPARE(bench.cell(4, ColMac), QStringLiteral("A5-A5-A5-A5-A5-A5"));
    const QString log = bench.log();
    // Two, not four: the 5-byte and the 105-byte datagram are each reported once, and their
    // repeats in the second round are logged as duplicates.
    QCOMPARE(log.count(QStringLiteral(" UDP message too short")), 2);
    // Datagrams of 300 and 60000 bytes are both logged with length 255, the most that is taken
    // from one. Two datagrams in two rounds make four lines.
    QCOMPARE(log.count(QStringLiteral("Length:255")), 4);  // oversize and junk, both rounds
    QVERIFY(log.contains(QStringLiteral("Length:0 - Duplicated response")));
    QVERIFY(log.contains(QStringLiteral("[ 01 02 03 04 05 ]")));
    // Only the chosen interface was used.
    QCOMPARE(from(r->received(), Ours1).size(), 0);
    QCOMPARE(from(r->received(), Ours0).size(), 2);
}

// Follows one supply through enabling DHCP, setting a static address and a new search. It checks
// the exact bytes, the pauses between them, the status line, and that the verbose log masks the
// access code.
void TestTDiscoveryF::dhcpAndStaticAddressGoOutInOrder()
{
    auto r = startResponder(supply("001A2B3C4D5E", 0x0A4D0002, "SIM000012345", "Bench supply 1"));
    QVERIFY(r);
    Bench bench;
    Discovery().Verbose = true;
    bench.search();
    QCOMPARE(bench.grid()->rowCount(), 1);
    bench.grid()->setCurrentCell(0, ColMac);
    // Drops the search requests, so that the counts below cover configuration datagrams alone.
    r->clearReceived();

    const QByteArray mac = QByteArray::fromHex("001A2B3C4D5E");
    // The answer stored is the one that came by the first link, where the
    // first request went: the configuration goes out there alone.
    bench.click("SetDHCPb");
    QVERIFY(r->waitForReceived(1, 2000));
    // waitForReceived() returns at the first datagram; this pause gives an unwanted second one, on
    // the other link, time to show up.
    QTest::qWait(200);
    QCOMPARE(r->received().size(), 1);
    for (const ReceivedDatagram &d : r->received()) {
        QCOMPARE(d.from, Ours0);
        // The layout is command 04, six MAC bytes, a flag (01 for on) and the seven-character
        // code, 15 bytes in all. The literal is split after \x01 because a hex escape would
        // otherwise swallow the digits that follow it.
        QCOMPARE(d.bytes.toHex(' '), (QByteArray("\x04", 1) + mac + QByteArray("\x01" "8065908")).toHex(' '));
    }
    // The address named is the local interface the datagram left from, not the supply's.
    QCOMPARE(bench.status(), QStringLiteral(" Enable DHCP on: 10.77.0.1"));
    QVERIFY(r->settings().dhcp);

    // An edited address shows in plain form once editing ends.
    bench.grid()->item(0, ColIp)->setText(QStringLiteral("10.77.000.050"));
    QCOMPARE(bench.cell(0, ColIp), QStringLiteral("10.77.0.50"));
    // All zeros is accepted as a gateway and goes out as four zero bytes.
    bench.grid()->item(0, ColGateway)->setText(QStringLiteral("0.0.0.0"));
    r->clearReceived();
    // The click returns after the whole sequence of about 3 s, so the list can be read straight
    // away.
    bench.click("SetStaticAddrB");

    // In order: DHCP off, (2.5 s) address, (0.5 s) closing.
    const QList<ReceivedDatagram> got = r->received();
    QCOMPARE(got.size(), 3);
    // The length 8, one flag byte and seven characters, has to be given: the literal begins with a
    // zero byte, where a length taken from the string would stop at nothing.
    const QByteArray off = QByteArray("\x04", 1) + mac + QByteArray("\x00" "8065908", 8);
    // After command and MAC come address, mask and gateway, four bytes each, highest octet first:
    // 0A4D0032 is 10.77.0.50. fromHex() skips the blanks.
    const QByteArray address = QByteArray("\x01", 1) + mac + QByteArray::fromHex("0A4D0032 FFFFFF00 00000000");
    const QByteArray closing = QByteArray("\x02", 1) + mac;
    // Each turn covers one group of three datagrams. There is a single group because the supply is
    // configured over one link.
    for (int i = 0; i < 1; ++i) {
        QCOMPARE(got[3 * i].from, Ours0);
        QCOMPARE(got[3 * i].bytes.toHex(' '), off.toHex(' '));
        QCOMPARE(got[3 * i + 1].bytes.toHex(' '), address.toHex(' '));
        QCOMPARE(got[3 * i + 2].bytes.toHex(' '), closing.toHex(' '));
        const qint64 first = got[3 * i + 1].msSinceStart - got[3 * i].msSinceStart;
        const qint64 second = got[3 * i + 2].msSinceStart - got[3 * i + 1].msSinceStart;
        // The lower bounds lie 50 ms under the nominal pauses of 2500 and 500 ms.
        QVERIFY2(first >= 2450 && first < 4000, qPrintable(QString::number(first)));
        QVERIFY2(second >= 450 && second < 2500, qPrintable(QString::number(second)));
    }
    QCOMPARE(bench.status(), QStringLiteral(" Set Static IP on: 10.77.0.1  for: 10.77.0.50"));
    // The access code never reaches the log, not even in a hex dump.
    QVERIFY(bench.log().contains(QStringLiteral("[ 04 00 1A 2B 3C 4D 5E 00 ** ** ** ** ** ** ** ]")));
    QVERIFY(!bench.log().contains(QStringLiteral("8065908")));
    QVERIFY(!bench.log().contains(QStringLiteral("38 30 36 35 39 30 38")));

    // The next search shows the new settings.
    bench.search();
    QCOMPARE(bench.cell(0, ColIp), QStringLiteral("010.077.000.050"));
    QCOMPARE(bench.cell(0, ColGateway), QStringLiteral("000.000.000.000"));
    QCOMPARE(bench.cell(0, ColDhcp), QStringLiteral(" NO"));
}

void TestTDiscoveryF::invalidTypedAddressSendsNothing()
{
    auto r = startResponder(supply("001A2B3C4D5E", 0x0A4D0002, "SIM000012345", "Bench supply 1"));
    QVERIFY(r);
    Bench bench;
    bench.search();
    bench.grid()->setCurrentCell(0, ColMac);
    r->clearReceived();
    const struct {
        int column;
        const char *typed;
        const char *field;
    } cases[] = {
        {ColIp, "10.77.0.300", "IP Address"},
        {ColIp, "10.77.0", "IP Address"},
        {ColIp, "10.77.0.255", "IP Address"},
        {ColMask, "255.0.255.0", "Mask"},
        {ColGateway, "10.78.0.1", "Gateway"},
    };
    for (const auto &c : cases) {
        const QString before = bench.cell(0, c.column);
        bench.grid()->item(0, c.column)->setText(QLatin1String(c.typed));
        bench.click("SetStaticAddrB");
        QVERIFY2(bench.status().startsWith(QLatin1Char(' ') + QLatin1String(c.field)), qPrintable(bench.status()));
        QVERIFY(bench.status().endsWith(QStringLiteral("nothing sent")));
        QCOMPARE(bench.cell(0, c.column), QLatin1String(c.typed));  // the typed text stays
        // Puts the good value back, so the next case has one wrong field and the status line can
        // name no other.
        bench.grid()->item(0, c.column)->setText(before);
    }
    // Gives a datagram sent in spite of the refusal time to arrive before the count.
    QTest::qWait(300);
    QCOMPARE(r->received().size(), 0);
}

// Four supplies answer with a MAC or an address that cannot stand for one device, and a fifth is
// sound. The first four must be refused without any traffic; the sound one then serves to check
// how the access code setting is read.
void TestTDiscoveryF::buttonsRefuseRowsThatNameNoSingleSupply()
{
    std::vector<std::unique_ptr<DiscoveryResponder>> rs;
    // Three supplies claim the same address on purpose: the rows are told apart by MAC. 01 as
    // first byte has the group bit set, and 0xE0000001 is 224.0.0.1. The sound one goes in last,
    // so that rs.back() finds it.
    rs.push_back(startResponder(supply("000000000000", 0x0A4D0002, "ZERO", "all-zero MAC")));
    rs.push_back(startResponder(supply("011A2B3C4D5E", 0x0A4D0002, "GROUP", "group MAC")));
    rs.push_back(startResponder(supply("001A2B3C4D01", 0x00000000, "NOIP", "no address")));
    rs.push_back(startResponder(supply("001A2B3C4D02", 0xE0000001, "MCAST", "multicast address")));
    rs.push_back(startResponder(supply("001A2B3C4D03", 0x0A4D0002, "GOOD", "sound")));
    for (const auto &r : rs)
        QVERIFY(r);
    Bench bench;
    const QString hostBefore = bench.comm.hostText();
    bench.search();
    QCOMPARE(bench.grid()->rowCount(), 5);
    for (const auto &r : rs)
        r->clearReceived();

    // No row chosen.
    bench.grid()->setCurrentCell(-1, -1);
    bench.click("SetDHCPb");
    QVERIFY2(bench.status().contains(QStringLiteral("Select a supply")), qPrintable(bench.status()));

    for (const char *mac : {"00-00-00-00-00-00", "01-1A-2B-3C-4D-5E"}) {
        bench.grid()->setCurrentCell(bench.rowOf(QLatin1String(mac)), ColMac);
        // The MAC is checked by all three buttons, since each of them acts on the one supply it
        // names.
        for (const char *button : {"SetDHCPb", "SetStaticAddrB", "connectb"}) {
            bench.click(button);
            QVERIFY2(bench.status().contains(QStringLiteral("is not the MAC address of one supply")),
                     qPrintable(bench.status()));
        }
    }
    // These two have a sound MAC, so Connect gets past that check and must stop at the address.
    for (const char *mac : {"00-1A-2B-3C-4D-01", "00-1A-2B-3C-4D-02"}) {
        bench.grid()->setCurrentCell(bench.rowOf(QLatin1String(mac)), ColMac);
        bench.click("connectb");
        QVERIFY2(bench.status().contains(QStringLiteral("is not an address")), qPrintable(bench.status()));
    }
    QVERIFY(bench.frontCodes.isEmpty());
    QCOMPARE(bench.comm.hostText(), hostBefore);

    // An access code setting that is not 7 printable characters sends nothing.
    QDir().mkpath(SettingsDir());
    QFile ini(SettingsDir() + QStringLiteral("QuilvoPSUdig.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Eight characters, one more than a code may have. The refusal must not repeat the value in
    // the status line.
    ini.write("[Discovery]\r\nAccessCode=12345678\r\n");
    ini.close();
    bench.grid()->setCurrentCell(bench.rowOf(QStringLiteral("00-1A-2B-3C-4D-03")), ColMac);
    bench.click("SetDHCPb");
    QVERIFY2(bench.status().contains(QStringLiteral("access code")), qPrintable(bench.status()));
    QVERIFY(!bench.status().contains(QStringLiteral("12345678")));
    QTest::qWait(300);
    for (const auto &r : rs)
        QCOMPARE(r->received().size(), 0);

    // A file that cannot be read gives no code at all, and is named.
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The code in this file is a valid one; the two control bytes at the end are what make the
    // whole file unreadable as text.
    ini.write(QByteArray("[Discovery]\r\nAccessCode=Ab3 #9z\r\n").append('\0').append('\x01'));
    ini.close();
    bench.click("SetDHCPb");
    QVERIFY2(bench.status().contains(QStringLiteral("QuilvoPSUdig.ini")), qPrintable(bench.status()));
    QVERIFY(bench.status().contains(QStringLiteral("not a text file")));
    QTest::qWait(300);
    for (const auto &r : rs)
        QCOMPARE(r->received().size(), 0);

    // A code of its own goes into the datagram.
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The same window stays open while the file changes, so the setting must be read again at each
    // click. The blank and the # belong to the code and must go out unaltered.
    ini.write("[Discovery]\r\nAccessCode=Ab3 #9z\r\n");
    ini.close();
    bench.click("SetDHCPb");
    QVERIFY(rs.back()->waitForReceived(1, 2000));
    // Skips command, MAC and flag, 1 + 6 + 1 = 8 bytes, which leaves the code.
    QCOMPARE(rs.back()->received().first().bytes.mid(8), QByteArray("Ab3 #9z"));
    // Later tests expect the default code, so the file must not stay behind.
    QVERIFY(QFile::remove(ini.fileName()));
}

void TestTDiscoveryF::heldPortGivesTheBindErrorLine()
{
    auto r = startResponder(supply("001A2B3C4D5E", 0x0A4D0002, "SIM000012345", "Bench supply 1"));
    QVERIFY(r);
    // Another program holds the answer port.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7025);
    QCOMPARE(::bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    Bench bench;
    bench.choose(0);  // default interface: the requests still go out
    // Enter starts the search, as the window's default button.
    bench.grid()->setFocus();
    QTest::keyClick(bench.grid(), Qt::Key_Return);
    ::close(holder);

    QVERIFY(bench.log().contains(QStringLiteral("!UDP Bind failed with error code 98")));
    QVERIFY2(bench.status().contains(QStringLiteral("port 7025 is held by another program")), qPrintable(bench.status()));
    QVERIFY(bench.child<QPushButton>("SearchB")->isEnabled());
    QCOMPARE(bench.grid()->rowCount(), 0);
    const auto got = r->received();
    // Without a listener no row can appear, yet both requests have to reach the supply.
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].bytes, QByteArray(1, 5));
    QCOMPARE(got[1].bytes, QByteArray(1, 0));
}

// Any host can answer with markup. Shown as rich text, `<img src=...>` in a
// tooltip would open that file when the operator hovers over the cell: a
// FIFO there would hold the program for good.
void TestTDiscoveryF::markupInAnAnswerIsShownAsText()
{
    FifoWatch fifo;
    QVERIFY(fifo.made());
    const QByteArray userData = "<img src=\"" + fifo.path() + "\">";
    // 69 bytes is the longest user data a supply holds; with a longer path the tag could not
    // arrive whole and the test would prove nothing.
    QVERIFY(userData.size() <= 69);
    auto r = startResponder(supply("001A2B3C4D5E", 0x0A4D0002, "<b>SIM1</b>", userData.constData()));
    QVERIFY(r);
    Bench bench;
    bench.choose(2);
    bench.search();
    QCOMPARE(bench.grid()->rowCount(), 1);
    QCOMPARE(bench.cell(0, ColSerial), QStringLiteral("<b>SIM1</b>"));
    QCOMPARE(bench.cell(0, ColUserData), QString::fromLatin1(userData));

    // Counts while events are handled. A program stuck on opening the FIFO would stop the count.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);

    for (int column : {ColUserData, ColSerial}) {
        QWidget *viewport = bench.grid()->viewport();
        const QPoint at = bench.grid()->visualRect(bench.grid()->model()->index(0, column)).center();
        // Sends the event that hovering would cause, at the middle of the cell and in viewport
        // coordinates, so no real mouse is needed.
        QHelpEvent hover(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(!fifo.opened(), "the file named in the answer was opened");
        // The tooltip says what the supply sent, letter for letter.
        QTextDocument shown;
        // Reads the tooltip as rich text, as the tooltip itself may do. A tag taken as markup
        // would not come out as its own letters, so equality with the cell shows that it was
        // escaped.
        shown.setHtml(QToolTip::text());
        QCOMPARE(shown.toPlainText(), bench.cell(0, column));
        const QString p = shotPath(column == ColSerial ? "discovery-markup-serial.png" : "discovery-markup.png");
        if (!p.isEmpty()) {
            QPixmap shot = bench.win.grab();
            // The tooltip is a top-level window and so is missing from the grab; it is painted in
            // at its place. Its class is internal to Qt, hence the match by name.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible()) {
                    QPainter painter(&shot);
                    painter.drawPixmap(bench.win.mapFromGlobal(w->pos()), w->grab());
                }
            QVERIFY(shot.save(p));
        }
        QToolTip::hideText();
    }
    // The window kept handling events throughout.
    const int before = ticks;
    // Six more ticks at 10 ms each need a running event loop after the last tooltip.
    QTRY_VERIFY(ticks > before + 5);
    QVERIFY2(!fifo.opened(), "the file named in the answer was opened");
}

// The longest user data a supply holds fits its column: none of it is cut
// off, beside a short one.
void TestTDiscoveryF::userDataIsReadableWhole()
{
    // A wide letter at the full length, so the column has to be about as wide as user data can
    // make it.
    const QByteArray longest(69, 'W');
    auto a = startResponder(supply("001A2B3C4D5E", 0x0A4D0002, "SIM1", longest.constData()));
    auto b = startResponder(supply("001A2B3C4D5F", 0x0A4D0003, "SIM2", "Bench 2"));
    QVERIFY(a && b);
    Bench bench;
    bench.choose(2);
    bench.search();
    QCOMPARE(bench.grid()->rowCount(), 2);
    QTableWidget *grid = bench.grid();
    const int row = bench.rowOf(QStringLiteral("00-1A-2B-3C-4D-5E"));
    QVERIFY(row >= 0);
    QCOMPARE(bench.cell(row, ColUserData), QString::fromLatin1(longest));
    const int needed = grid->fontMetrics().horizontalAdvance(QString::fromLatin1(longest));
    QVERIFY2(grid->columnWidth(ColUserData) > needed,
             qPrintable(QStringLiteral("%1 <= %2").arg(grid->columnWidth(ColUserData)).arg(needed)));
    // The other columns keep their widths.
    QVERIFY(grid->columnWidth(ColSerial) >= 103);
}

// The request thread of the first pass says it has stopped after the second
// pass began: that message must not stop the second pass's thread, which
// still has to send on the second link.
void TestTDiscoveryF::lateClientStoppedLeavesTheNextPassRunning()
{
    auto r = startResponder(supply("001A2B3C4D5E", 0x0A4D0002, "SIM000012345", "Bench supply 1"));
    QVERIFY(r);
    Bench bench;
    bench.choose(1);  // all interfaces: the second pass sends twice, 100 ms apart
    // Makes the timer post its message once, and shows afterwards that it was posted at all.
    bool posted = false;
    QTimer watch;
    // Polls every 2 ms for the second pass's request on the first link. At that point the thread
    // has about 100 ms left before it sends on the second link, and the message must be handled
    // within that gap.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (posted)
            return;
        for (const ReceivedDatagram &d : r->received())
            if (d.bytes == QByteArray(1, 0) && d.from == Ours0) {
                // The first pass's thread, as its message would name it.
                PostMessage(bench.psu.DiscoveryWnd, WM_DISCOVERY, DS_CLIENT_STOPPED,
                            qintptr(LastRequestThreadId() - 1));
                posted = true;
            }
    });
    watch.start(2);
    bench.search();
    QVERIFY(posted);
    for (quint32 ours : {Ours0, Ours1}) {
        const auto got = from(r->received(), ours);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[1].bytes, QByteArray(1, 0));
    }
}

// A Stop handled while another Stop of the same client waits (its thread's
// own DS_CLIENT_STOPPED arrives then) must not free the thread the outer
// one still waits on.
void TestTDiscoveryF::nestedStopFreesNothingItWaitsOn()
{
    // Freed memory is overwritten, so a use of it shows without a sanitizer.
    mallopt(M_PERTURB, 0xA5);
    // Drives TUDPcl directly, without the discovery window. The bare window ignores what it is
    // sent but gives DiscoveryWnd a valid handle.
    PsuState psu;
    InitProgramValues(psu);
    MessageWindow window([](int, qintptr, qintptr) {});
    psu.DiscoveryWnd = window.handle();
    DiscoveryValues &v = Discovery();
    v.OneInterface = true;
    v.InterfaceAddr = Ours0;
    // Repeated because the two threads do not meet at the same moment each time.
    for (int round = 0; round < 5; ++round) {
        TUDPcl client(psu);
        client.Start();
        // The thread now waits for this thread to take its status line.
        QThread::msleep(100);
        bool nestedRan = false;
        // Queued before the outer Stop() and run from the events which that call handles while it
        // waits; this is what nests the two calls.
        QTimer::singleShot(0, [&] {
            client.Stop();
            nestedRan = true;
        });
        client.Stop();
        // Shows that the inner call really ran inside the outer one. Without it the round would
        // have tested nothing.
        QVERIFY(nestedRan);
        QVERIFY(!client.Running());
    }
    // The setting holds for the whole process, so it is taken back for the tests that follow.
    mallopt(M_PERTURB, 0);
    QTRY_COMPARE(RunningUdpThreads(), 0);
}

// With all interfaces chosen, the access code goes only to the network the
// supply answered from, not to every network the machine is on.
void TestTDiscoveryF::configurationGoesOnlyWhereTheAnswerCameFrom()
{
    ResponderOptions o = supply("001A2B3C4D5E", 0x0A4D0102, "SIM000012345", "Bench supply 1");
    o.answerOnlyTo = Ours1;  // reached through the second link only
    auto r = startResponder(o);
    QVERIFY(r);
    Bench bench;
    // Checks the precondition: all interfaces must be chosen, or a datagram on the second link
    // alone would prove nothing.
    QCOMPARE(bench.child<QComboBox>("AdrListCB")->currentIndex(), 1);
    bench.search();
    QCOMPARE(bench.grid()->rowCount(), 1);
    bench.grid()->setCurrentCell(0, ColMac);
    r->clearReceived();

    bench.click("SetDHCPb");
    QVERIFY(r->waitForReceived(1, 2000));
    QTest::qWait(300);
    const QList<ReceivedDatagram> got = r->received();
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].from, Ours1);
    QCOMPARE(got[0].bytes.mid(8), QByteArray("8065908"));
    QCOMPARE(bench.status(), QStringLiteral(" Enable DHCP on: 10.77.1.1"));
}

// Any host can answer in a supply's name with an address of its choice.
void TestTDiscoveryF::answerNamingAnotherAddressConnectsOnlyWhenConfirmed()
{
    ResponderOptions o = supply("001A2B3C4D5E", 0x0A4D0002, "SIM000012345", "Bench supply 1");
    o.answerFrom = 0x0A4D0003;  // 10.77.0.3 answers, naming 10.77.0.2
    auto r = startResponder(o);
    QVERIFY(r);
    Bench bench;
    bench.choose(2);
    bench.search();
    QCOMPARE(bench.grid()->rowCount(), 1);
    bench.grid()->setCurrentCell(0, ColMac);
    const QString hostBefore = bench.comm.hostText();

    // "No" comes first, so that the host text can still be compared with its starting value and no
    // front panel code has been posted yet.
    for (bool yes : {false, true}) {
        QString asked;
        // The message box runs its own event loop inside the click, so the reply must be queued
        // beforehand; it waits until the box is the active modal widget.
        QTimer::singleShot(0, &bench.win, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            asked = box->text();
            box->done(yes ? QMessageBox::Yes : QMessageBox::No);
        });
        bench.click("connectb");
        QVERIFY2(asked.contains(QStringLiteral("10.77.0.2")) && asked.contains(QStringLiteral("10.77.0.3")),
                 qPrintable(asked));
        QCOMPARE(bench.comm.hostText(), yes ? QStringLiteral("10.77.0.2") : hostBefore);
        QTRY_COMPARE(bench.frontCodes.size(), yes ? 1 : 0);
        // When no code is expected the wait above succeeds at once, so this pause gives an
        // unwanted message, or a second one after "Yes", time to arrive.
        QTest::qWait(50);
        QCOMPARE(bench.frontCodes.size(), yes ? 1 : 0);
    }
    // value() gives 0 for an empty list where an index would assert.
    QCOMPARE(bench.frontCodes.value(0), int(FP_DISCOVERY_CONNECT));
}

int main(int argc, char **argv)
{
    // Must come before anything opens a socket or a window. init() later confirms, test by test,
    // that the process sees test addresses only.
    EnterPrivateNetwork(argc, argv);
    QApplication app(argc, argv);
    TestTDiscoveryF tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_tdiscoveryf.moc"
