/*
 * Checks the discovery protocol without a network: the bytes of the datagrams sent, how an answer
 * is cut into table cells, the address and settings checks, the store of answers and the access
 * code read from the settings file. Nearly every case is a table whose _data function lists inputs
 * with expected results, and the function of the same name runs once per row. Answers come from
 * one builder that lays the example supply's fields into a datagram of any length. In several
 * tables an empty expected value means that the input is refused.
 */
#include "discovery/accesscode.h"
#include "discovery/discoveryprotocol.h"
#include "discovery/discoveryvalues.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The same bytes as the default MAC in answer(), so sent and received datagrams speak of one
// supply.
const MacAddress Mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// The spaces only group the bytes for reading and are dropped before decoding.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// An answer of `length` bytes with the example supply's fields.
QByteArray answer(int length, char dhcpFlag = 1, QByteArray mac = hex("001A2B3C4D5E"))
{
    // Starts as zeros; a field is laid in only where the length has room for it. Each replacement
    // is as long as what it replaces, so the datagram keeps exactly `length` bytes.
    QByteArray d(length, '\0');
    // Below six bytes both sides are cut to `length`, so a three-byte answer holds the first three
    // bytes of the MAC.
    d.replace(0, qMin<qsizetype>(6, length), mac.left(length));
    if (length >= 18)
        d.replace(6, 12, hex("C0A801B7 FFFFFF00 C0A80101"));
    if (length >= 31)
        d.replace(18, 9, "SN1234567");
    if (length >= 60)
        d.replace(40, 12, "Bench PSU 1!");
    // Byte 107 exists only from 108 bytes on, hence "greater than" where the other fields use "at
    // least".
    if (length > 107)
        d[107] = dhcpFlag;
    return d;
}

} // namespace

class TestDiscoveryProtocol : public QObject
{
    Q_OBJECT
private slots:
    void datagramsByteForByte_data();
    void datagramsByteForByte();
    void answerCells_data();
    void answerCells();
    void hexDumpMasksTheAccessCode();
    void parseAddressReadsLeniently_data();
    void parseAddressReadsLeniently();
    void strictAddressReadsDecimalFields_data();
    void strictAddressReadsDecimalFields();
    void staticSettingsNameTheFaultyField_data();
    void staticSettingsNameTheFaultyField();
    void usableMacAndConnectableAddress_data();
    void usableMacAndConnectableAddress();
    void storeKeepsDistinctAnswersOfAnySize_data();
    void storeKeepsDistinctAnswersOfAnySize();
    void storeHoldsAtMost251Answers();
    void accessCodeSetting_data();
    void accessCodeSetting();
};

void TestDiscoveryProtocol::datagramsByteForByte_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("first request") << RequestDatagram(RequestFirst) << hex("05");
    QTest::newRow("second request") << RequestDatagram(RequestSecond) << hex("00");
    // The command byte 4, the six MAC bytes, 1 for on or 0 for off, then the access code as seven
    // ASCII bytes. The next row takes a code with a blank and punctuation to show that its
    // characters go out unchanged.
    QTest::newRow("DHCP on") << DhcpModeDatagram(Mac, true, "8065908")
                             << hex("04 001A2B3C4D5E 01 38303635393038");
    QTest::newRow("DHCP off") << DhcpModeDatagram(Mac, false, "ab cd!~")
                              << hex("04 001A2B3C4D5E 00 6162206364217E");
    // Command 1, the MAC, then address, mask and gateway, each with its highest byte first:
    // 0xC0A801B7 goes out as C0 A8 01 B7.
    QTest::newRow("address") << AddressDatagram(Mac, 0xC0A801B7, 0xFFFFFF00, 0xC0A80101)
                             << hex("01 001A2B3C4D5E C0A801B7 FFFFFF00 C0A80101");
    QTest::newRow("closing") << ClosingDatagram(Mac) << hex("02 001A2B3C4D5E");
}

