// Which desktop notices the supply's status and the link give: one on each
// change, none on a poll that changes nothing.
#include "frontpanel/alarmnotices.h"
#include "shell/psustate.h"

#include <QTest>

namespace {

// The name under which the supply appears in the notices. The texts contain it literally, so it is
// kept in one place.
const QString Source = QStringLiteral("127.0.0.1:8462");

// Reduces notices to their headlines. The sequence tests then depend on which notices come and in
// what order, while wording and urgency are left to texts().
QStringList summaries(const QList<DesktopNotice> &notices)
{
    QStringList s;
    for (const DesktopNotice &n : notices)
        s << n.summary;
    return s;
}

} // namespace

// Qt Test runs each _data() slot first and then its test once per row. AlarmNotices remembers what
// it has told, so every row starts with a new object.
class TestAlarmNotices : public QObject
{
    Q_OBJECT
private slots:
    void statusWords_data();
    void statusWords();
    void linkEvents_data();
    void linkEvents();
    void texts();
};

// A row lists status words in the order of the polls, and the headlines expected from the whole
// series. A notice comes from comparing a word with the one before it.
void TestAlarmNotices::statusWords_data()
{
    QTest::addColumn<QList<qint32>>("words");
    QTest::addColumn<QStringList>("expected");

    const QString ot = QStringLiteral("Supply alarm: Over-temperature");
    const QString otOver = QStringLiteral("Supply alarm over: Over-temperature");
    // 0x2000 is the output bit. It comes and goes here without a notice.
    QTest::newRow("quiet supply, output on and off") << QList<qint32>{0, 0x2000, 0x2000, 0} << QStringList{};
    QTest::newRow("limit and regulation bits are no alarms")
        << QList<qint32>{0x3B, 0x203B, 0} << QStringList{};
    // 0x100 is new in the second word and is told there. 0x2100 adds only the output bit and the
    // last word drops it again, so nothing more follows.
    QTest::newRow("an alarm is told once, not on every poll")
        << QList<qint32>{0, 0x100, 0x100, 0x2100, 0x100} << QStringList{ot};
    QTest::newRow("and once when it goes") << QList<qint32>{0x100, 0x100, 0, 0} << QStringList{ot, otOver};
    QTest::newRow("present in the first word") << QList<qint32>{0x200} << QStringList{"Supply alarm: PS Over"};
    // 0x1400 is 0x400 and 0x1000 together; the lower bit is told first.
    QTest::newRow("several at once, in bit order")
        << QList<qint32>{0x1400} << QStringList{"Supply alarm: AC fail", "Supply alarm: Remote shut-down"};
    // The alarm that ended is reported before the new one, although its bit is the lower one in
    // any case.
    QTest::newRow("one goes as another comes")
        << QList<qint32>{0x100, 0x800} << QStringList{ot, otOver, "Supply alarm: Interlock"};
    QTest::newRow("one more beside one already told")
        << QList<qint32>{0x100, 0x1100} << QStringList{ot, "Supply alarm: Remote shut-down"};
    // A status word the supply did not give reads as all bits set.
    QTest::newRow("an unreadable word tells nothing")
        << QList<qint32>{0x100, NO_WORD, 0x100, NO_WORD, 0} << QStringList{ot, otOver};
    // An unreadable word leaves the remembered state as it was, here no alarm, so 0x800 counts as
    // new. Taken as a real word it would announce every alarm at once.
    QTest::newRow("unreadable first: nothing told, the next word counts")
        << QList<qint32>{NO_WORD, 0x800} << QStringList{"Supply alarm: Interlock"};
    QTest::newRow("bits above the alarms are no alarms")
        << QList<qint32>{0x2000 | 0x4000 | 0x8000 | 0x10000} << QStringList{};
}

void TestAlarmNotices::statusWords()
{
    QFETCH(QList<qint32>, words);
    QFETCH(QStringList, expected);
    AlarmNotices notices;
    // Collects the notices of all words in one list, so a missing, repeated or misplaced notice
    // shows in a single comparison.
    QStringList got;
    for (qint32 w : words)
        got << summaries(notices.status(w, Source));
    QCOMPARE(got, expected);
}

