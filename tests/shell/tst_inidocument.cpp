/*
 * Checks IniDocument along its whole path: bytes in through load or loadData, typed values read
 * and set, bytes out through save or toBytes. A file that is too large or not text is refused as a
 * whole, and a value that does not parse gives the caller's default and puts its key on a list.
 * Foreign keys and comments survive a save, while line ends become CR LF. Some tests load their
 * own output again, because a second pass must give the same bytes. Tests that need real files
 * keep them in a QTemporaryDir, which deletes them at the end of the test.
 */
#include "shell/inidocument.h"
#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

class TestIniDocument : public QObject
{
    Q_OBJECT
private slots:
    void readsLineEndsAndMark_data();
    void readsLineEndsAndMark();
    void valueEncodings_data();
    void valueEncodings();
    void refusesWhatIsNoIniText_data();
    void refusesWhatIsNoIniText();
    void saveKeepsForeignKeysAndWritesCrLf();
    void failedSaveLeavesOldFileAndSaysWhy();
    void unclosedSectionLineIsSkipped();
    void markStartingALaterLineIsNoPartOfIt();
    void milliUnitsOnlyWhenTheyFit_data();
    void milliUnitsOnlyWhenTheyFit();
};

void TestIniDocument::readsLineEndsAndMark_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // These rows spell the same two keys in different ways and must give the same answers. The row
    // with the mark also lacks a final line end, and the last one has blanks around the name and
    // the value.
    QTest::newRow("CR LF") << QByteArray("[Device]\r\nAddress=10.0.0.5\r\nPort=8462\r\n");
    QTest::newRow("LF") << QByteArray("[Device]\nAddress=10.0.0.5\nPort=8462\n");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Device]\r\nAddress=10.0.0.5\r\nPort=8462");
    QTest::newRow("other case, blanks") << QByteArray("[DEVICE]\r\n  address = 10.0.0.5 \r\nPORT=8462\r\n");
}

void TestIniDocument::readsLineEndsAndMark()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    IniDocument ini;
    QCOMPARE(ini.load(WriteFile(dir.filePath(QStringLiteral("a.ini")), bytes)), IniDocument::LoadResult::Loaded);
    QVERIFY(ini.hasSection(QStringLiteral("Device")));
    QCOMPARE(ini.text(QStringLiteral("Device"), QStringLiteral("Address"), QString()), QStringLiteral("10.0.0.5"));
    QCOMPARE(ini.integer(QStringLiteral("device"), QStringLiteral("port"), 0), 8462);
    QVERIFY(ini.malformedKeys().isEmpty());
}

void TestIniDocument::valueEncodings_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint32>("integer");
    QTest::addColumn<bool>("boolean");
    QTest::addColumn<bool>("malformed");
    // Defaults: integer 77, boolean true.
    QTest::newRow("number") << QByteArray("123") << 123 << true << false;
    // A boolean goes by the first character: 1 means true and anything else false. So -1 is a good
    // integer but false, and 1abc is true although it is no integer.
    QTest::newRow("negative") << QByteArray("-1") << -1 << false << false;
    QTest::newRow("one") << QByteArray("1") << 1 << true << false;
    QTest::newRow("1 first") << QByteArray("1abc") << 77 << true << true;
    QTest::newRow("letters") << QByteArray("abc") << 77 << false << true;
    QTest::newRow("beyond 32 bits") << QByteArray("99999999999") << 77 << false << true;
    QTest::newRow("decimal") << QByteArray("1.5") << 77 << true << true;
    // An empty value acts like a missing key: both defaults come back and nothing is noted.
    QTest::newRow("empty") << QByteArray("") << 77 << true << false;
}

void TestIniDocument::valueEncodings()
{
    QFETCH(QByteArray, value);
    QFETCH(qint32, integer);
    QFETCH(bool, boolean);
    QFETCH(bool, malformed);
    IniDocument ini;
    ini.loadData("[S]\r\nK=" + value + "\r\n");
    QCOMPARE(ini.boolean(QStringLiteral("S"), QStringLiteral("K"), true), boolean);
    QCOMPARE(ini.integer(QStringLiteral("S"), QStringLiteral("K"), 77), integer);
    // The value has been read twice by now, yet a bad one is listed once.
    QCOMPARE(ini.malformedKeys(), malformed ? QStringList{QStringLiteral("K")} : QStringList());
    // A missing key gives its default and is not noted.
    QCOMPARE(ini.integer(QStringLiteral("S"), QStringLiteral("Missing"), 5), 5);
    QCOMPARE(ini.malformedKeys().size(), malformed ? 1 : 0);
}