void TestDiscoveryProtocol::datagramsByteForByte()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, expected);
    // Compared as hex text, so that a failure prints readable bytes.
    QCOMPARE(datagram.toHex(' '), expected.toHex(' '));
}

void TestDiscoveryProtocol::answerCells_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("cells");
    const QString mac = QStringLiteral("00-1A-2B-3C-4D-5E");
    // Cells show each address field with three digits: byte B7 is 183, byte 01 becomes 001.
    const QString ip = QStringLiteral("192.168.001.183"), mask = QStringLiteral("255.255.255.000"),
                  gw = QStringLiteral("192.168.001.001");
    // Columns in header order: MAC, IP, mask, gateway, DHCP, serial, user data.
    QTest::newRow("105 bytes: too short") << answer(105) << QStringList();
    // The shortest answer accepted. Its DHCP flag at byte 107 is not there yet, nor is it with 107
    // bytes, so both rows show question marks.
    QTest::newRow("106 bytes") << answer(106)
                               << QStringList{mac, ip, mask, gw, QStringLiteral(" ?? "), QStringLiteral("SN1234567"),
                                              QStringLiteral("Bench PSU 1!")};
    QTest::newRow("107 bytes") << answer(107)
                               << QStringList{mac, ip, mask, gw, QStringLiteral(" ?? "), QStringLiteral("SN1234567"),
                                              QStringLiteral("Bench PSU 1!")};
    QTest::newRow("108 bytes, flag 1") << answer(108, 1)
                                       << QStringList{mac, ip, mask, gw, QStringLiteral(" YES"),
                                                      QStringLiteral("SN1234567"), QStringLiteral("Bench PSU 1!")};
    // Only the flag value differs from the row above: 1 reads as YES, 2 as NO.
    QTest::newRow("108 bytes, flag 2") << answer(108, 2)
                                       << QStringList{mac, ip, mask, gw, QStringLiteral(" NO"),
                                                      QStringLiteral("SN1234567"), QStringLiteral("Bench PSU 1!")};
    // The user data runs to byte 200; what lies beyond is not shown.
    QByteArray longAnswer = answer(300);
    // The eleven characters fill bytes 190 to 200 and are the last to show; "extra" starts at 201
    // and is cut off. "Bench PSU 1!" ends at byte 51, so the zero bytes 52 to 189 appear as 138
    // blanks.
    longAnswer.replace(190, 11, "tail at 200");
    longAnswer.replace(201, 5, "extra");
    QTest::newRow("300 bytes") << longAnswer
                               << QStringList{mac, ip, mask, gw, QStringLiteral(" YES"), QStringLiteral("SN1234567"),
                                              QStringLiteral("Bench PSU 1!") + QString(138, QLatin1Char(' '))
                                                  + QStringLiteral("tail at 200")};
    // Serial and user data share bytes 31..37.
    QByteArray overlap = answer(120);
    // The twenty letters fill bytes 18 to 37. The serial shows them all, while the user data
    // starts at byte 31 with the N; the zero bytes 38 and 39 turn into the two blanks before
    // "Bench".
    overlap.replace(18, 20, "ABCDEFGHIJKLMNOPQRST");
    QTest::newRow("overlap") << overlap
                             << QStringList{mac, ip, mask, gw, QStringLiteral(" YES"),
                                            QStringLiteral("ABCDEFGHIJKLMNOPQRST"),
                                            QStringLiteral("NOPQRST  Bench PSU 1!")};
}

void TestDiscoveryProtocol::answerCells()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, cells);
    const auto got = AnswerCells(answer);
    // An empty list in the table stands for an answer too short to give cells at all.
    QCOMPARE(got.has_value(), !cells.isEmpty());
    if (got) {
        QCOMPARE(*got, cells);
        // Ties the column constant to the header text, so that moving one without the other fails.
        QCOMPARE(QString::fromLatin1(DiscoveryHeaders[ColDhcp]), QStringLiteral("DHCP"));
    }
}

