/*
 * Feeds parameter lists to ParseStartupOptions and IsHelpRequest and compares the results with
 * tables of expected values. QtTest runs each _data slot first to fill its table, then calls the
 * slot of the same name once per row. The rows pin down the syntax: after a single slash the value
 * is the next parameter, after a double slash it follows an equals sign. No application object is
 * created, so both functions must work without one.
 */
#include "shell/commandline.h"

#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void options_data();
    void options();
    void help_data();
    void help();
};

using IntOpt = std::optional<int>;

void TestCommandLine::options_data()
{
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    // An absent number is written as -1 because the column holds a plain int, while the parser
    // returns an optional.
    QTest::addColumn<int>("left");   // -1: no value
    QTest::addColumn<int>("upper");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("noconnect");
    QTest::addColumn<bool>("fast");

    QTest::newRow("nothing") << QStringList{} << "" << "" << "" << -1 << -1 << false << false << false;
    QTest::newRow("address port connect")
        << QStringList{"/a", "127.0.0.5", "/p", "8462", "/c"} << "" << "127.0.0.5" << "8462" << -1 << -1 << true
        << false << false;
    QTest::newRow("long form with value") << QStringList{"//title=Bench 3"} << "Bench 3" << "" << "" << -1 << -1
                                          << false << false << false;
    // A repeated option replaces the earlier value. This holds within one spelling; the row with
    // the letter before the long name shows the rule between spellings.
    QTest::newRow("last match wins") << QStringList{"/a", "127.0.0.5", "/a", "127.0.0.6"} << "" << "127.0.0.6" << ""
                                     << -1 << -1 << false << false << false;
    QTest::newRow("long name short form") << QStringList{"/address", "127.0.0.5"} << "" << "127.0.0.5" << "" << -1
                                          << -1 << false << false << false;
    QTest::newRow("long form takes value only after =")
        << QStringList{"//address", "127.0.0.5"} << "" << "" << "" << -1 << -1 << false << false << false;
    QTest::newRow("long form letter") << QStringList{"//a=127.0.0.7"} << "" << "127.0.0.7" << "" << -1 << -1 << false
                                      << false << false;
    // Neither capital is recognised, so "Bench" is a stray parameter too and the title stays
    // empty.
    QTest::newRow("case sensitive") << QStringList{"/T", "Bench", "/C"} << "" << "" << "" << -1 << -1 << false
                                    << false << false;
    // The parser reports both flags as given and does not let one cancel the other.
    QTest::newRow("connect and noconnect") << QStringList{"/c", "/n"} << "" << "" << "" << -1 << -1 << true << true
                                           << false;
    // A flag counts even with a value attached, and a long name works after one slash as well as
    // two.
    QTest::newRow("long flags") << QStringList{"//fast", "//noconnect=x", "/connect"} << "" << "" << "" << -1 << -1
                                << true << true << true;
    // A number that cannot be read is not the same as a missing option: left becomes 10, while
    // upper, never given, stays without a value.
    QTest::newRow("left not a number") << QStringList{"/l", "abc"} << "" << "" << "" << 10 << -1 << false << false
                                       << false;
    QTest::newRow("left and upper") << QStringList{"/l", "539", "//upper=1"} << "" << "" << "" << 539 << 1 << false
                                    << false << false;
    // The option after /a is not swallowed as its value: the address stays empty and /c still sets
    // connect.
    QTest::newRow("value option followed by option")
        << QStringList{"/a", "/c"} << "" << "" << "" << -1 << -1 << true << false << false;
    QTest::newRow("value option last") << QStringList{"/p"} << "" << "" << "" << -1 << -1 << false << false << false;
    // The letter form wins over the long name even though the long name comes later.
    QTest::newRow("letter before long name")
        << QStringList{"/t", "Letter", "//title=Long"} << "Letter" << "" << "" << -1 << -1 << false << false << false;
    // A dash does not introduce an option here, although a help request accepts "-?".
    QTest::newRow("stray and unknown ignored")
        << QStringList{"stray", "/zz", "/", "-a", "x"} << "" << "" << "" << -1 << -1 << false << false << false;
}

void TestCommandLine::options()
{
    QFETCH(QStringList, params);
    const StartupOptions o = ParseStartupOptions(params);
    QTEST(o.title, "title");
    QTEST(o.address, "address");
    QTEST(o.port, "port");
    QTEST(o.left.value_or(-1), "left");
    QTEST(o.upper.value_or(-1), "upper");
    QTEST(o.connect, "connect");
    QTEST(o.noconnect, "noconnect");
    QTEST(o.fast, "fast");
}

void TestCommandLine::help_data()
{
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<bool>("help");
    QTest::newRow("slash") << QStringList{"/?"} << true;
    QTest::newRow("dash") << QStringList{"-?"} << true;
    QTest::newRow("bare") << QStringList{"?"} << true;
    // A question mark anywhere in the first parameter is enough; the next row shows that later
    // parameters do not count.
    QTest::newRow("inside") << QStringList{"abc?def", "/c"} << true;
    QTest::newRow("not first") << QStringList{"/c", "/?"} << false;
    // With no parameters there is no first one to look at, and the answer must be false.
    QTest::newRow("none") << QStringList{} << false;
}

void TestCommandLine::help()
{
    QFETCH(QStringList, params);
    QTEST(IsHelpRequest(params), "help");
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