void TestIniDocument::refusesWhatIsNoIniText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QByteArray huge("[Device]\r\n");
    // The header's 10 bytes come on top of MaxFileBytes, so the file is just over the limit.
    huge += QByteArray(IniDocument::MaxFileBytes, 'x');
    QTest::newRow("above 1 MiB") << huge << int(IniDocument::LoadResult::TooLarge);
    // The length is passed because the literal holds a zero byte, where a QByteArray made from the
    // pointer alone would end.
    QTest::newRow("binary") << QByteArray("[Device]\r\nPort=1\0\x01\x02\xff", 19) << int(IniDocument::LoadResult::NotText);
    // The bytes FF and FE do not occur in valid UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("[Device]\r\nAddress=\xff\xfe\r\n") << int(IniDocument::LoadResult::NotText);
}

void TestIniDocument::refusesWhatIsNoIniText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QTemporaryDir dir;
    IniDocument ini;
    QCOMPARE(int(ini.load(WriteFile(dir.filePath(QStringLiteral("a.ini")), bytes))), result);
    // The refused files start with a good [Device] line, so this shows that nothing before the bad
    // part is kept either.
    QVERIFY(!ini.hasSection(QStringLiteral("Device")));
    // A path that leads nowhere is told apart from one that exists but cannot be read as a file,
    // here the folder itself.
    QCOMPARE(ini.load(dir.filePath(QStringLiteral("none.ini"))), IniDocument::LoadResult::Missing);
    QCOMPARE(ini.load(dir.path()), IniDocument::LoadResult::Unreadable);
}

void TestIniDocument::saveKeepsForeignKeysAndWritesCrLf()
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir.filePath(QStringLiteral("a.ini")),
                                   "; kept comment\n[Device]\nAddress = 10.0.0.5\nReconnectAutomatically=1\n"
                                   "[Discovery]\nAccessCode=abc\n[Timing]\nOn001=5\n");
    IniDocument ini;
    QCOMPARE(ini.load(path), IniDocument::LoadResult::Loaded);
    // The name matches without regard to case. The line keeps the file's spelling, Address, takes
    // the new value and loses the blanks around its equals sign.
    ini.setText(QStringLiteral("Device"), QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    // A new key goes to the end of its section, after ReconnectAutomatically.
    ini.setBoolean(QStringLiteral("Device"), QStringLiteral("FastMode"), true);
    ini.removeSection(QStringLiteral("Timing"));
    QString error;
    QVERIFY2(ini.save(path, &error), qPrintable(error));

    const QByteArray saved = ReadFile(path);
    // Equal counts mean that no LF stands without a CR before it, although the file came in with
    // LF alone.
    QCOMPARE(saved.count('\n'), saved.count("\r\n"));
    for (const char *line : {"; kept comment\r\n", "[Device]\r\nAddress=127.0.0.1\r\nReconnectAutomatically=1\r\n"
                                                      "FastMode=1\r\n",
                             "[Discovery]\r\nAccessCode=abc\r\n"})
        QVERIFY2(saved.contains(line), line);
    QVERIFY(!saved.contains("Timing"));
    QVERIFY(!saved.contains("On001"));
    // The save must leave no helper file beside the real one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.ini")});
}

// A "[" line without its "]" is no section: it is dropped, and the keys after
// it stay where they were. Saving such a file and loading it again gives the
// same file, instead of a section name that spans lines and grows at every save.
void TestIniDocument::unclosedSectionLineIsSkipped()
{
    IniDocument ini;
    // The text mixes CR LF, a lone CR and LF, and each ends a line. With the two unclosed lines
    // dropped, Address and MeasDelay both belong to [Device].
    ini.loadData("[Device]\r\nPort=8462\r\n[Output\r\nAddress=10.77.0.5\r\n  [x\rMeasDelay=50\n[Notes]\nText=kept\n");
    QCOMPARE(ini.text(QStringLiteral("Device"), QStringLiteral("Address"), QString()), QStringLiteral("10.77.0.5"));
    QCOMPARE(ini.integer(QStringLiteral("Device"), QStringLiteral("MeasDelay"), 0), 50);
    QCOMPARE(ini.text(QStringLiteral("Notes"), QStringLiteral("Text"), QString()), QStringLiteral("kept"));
    const QByteArray saved = ini.toBytes();
    QVERIFY2(!saved.contains("[Output") && !saved.contains("[x"), saved.constData());
    IniDocument again;
    again.loadData(saved);
    QCOMPARE(again.toBytes(), saved);
}

