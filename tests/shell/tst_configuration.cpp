/*
 * Drives ReadConfiguration and WriteConfiguration with documents built from byte strings rather
 * than files on disk. The usual path runs from loadData through ReadConfiguration into a
 * Configuration, then through WriteConfiguration into a second, empty IniDocument whose bytes are
 * searched for the expected line. Starting from an empty document shows that the text came from
 * the Configuration and is not left over from loading. The test of foreign keys writes back into
 * the document it loaded, because keeping such keys can be seen only there. Methods ending in
 * _data supply rows, and Qt Test runs the method of the matching name once per row.
 */
#include "frontpanel/sequencefile.h"
#include "shell/configuration.h"
#include "shell/inidocument.h"

#include <QTest>

// The configuration file's keys: defaults, encodings, the check delay's
// range, and a save that keeps what it does not write.
class TestConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void defaultsWithoutFile();
    void measDelayIsClamped_data();
    void measDelayIsClamped();
    void milliUnitsRoundTrip();
    void garbageKeepsDefaults();
    void saveKeepsForeignKeysAndDropsDeletedSteps();
    void reconnectAutomatically_data();
    void reconnectAutomatically();
    void bridgeSection_data();
    void bridgeSection();
    void notificationsSection_data();
    void notificationsSection();
};

void TestConfiguration::defaultsWithoutFile()
{
    // Nothing is loaded, so the values below can come only from the built-in defaults.
    IniDocument ini;
    const Configuration c = ReadConfiguration(ini);
    QCOMPARE(c.Address, QStringLiteral("192.168.1.180"));
    QCOMPARE(c.Port, QStringLiteral("8462"));
    QVERIFY(c.ResetOnConnect);
    QCOMPARE(c.SaveMeasEvery, 10);
    QCOMPARE(c.MeasDelay, 200);
    QCOMPARE(c.ResMIN, 0.4);
    QCOMPARE(c.ResMAX, 1.2);
    QCOMPARE(c.PowMIN, 1.3);
    QCOMPARE(c.VoltMAX, 1.6);
    QCOMPARE(c.AmpMAX, 1.8);
    QCOMPARE(c.SetVolt, 1.9);
    QCOMPARE(c.SetAMP, 2.0);
    QVERIFY(!c.FastMode && !c.ConnectAutomatically && !c.OutputCheck);
}

void TestConfiguration::measDelayIsClamped_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("delay");
    // 3 is raised to 10 and 99999 is lowered to 5000, while 500 lies inside the range and passes
    // unchanged. This holds for text that parses as a number; other text gives the default of 200,
    // as garbageKeepsDefaults shows.
    QTest::newRow("3") << QByteArray("3") << 10;
    QTest::newRow("99999") << QByteArray("99999") << 5000;
    QTest::newRow("500") << QByteArray("500") << 500;
}

void TestConfiguration::measDelayIsClamped()
{
    QFETCH(QByteArray, value);
    QFETCH(int, delay);
    IniDocument ini;
    ini.loadData("[Output]\r\nMeasDelay=" + value + "\r\n");
    const Configuration c = ReadConfiguration(ini);
    QCOMPARE(c.MeasDelay, delay);
    IniDocument out;
    QVERIFY(WriteConfiguration(out, c));
    // The limited value is the one written, so a file that said 3 is saved with 10. The line end
    // in the search keeps 500 from matching 5000.
    QVERIFY(out.toBytes().contains("MeasDelay=" + QByteArray::number(delay) + "\r\n"));
}

void TestConfiguration::milliUnitsRoundTrip()
{
    IniDocument ini;
    // ResetOnConnect and FastMode are both set against their defaults, so a reader that ignored
    // either key would fail here.
    ini.loadData("[Output]\nResMIN=1234\n[Device]\nInitString3=syst:rem\nResetOnConnect=0\nFastMode=1\n");
    const Configuration c = ReadConfiguration(ini);
    // The file holds thousandths: 1234 reads as 1.234. QCOMPARE allows doubles a tiny relative
    // difference, so the last bits need not agree.
    QCOMPARE(c.ResMIN, 1.234);
    QCOMPARE(c.InitString[3], QStringLiteral("syst:rem"));
    QVERIFY(!c.ResetOnConnect);
    QVERIFY(c.FastMode);
    IniDocument out;
    QVERIFY(WriteConfiguration(out, c));
    const QByteArray bytes = out.toBytes();
    QVERIFY(bytes.contains("ResMIN=1234\r\n"));
    QVERIFY(bytes.contains("InitString3=syst:rem\r\n"));
    // A file made new holds the device keys, then the init strings, then the output keys.
    QVERIFY(bytes.indexOf("SaveMeasEvery=") < bytes.indexOf("InitString0="));
    QVERIFY(bytes.indexOf("InitString5=") < bytes.indexOf("[Output]"));
}