void TestAlarmNotices::linkEvents_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("expected");

    const QString lost = QStringLiteral("Link to the supply lost");
    const QString back = QStringLiteral("Link to the supply restored");
    const QString ot = QStringLiteral("Supply alarm: Over-temperature");
    QTest::newRow("lost and back") << QStringList{"lost", "restored"} << QStringList{lost, back};
    // Three failed tries are one loss; the notice becomes possible again after "restored".
    QTest::newRow("lost once while the tries go on")
        << QStringList{"lost", "lost", "lost", "restored"} << QStringList{lost, back};
    QTest::newRow("back without a loss tells nothing") << QStringList{"restored"} << QStringList{};
    QTest::newRow("lost again after it came back")
        << QStringList{"lost", "restored", "lost"} << QStringList{lost, back, lost};
    // operatorConnected() forgets the loss, so "restored" has nothing to end, and the next loss is
    // told as a new one.
    QTest::newRow("the operator connects anew: nothing comes back")
        << QStringList{"lost", "connect", "restored", "lost"} << QStringList{lost, lost};
    QTest::newRow("an alarm across a lost link is not told again")
        << QStringList{"alarm", "lost", "restored", "alarm"} << QStringList{ot, lost, back};
    // The counterpart of the row above: a lost link keeps the alarms already told, while a new
    // connection by the operator clears them. The second "alarm" after it is silent again.
    QTest::newRow("the operator connects anew: a standing alarm is told again")
        << QStringList{"alarm", "connect", "alarm", "alarm"} << QStringList{ot, ot};
    QTest::newRow("an alarm gone while the link was down is told at the next word")
        << QStringList{"alarm", "lost", "restored", "quiet"}
        << QStringList{ot, lost, back, "Supply alarm over: Over-temperature"};
}

void TestAlarmNotices::linkEvents()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, expected);
    AlarmNotices notices;
    QStringList got;
    for (const QString &e : events) {
        // Empty at the start of each event. The link calls fill it when there is something to
        // tell, whereas status() gives a list that is added directly.
        std::optional<DesktopNotice> n;
        if (e == QLatin1String("lost"))
            n = notices.linkLost(Source, QStringLiteral("Connection refused"), true);
        else if (e == QLatin1String("restored"))
            n = notices.linkRestored(Source);
        else if (e == QLatin1String("connect"))
            notices.operatorConnected();
        else if (e == QLatin1String("alarm"))
            got << summaries(notices.status(0x2100, Source));
        else if (e == QLatin1String("quiet"))
            got << summaries(notices.status(0x2000, Source));
        if (n)
            got << n->summary;
    }
    QCOMPARE(got, expected);
}

// The whole texts: the supply named, what the panel shows, what happens now.
void TestAlarmNotices::texts()
{
    using U = DesktopNotice::Urgency;
    // One object for the whole test, so the order of the calls matters: each one builds on the
    // state the last one left.
    AlarmNotices notices;
    QCOMPARE(notices.status(0x800, QStringLiteral("Bench 3")),
             (QList<DesktopNotice>{{"Supply alarm: Interlock", "Bench 3: the front panel shows \"Int.Lock\"", U::Critical}}));
    // The word changes from 0x800 to 0x1000, so one call gives both the end of the interlock and
    // the new alarm. The end has normal urgency, the alarm critical.
    QCOMPARE(notices.status(0x1000, Source),
             (QList<DesktopNotice>{{"Supply alarm over: Interlock", Source + ": the supply no longer reports it", U::Normal},
                                   {"Supply alarm: Remote shut-down", Source + ": the front panel shows \"RSD\"",
                                    U::Critical}}));
    QCOMPARE(AlarmNotices::outputCheckFailed(Source, QStringLiteral("Resistance 2.50 Ω, limits 0.40 to 1.20 Ω")),
             (DesktopNotice{"Output check failed", Source + ": Resistance 2.50 Ω, limits 0.40 to 1.20 Ω; the output is switched off",
                            U::Critical}));
    // With no detail the semicolon goes too, and no empty gap is left in the sentence.
    QCOMPARE(AlarmNotices::outputCheckFailed(Source, QString()),
             (DesktopNotice{"Output check failed", Source + ": the output is switched off", U::Critical}));
    // The reason is tidied before use: blanks at the ends are removed and the line break becomes a
    // space. The flag true selects "trying to reconnect".
    QCOMPARE(notices.linkLost(Source, QStringLiteral(" The remote host\nclosed the connection "), true),
             (DesktopNotice{"Link to the supply lost",
                            Source + ": The remote host closed the connection; trying to reconnect", U::Critical}));
    QCOMPARE(notices.linkRestored(Source),
             (DesktopNotice{"Link to the supply restored", Source + ": the supply answers again", U::Normal}));
    // A loss can be told again because linkRestored() ended the first one. An empty name and an
    // empty reason are replaced by "The supply" and "no answer".
    QCOMPARE(notices.linkLost(QString(), QString(), false),
             (DesktopNotice{"Link to the supply lost", "The supply: no answer; automatic reconnect is off", U::Critical}));
}

// The tests call plain functions and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestAlarmNotices)
#include "tst_alarmnotices.moc"