void TestDiscoveryProtocol::hexDumpMasksTheAccessCode()
{
    QCOMPARE(HexDump(hex("0400FF")), QStringLiteral("[ 04 00 FF ]"));
    // With no bytes a single blank remains between the brackets.
    QCOMPARE(HexDump(QByteArray()), QStringLiteral("[ ]"));
    const QByteArray dhcp = DhcpModeDatagram(Mac, true, "8065908");
    // Only the seven bytes of the access code turn into stars; command, MAC and the on/off byte
    // stay readable.
    QCOMPARE(ConfigHexDump(dhcp), QStringLiteral("[ 04 00 1A 2B 3C 4D 5E 01 ** ** ** ** ** ** ** ]"));
    // A closing datagram carries no code and is therefore shown whole.
    QCOMPARE(ConfigHexDump(ClosingDatagram(Mac)), QStringLiteral("[ 02 00 1A 2B 3C 4D 5E ]"));
}

void TestDiscoveryProtocol::parseAddressReadsLeniently_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    // A missing field counts as 0.
    QTest::newRow("three fields") << "10.0.0" << "10.0.0.0";
    // A field above 255 spills into the one before it: 300 is 256 + 44, so the third field goes
    // from 1 to 2 and the last becomes 44.
    QTest::newRow("overflow carries") << "192.168.1.300" << "192.168.2.44";
    QTest::newRow("leading zeros") << "192.168.001.183" << "192.168.1.183";
    // A leading zero does not mean octal: 017 stays 17 and does not become 15.
    QTest::newRow("leading zeros are decimal") << "192.168.001.017" << "192.168.1.17";
    QTest::newRow("not a number") << "abc" << "0.0.0.0";
    // With a fifth field the last place comes out as 0, not as 4.
    QTest::newRow("five fields") << "1.2.3.4.5" << "1.2.3.0";
}

void TestDiscoveryProtocol::parseAddressReadsLeniently()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QCOMPARE(AddressText(ParseAddress(text)), address);
}

void TestDiscoveryProtocol::strictAddressReadsDecimalFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");  // empty: refused
    QTest::newRow("plain") << "10.77.0.2" << "10.77.0.2";
    QTest::newRow("leading zeros are decimal") << "192.168.001.017" << "192.168.1.17";
    QTest::newRow("three fields") << "10.0.0" << "";
    QTest::newRow("five fields") << "1.2.3.4.5" << "";
    // The lenient reader above carries this overflow into the next field; here it is refused.
    QTest::newRow("above 255") << "192.168.1.300" << "";
    QTest::newRow("empty field") << "1..2.3" << "";
    QTest::newRow("sign") << "1.2.3.-4" << "";
    QTest::newRow("hex") << "0x1.2.3.4" << "";
    // The number of digits does not matter, only the value: the zeros leave 4.
    QTest::newRow("many digits") << "1.2.3.00000000000000000000004" << "1.2.3.4";
    // Too large for any built-in integer, so it must be refused and not wrap round to something
    // that fits.
    QTest::newRow("huge") << "1.2.3.99999999999999999999" << "";
}

void TestDiscoveryProtocol::strictAddressReadsDecimalFields()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    const auto a = StrictAddress(text);
    // A refused text is compared as an empty string, which is how the table marks it.
    QCOMPARE(a ? AddressText(*a) : QString(), address);
}