// Two files joined end to end leave the second one's byte-order mark at the
// start of a line. It belongs to neither the section nor the key after it;
// kept in a key's name, a save would write it at the very start of the file,
// where the next load takes it for the file's own mark and renames the key.
void TestIniDocument::markStartingALaterLineIsNoPartOfIt()
{
    IniDocument ini;
    // The literal is broken before AMP because A is a hex digit and would otherwise be read as
    // part of the \xBF escape.
    ini.loadData("Top=1\r\n \xEF\xBB\xBF\xEF\xBB\xBF" "AMP=2000\r\n[Device]\r\nPort=8462\r\n"
                 "\xEF\xBB\xBF[Output]\r\nSetVolt=5000\r\n");
    // An empty section name reaches the keys that stand before the first header. The blank and
    // both marks in front of AMP must be gone for the name to match.
    QCOMPARE(ini.integer(QString(), QStringLiteral("AMP"), 0), 2000);
    QCOMPARE(ini.integer(QStringLiteral("Output"), QStringLiteral("SetVolt"), 0), 5000);
    // If the mark hid the bracket, [Output] would not count as a header and SetVolt would fall
    // into [Device].
    QCOMPARE(ini.integer(QStringLiteral("Device"), QStringLiteral("SetVolt"), 0), 0);
    const QByteArray saved = ini.toBytes();
    QVERIFY2(!saved.contains("\xEF\xBB\xBF"), saved.constData());

    // A file's own mark followed by a second one: the key must not keep it,
    // or the next save puts it first and the load after renames the key.
    IniDocument marked;
    marked.loadData("\xEF\xBB\xBF\xEF\xBB\xBF" "AMP=2\r\n[S]\r\nK=1\r\n");
    QCOMPARE(marked.integer(QString(), QStringLiteral("AMP"), 0), 2);
    IniDocument again;
    again.loadData(marked.toBytes());
    QCOMPARE(again.toBytes(), marked.toBytes());
}

void TestIniDocument::failedSaveLeavesOldFileAndSaysWhy()
{
    QTemporaryDir dir;
    IniDocument ini;
    ini.loadData("[S]\r\nK=2\r\n");
    QString error;
    // A folder that is a file: no user can write there.
    WriteFile(dir.filePath(QStringLiteral("plain")), "x");
    QVERIFY(!ini.save(dir.filePath(QStringLiteral("plain/a.ini")), &error));
    QVERIFY(!error.isEmpty());

    const QString locked = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    const QString path = WriteFile(dir.filePath(QStringLiteral("locked/a.ini")), "[S]\r\nK=1\r\n");
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // Root can write in spite of the permissions, so the test asks for the actual state and
    // expects a failed save only where the folder is really locked.
    const bool stillWritable = QFileInfo(locked).isWritable();
    if (!stillWritable) {
        error.clear();
        QVERIFY(!ini.save(path, &error));
        QVERIFY(!error.isEmpty());
    }
    // This comes before QSKIP, which leaves the method at once. Without write permission on the
    // folder, QTemporaryDir could not delete the file inside it.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (stillWritable)
        QSKIP("a read-only folder stays writable for this user (root)");
    // The document holds K=2, so K=1 on disk shows that the failed save did not touch the old
    // file.
    QCOMPARE(ReadFile(path), QByteArray("[S]\r\nK=1\r\n"));
    QCOMPARE(QDir(locked).entryList(QDir::Files), QStringList{QStringLiteral("a.ini")});
}

void TestIniDocument::milliUnitsOnlyWhenTheyFit_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<qint32>("stored");
    QTest::newRow("5.55") << 5.55 << true << 5550;
    QTest::newRow("-0.001") << -0.001 << true << -1;
    // 1.2345 is 1234.5 thousandths and goes up to 1235 instead of being cut to 1234.
    QTest::newRow("1.2345 rounds") << 1.2345 << true << 1235;
    QTest::newRow("largest") << 2147483.647 << true << std::numeric_limits<qint32>::max();
    // 2147483648 thousandths is one more than a qint32 can hold.
    QTest::newRow("one above") << 2147483.648 << false << 0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false << 0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << false << 0;
}

void TestIniDocument::milliUnitsOnlyWhenTheyFit()
{
    QFETCH(double, x);
    QFETCH(bool, fits);
    QFETCH(qint32, stored);
    IniDocument ini;
    // When the value does not fit, setMilli returns false and stores nothing, so the read below
    // gives its default of 0.
    QCOMPARE(ini.setMilli(QStringLiteral("S"), QStringLiteral("K"), x), fits);
    QCOMPARE(ini.integer(QStringLiteral("S"), QStringLiteral("K"), 0), stored);
    // A refused value must not leave an empty [S] section behind.
    QCOMPARE(ini.hasSection(QStringLiteral("S")), fits);
}

QTEST_GUILESS_MAIN(TestIniDocument)
#include "tst_inidocument.moc"
