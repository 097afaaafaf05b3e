/*
 * Checks small helpers of the shell: number and byte texts, the millisecond clock, message
 * delivery during PumpDelay, the help texts and the maker's link. The message tests depend on an
 * order of calls: a MessageWindow must exist before its handle can be posted to, and its handler
 * is expected to have run by the time PumpDelay returns. The link test builds a small installation
 * tree in a temporary folder and asks again as the tree grows.
 */
#include "shell/helpers.h"
#include "shell/helptexts.h"
#include "shell/messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

class TestHelpers : public QObject
{
    Q_OBJECT
private slots:
    void formatAdaptive_data();
    void formatAdaptive();
    void byteTexts();
    void tickCountsMilliseconds();
    void pumpDelayHandlesQueuedMessages();
    void pumpDelayZeroStillProcesses();
    void helpTexts();
    void makerAddressNeverPointsAtTheBuildTree();
};

void TestHelpers::formatAdaptive_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("text");
    QTest::newRow("small") << 0.5 << "0.5000";
    // Decimals fall as the size grows, and the limits belong to the lower band: 10 still gets four
    // decimals, while 10.0001 gets three and shows as 10.000. In the same way 1000 gets two and
    // 1234.5 gets one. The sign does not count, so -150 is treated like 150.
    QTest::newRow("ten is small") << 10.0 << "10.0000";
    QTest::newRow("just above ten") << 10.0001 << "10.000";
    QTest::newRow("tens") << 12.3456 << "12.346";
    QTest::newRow("negative hundreds") << -150.0 << "-150.00";
    QTest::newRow("thousand") << 1000.0 << "1000.00";
    QTest::newRow("above thousand") << 1234.5 << "1234.5";
    QTest::newRow("grows past width") << 123456.7 << "123456.7";
    QTest::newRow("negative small padded") << -0.25 << "-0.2500";
    QTest::newRow("zero") << 0.0 << "0.0000";
}

void TestHelpers::formatAdaptive()
{
    QFETCH(double, x);
    QFETCH(QString, text);
    QCOMPARE(FormatAdaptive(x), text);
}

void TestHelpers::byteTexts()
{
    const struct { quint8 b; const char *hex; const char *dec; } cases[] = {
        {0, "00", "000"}, {7, "07", "007"}, {10, "0A", "010"}, {16, "10", "016"},
        {20, "14", "020"}, {100, "64", "100"}, {255, "FF", "255"},
    };
    for (const auto &c : cases) {
        QCOMPARE(ByteToHex2(c.b), QString::fromLatin1(c.hex));
        QCOMPARE(ByteToDec3(c.b), QString::fromLatin1(c.dec));
    }
}

// The session's periods and time-outs are all in milliseconds.
void TestHelpers::tickCountsMilliseconds()
{
    const qint64 before = TickMs();
    QThread::msleep(120);
    const qint64 passed = TickMs() - before;
    // A clock in seconds would fail the lower limit, and one in microseconds, with about 120000,
    // the upper. The wide gap leaves room for a busy machine.
    QVERIFY2(passed >= 120 && passed < 5000, qPrintable(QString::number(passed)));
}

void TestHelpers::pumpDelayHandlesQueuedMessages()
{
    QList<int> seen;
    MessageWindow w([&](int, qintptr code, qintptr) { seen << int(code); });
    PostMessage(w.handle(), WM_COMMLINK, 1, 0);
    PostMessage(w.handle(), WM_COMMLINK, 2, 0);
    PostMessage(0, WM_COMMLINK, 3, 0);  // goes nowhere
    PumpDelay(20);
    // Both messages arrive in the order they were posted, and the 3 sent to handle 0 does not
    // appear.
    QCOMPARE(seen, (QList<int>{1, 2}));
}

void TestHelpers::pumpDelayZeroStillProcesses()
{
    bool handled = false;
    MessageWindow w([&](int, qintptr, qintptr) { handled = true; });
    PostMessage(w.handle(), WM_FRONTPANEL, 0, 0);
    // Even a wait of zero must handle what is already queued.
    PumpDelay(0);
    QVERIFY(handled);
}

void TestHelpers::helpTexts()
{
    // The exact length is fixed, so an edit that makes the text longer or shorter needs a new
    // number here.
    QCOMPARE(StartupHelpText().size(), 216);
    QVERIFY(StartupHelpText().contains(QLatin1String("\n/c - connect on startup\n/f - fast reading mode\n")));
    const QString about = HelpAndAboutText();
    // The split looks for CR LF pairs. The command line part ends its lines with LF alone, so its
    // own blank line does not make a fourth piece.
    const QStringList pieces = about.split(QStringLiteral("\r\n\r\n"));
    QCOMPARE(pieces.size(), 3);
    QVERIFY(pieces[0].startsWith(QLatin1String("Description: ")));
    QVERIFY(pieces[0].size() <= 255);
    QVERIFY(pieces[0].contains(QRegularExpression(QStringLiteral("\r\nFile Version: \\d+\\.\\d+\\.\\d+\\.\\d+\r\n"))));
    QVERIFY(pieces[0].contains(
        QRegularExpression(QStringLiteral("\r\nDate: \\d{4}-\\d{2}-\\d{2} at \\d{2}:\\d{2}:\\d{2}\r\n"))));
    QVERIFY(pieces[0].contains(QLatin1String("\r\nCompany Name: ")));
    QVERIFY(pieces[2].startsWith(QLatin1String("Command line options: \n /t - application \"title\"\n")));
    QVERIFY(pieces[2].endsWith(QLatin1String(" /f - fast reading mode\n\nqvpsuctl /a 192.168.0.151")));
}

void TestHelpers::makerAddressNeverPointsAtTheBuildTree()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString bin = prefix.path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    // A program outside an installation (a build folder): the label is inert.
    QCOMPARE(MakerAddress({}, bin), QString());
    // An address that is given comes back unchanged.
    QCOMPARE(MakerAddress(QStringLiteral("https://example.org/"), bin), QStringLiteral("https://example.org/"));

    // Installed: the README beside it.
    QVERIFY(QDir().mkpath(prefix.path() + QStringLiteral("/share/doc/qvpsuctl")));
    QFile readme(prefix.path() + QStringLiteral("/share/doc/qvpsuctl/README.md"));
    QVERIFY(readme.open(QIODevice::WriteOnly));
    readme.close();
    // The expected path has its symbolic links resolved, so MakerAddress must resolve them too
    // where the temporary folder is reached through a link.
    QCOMPARE(MakerAddress({}, bin), QStringLiteral("file://") + QFileInfo(readme).canonicalFilePath());
}

QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