void TestDiscoveryProtocol::staticSettingsNameTheFaultyField_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("field");  // empty: accepted
    QTest::newRow("sound") << "192.168.001.017" << "255.255.255.0" << "192.168.1.1" << "";
    // An all-zero gateway means "none" and is accepted, though it does not lie in the subnet.
    QTest::newRow("no gateway") << "10.77.0.50" << "255.255.0.0" << "0.0.0.0" << "";
    QTest::newRow("ip above 255") << "192.168.1.300" << "255.255.255.0" << "0.0.0.0" << "IP Address";
    QTest::newRow("ip three fields") << "192.168.1" << "255.255.255.0" << "0.0.0.0" << "IP Address";
    // The one bits of a mask have to run on from the top without a gap; here zeros stand between
    // two groups of ones.
    QTest::newRow("mask with a hole") << "10.0.0.5" << "255.0.255.0" << "0.0.0.0" << "Mask";
    QTest::newRow("mask zero") << "10.0.0.5" << "0.0.0.0" << "0.0.0.0" << "Mask";
    QTest::newRow("mask typo") << "10.0.0.5" << "255.255.255" << "0.0.0.0" << "Mask";
    QTest::newRow("this network") << "0.1.2.3" << "255.255.255.0" << "0.0.0.0" << "IP Address";
    QTest::newRow("loopback") << "127.0.0.5" << "255.0.0.0" << "0.0.0.0" << "IP Address";
    QTest::newRow("multicast") << "224.0.0.5" << "255.255.255.0" << "0.0.0.0" << "IP Address";
    // Under this mask the last field is the host part. All zeros name the network itself and all
    // ones, as in the next row, its broadcast, so neither can be a device.
    QTest::newRow("network address") << "192.168.1.0" << "255.255.255.0" << "0.0.0.0" << "IP Address";
    QTest::newRow("broadcast address") << "192.168.1.255" << "255.255.255.0" << "0.0.0.0" << "IP Address";
    // The gateway has to lie in the subnet of the address: their third fields are 2 and 1 under a
    // mask that compares them.
    QTest::newRow("gateway elsewhere") << "192.168.1.5" << "255.255.255.0" << "192.168.2.1" << "Gateway";
    QTest::newRow("gateway is broadcast") << "192.168.1.5" << "255.255.255.0" << "192.168.1.255" << "Gateway";
    QTest::newRow("gateway junk") << "192.168.1.5" << "255.255.255.0" << "x" << "Gateway";
}

void TestDiscoveryProtocol::staticSettingsNameTheFaultyField()
{
    QFETCH(QString, ip);
    QFETCH(QString, mask);
    QFETCH(QString, gateway);
    QFETCH(QString, field);
    const StaticCheck c = CheckStaticSettings(ip, mask, gateway);
    // Settings are present exactly when no field is at fault; otherwise the error text has to open
    // with the name of that field.
    QCOMPARE(c.settings.has_value(), field.isEmpty());
    if (field.isEmpty())
        QCOMPARE(c.error, QString());
    else
        QVERIFY2(c.error.startsWith(field), qPrintable(c.error));
    // Reads the settings only for a row that is accepted, so the optional is known to be filled by
    // the check above.
    if (ip == QLatin1String("192.168.001.017"))
        QCOMPARE(AddressText(c.settings->ip), QStringLiteral("192.168.1.17"));
}

void TestDiscoveryProtocol::usableMacAndConnectableAddress_data()
{
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<bool>("usable");
    QTest::newRow("supply") << hex("001A2B3C4D5E") << true;
    QTest::newRow("all zero") << hex("000000000000") << false;
    QTest::newRow("broadcast") << hex("FFFFFFFFFFFF") << false;
    // The lowest bit of the first byte marks a group address: 01 has it set, so it cannot name a
    // single device.
    QTest::newRow("group bit") << hex("011A2B3C4D5E") << false;
    // The next bit, 02, only says that the address was assigned locally; such a device can still
    // be used.
    QTest::newRow("locally administered") << hex("021A2B3C4D5E") << true;
}

void TestDiscoveryProtocol::usableMacAndConnectableAddress()
{
    QFETCH(QByteArray, mac);
    QFETCH(bool, usable);
    QCOMPARE(IsUsableMac(AnswerMac(mac)), usable);
    // The connectable addresses, alongside (the MAC table gives the rows).
    QVERIFY(IsConnectableAddress(0x0A4D0002, 0xFFFFFF00));
    QVERIFY(!IsConnectableAddress(0, 0xFFFFFF00));
    QVERIFY(!IsConnectableAddress(0xFFFFFFFF, 0xFFFFFF00));
    // Addresses starting with E0, which is 224, are multicast.
    QVERIFY(!IsConnectableAddress(0xE0000001, 0xFFFFFF00));
    QVERIFY(!IsConnectableAddress(0x0A4D00FF, 0xFFFFFF00));  // the subnet's broadcast
    // The same address as above under a wider mask: the host part is now 00FF, no longer all ones,
    // so it is an ordinary host.
    QVERIFY(IsConnectableAddress(0x0A4D00FF, 0xFFFF0000));
}