void TestConfiguration::garbageKeepsDefaults()
{
    IniDocument ini;
    // Letters, an empty value, a number beyond 32 bits and an exponent: none is taken as a value.
    // MeasDelay=1e3 therefore gives the default 200, not 1000 and not a limit of the range.
    ini.loadData("[Device]\nSaveMeasEvery=abc\nPort=\n[Output]\nResMIN=99999999999999\nMeasDelay=1e3\n");
    const Configuration c = ReadConfiguration(ini);
    QCOMPARE(c.SaveMeasEvery, 10);
    QCOMPARE(c.Port, QStringLiteral("8462"));
    QCOMPARE(c.ResMIN, 0.4);
    QCOMPARE(c.MeasDelay, 200);
    // The comparison includes the order, which is not that of the file: ResMIN stands before
    // MeasDelay there. Port is not listed, because an empty value counts as not set rather than as
    // malformed.
    QCOMPARE(ini.malformedKeys(),
             (QStringList{QStringLiteral("SaveMeasEvery"), QStringLiteral("MeasDelay"), QStringLiteral("ResMIN")}));
}

void TestConfiguration::saveKeepsForeignKeysAndDropsDeletedSteps()
{
    IniDocument ini;
    ini.loadData("[Device]\nReconnectAutomatically=1\n[Discovery]\nAccessCode=1234567\n"
                 "[Curve]\nDuration001=5\nDuration002=5\nDuration003=5\n");
    LocalSequence seq;
    ReadSequenceSections(ini, seq);
    QCOMPARE(seq.Curve.count(), 3);
    // Steps count from 1, so this takes out the last one and leaves its Duration003 line stale in
    // the loaded document.
    seq.Curve.remove(3);
    QVERIFY(WriteConfiguration(ini, ReadConfiguration(ini)));
    QVERIFY(WriteSequenceSections(ini, seq));
    const QByteArray bytes = ini.toBytes();
    QVERIFY(bytes.contains("ReconnectAutomatically=1\r\n"));
    QVERIFY(bytes.contains("[Discovery]\r\nAccessCode=1234567\r\n"));
    // If the writer only overwrote the two remaining steps, the old third line would stay and the
    // deleted step would return at the next load.
    QVERIFY(!bytes.contains("Duration003"));
}

void TestConfiguration::reconnectAutomatically_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("on");
    QTest::newRow("no file") << QByteArray() << true;
    // A missing key means on, even when its section is there.
    QTest::newRow("key missing") << QByteArray("[Device]\nFastMode=1\n") << true;
    QTest::newRow("off") << QByteArray("[Device]\nReconnectAutomatically=0\n") << false;
    QTest::newRow("on") << QByteArray("[device]\nreconnectautomatically=1\n") << true;
}

void TestConfiguration::reconnectAutomatically()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, on);
    IniDocument ini;
    ini.loadData(file);
    const Configuration c = ReadConfiguration(ini);
    QCOMPARE(c.ReconnectAutomatically, on);
    IniDocument out;
    QVERIFY(WriteConfiguration(out, c));
    // The key is written even when it holds the default, and as 1 or 0.
    QVERIFY(out.toBytes().contains(QByteArray("ReconnectAutomatically=") + (on ? "1" : "0") + "\r\n"));
}

void TestConfiguration::bridgeSection_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("port");
    QTest::newRow("no file: off, 5025") << QByteArray() << false << 5025;
    QTest::newRow("on, own port") << QByteArray("[Bridge]\nEnabled=1\nPort=5555\n") << true << 5555;
    // 70000 is above 65535, the highest TCP port. It is replaced by the default instead of being
    // moved to the nearest limit as MeasDelay is, and Enabled keeps its own value.
    QTest::newRow("port out of range") << QByteArray("[Bridge]\nEnabled=1\nPort=70000\n") << true << 5025;
    QTest::newRow("port zero") << QByteArray("[Bridge]\nPort=0\n") << false << 5025;
}

void TestConfiguration::bridgeSection()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, enabled);
    QFETCH(int, port);
    IniDocument ini;
    ini.loadData(file);
    const Configuration c = ReadConfiguration(ini);
    QCOMPARE(c.BridgeEnabled, enabled);
    QCOMPARE(c.BridgePort, port);
    IniDocument out;
    QVERIFY(WriteConfiguration(out, c));
    const QByteArray bytes = out.toBytes();
    // The search spans the header and both keys in one piece, so it also fixes their order. It
    // ties Port to this section, since [Device] has a key of the same name. For the row with 70000
    // it expects 5025 in the saved text.
    QVERIFY(bytes.contains(QByteArray("[Bridge]\r\nEnabled=") + (enabled ? "1" : "0") + "\r\nPort="
                           + QByteArray::number(port) + "\r\n"));
}

void TestConfiguration::notificationsSection_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("enabled");
    // Unlike the bridge, this is on until the file turns it off.
    QTest::newRow("no file: on") << QByteArray() << true;
    QTest::newRow("off") << QByteArray("[Notifications]\nEnabled=0\n") << false;
    QTest::newRow("on") << QByteArray("[Notifications]\nEnabled=1\n") << true;
}

void TestConfiguration::notificationsSection()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, enabled);
    IniDocument ini;
    ini.loadData(file);
    const Configuration c = ReadConfiguration(ini);
    QCOMPARE(c.NotificationsEnabled, enabled);
    IniDocument out;
    QVERIFY(WriteConfiguration(out, c));
    QVERIFY(out.toBytes().contains(QByteArray("[Notifications]\r\nEnabled=") + (enabled ? "1" : "0") + "\r\n"));
}

QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