void TestDiscoveryProtocol::storeKeepsDistinctAnswersOfAnySize_data()
{
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QList<bool>>("duplicates");
    QTest::addColumn<int>("count");
    const QByteArray a = answer(120);
    QTest::newRow("same answer twice") << QList<QByteArray>{a, a} << QList<bool>{false, true} << 1;
    // The first six bytes alone decide, so a longer answer from the same supply still counts as a
    // duplicate.
    QTest::newRow("same MAC, other fields") << QList<QByteArray>{a, answer(300)} << QList<bool>{false, true} << 1;
    // Bytes that differ only where letter case would fold are different MACs.
    QTest::newRow("case is not folded")
        << QList<QByteArray>{answer(120, 1, "abcdef"), answer(120, 1, "ABCDEF"), answer(120, 1, "abcdeF")}
        << QList<bool>{false, false, false} << 3;
    // Entry 0 is kept empty, so an empty datagram finds its match there and is not stored.
    QTest::newRow("empty matches entry 0") << QList<QByteArray>{QByteArray()} << QList<bool>{true} << 0;
    // A short datagram equals only an entry with the same few bytes: the second "00" repeats the
    // first, but the five-byte piece and the full answer both count as new. That leaves four
    // entries.
    QTest::newRow("short datagrams compare their own bytes")
        << QList<QByteArray>{hex("00"), hex("001A"), hex("00"), a.left(5), a}
        << QList<bool>{false, false, true, false, false} << 4;
    // The two sizes differ, but the first six bytes do not, so one entry remains.
    QTest::newRow("64 KiB junk") << QList<QByteArray>{QByteArray(65535, '\xA5'), QByteArray(65507, '\xA5')}
                                 << QList<bool>{false, true} << 1;
}

void TestDiscoveryProtocol::storeKeepsDistinctAnswersOfAnySize()
{
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QList<bool>, duplicates);
    QFETCH(int, count);
    DiscoveryValues v;
    // A previous search's leftovers beyond the count must not match.
    v.ResponseTable[1] = datagrams.value(0);
    // The count still says that nothing is stored, so the first datagram must come out as new in
    // spite of these two copies.
    v.ResponseTable[2] = datagrams.value(0);
    for (int i = 0; i < datagrams.size(); ++i) {
        const StoreResult r = StoreDatagram(v, datagrams[i]);
        QCOMPARE(r.duplicate, duplicates[i]);
        // The stored length stops at 255, so an answer of 300 bytes reports 255, while
        // LastDatagram keeps all of them.
        QCOMPARE(r.length, int(qMin<qsizetype>(datagrams[i].size(), 255)));
        QCOMPARE(v.LastDatagram, datagrams[i]);
        // Entries are filled from 1 on, so the count is also the index of the newest one.
        if (!r.duplicate)
            QCOMPARE(v.ResponseTable[size_t(v.ResponseCount)], datagrams[i].left(255));
    }
    QCOMPARE(v.ResponseCount, count);
    QVERIFY(v.ResponseTable[0].isEmpty());
}

void TestDiscoveryProtocol::storeHoldsAtMost251Answers()
{
    DiscoveryValues v;
    for (int i = 0; i < 260; ++i) {
        QByteArray d = answer(120);
        // The counter goes into the last two MAC bytes, high byte first, so all 260 answers
        // differ: 259 becomes 01 03.
        d[4] = char(i >> 8);
        d[5] = char(i);
        StoreDatagram(v, d);
    }
    QCOMPARE(v.ResponseCount, 251);
    // Once the table is full, each further answer takes the place of the last entry. The final
    // one, 259, leaves its low byte 3 there.
    QCOMPARE(quint8(v.ResponseTable[251][5]), quint8(259 & 255));
    // The earlier entries stay as they were; filling starts at 1, so entry 250 holds answer 249.
    QCOMPARE(quint8(v.ResponseTable[250][5]), quint8(249));
    // A duplicate of the newest keeps the count.
    StoreDatagram(v, v.ResponseTable[100]);
    QCOMPARE(v.ResponseCount, 251);
}

void TestDiscoveryProtocol::accessCodeSetting_data()
{
    QTest::addColumn<QByteArray>("file");  // empty: no file
    QTest::addColumn<QByteArray>("code");  // empty: refused
    QTest::newRow("no file") << QByteArray() << QByteArray("8065908");
    // A readable file without the key gives the same default as no file at all.
    QTest::newRow("no key") << QByteArray("[Device]\r\nAddress=10.77.0.2\r\n") << QByteArray("8065908");
    QTest::newRow("set") << QByteArray("[Device]\r\nPort=8462\r\n[Discovery]\r\nAccessCode=12ab!#7\r\n")
                         << QByteArray("12ab!#7");
    // Sections and keys are found whatever their case, as in the rest of the file.
    QTest::newRow("any case") << QByteArray("[discovery]\r\naccesscode=12ab!#7\r\n") << QByteArray("12ab!#7");
    // A "[" line without its "]" is no section, here as for the other settings.
    QTest::newRow("broken section line") << QByteArray("[Device]\r\n[\r\nDiscovery]\r\nAccessCode=12ab!#7\r\n")
                                         << QByteArray("8065908");
    // A code has exactly seven characters: eight are refused here and five in the next row.
    QTest::newRow("too long") << QByteArray("[Discovery]\r\nAccessCode=12345678\r\n") << QByteArray();
    QTest::newRow("too short") << QByteArray("[Discovery]\r\nAccessCode=12345\r\n") << QByteArray();
    // A key that is present but empty is refused; the default does not step in for it.
    QTest::newRow("empty") << QByteArray("[Discovery]\r\nAccessCode=\r\n") << QByteArray();
    // The accented letter takes two bytes in UTF-8, which makes the value seven bytes long, so a
    // check of the length alone would let it through.
    QTest::newRow("not ASCII") << QByteArray("[Discovery]\r\nAccessCode=12345\xC3\xA9\r\n") << QByteArray();
    // A file that cannot be read says nothing about the code: no default then.
    QTest::newRow("not text") << QByteArray("[Discovery]\r\nAccessCode=12ab!#7\r\n\0\x01\x02", 37) << QByteArray();
    // The section line adds ten bytes to exactly 1 MiB of filler, so the file is just over the
    // limit.
    QTest::newRow("over 1 MiB") << QByteArray("[Device]\r\n").append(QByteArray(1024 * 1024, ';')) << QByteArray();
}

void TestDiscoveryProtocol::accessCodeSetting()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, code);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("QuilvoPSUdig.ini"));
    // A row without content leaves the path without a file, which is the "no file" case.
    if (!file.isEmpty()) {
        // The file object lives only in this block; its end closes the file and flushes the
        // content before it is read below.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    const AccessCodeSetting s = ReadAccessCodeFrom(path);
    QCOMPARE(s.code, code);
    // Exactly one of the two is filled: a code without an error, or an error without a code.
    QCOMPARE(s.error.isEmpty(), !code.isEmpty());
    // The reason never repeats the code.
    if (!s.error.isEmpty())
        QVERIFY(!s.error.contains(QStringLiteral("12345")));
    // An unreadable file is named, so the operator knows which one to mend.
    if (QByteArray(QTest::currentDataTag()) == "not text" || QByteArray(QTest::currentDataTag()) == "over 1 MiB")
        QVERIFY2(s.error.contains(path), qPrintable(s.error));
}

QTEST_GUILESS_MAIN(TestDiscoveryProtocol)
#include "tst_discoveryprotocol.moc"
