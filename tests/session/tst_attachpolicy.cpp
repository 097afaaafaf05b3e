// What a session may send to attach to a supply: the operator's Connect
// takes it over as configured, a reconnect only the lost supply and without
// changing it.
#include "session/attachpolicy.h"
#include "shell/psustate.h"

#include <QtTest>

// Hands made-up facts to the attach policy and compares what comes back, with no window, link or
// simulator involved. plan_data() supplies one situation per row, plan() copies it into an
// AttachFacts, and letters() turns the returned AttachPlan into a short string, so that one
// comparison checks all five flags. The other two tests cover how a source's control answer is
// read and shown, and the line that says what was left alone. SourceControl is declared as a
// metatype because the test tables carry it as a column.
Q_DECLARE_METATYPE(SourceControl)

namespace {

// Compared by maker, model and serial, the first three fields; the rows below change one of them
// at a time.
const QString Lost = QStringLiteral("DELTA ELEKTRONIKA BV,SM70-AR-24,000012345678,P0150,0");

// The plan as five letters, '-' where a thing may not go out: Reset,
// Take over, remote Sources, Init strings, Watchdog.
QString letters(const AttachPlan &p)
{
    // Every flag keeps its place, so a failed compare names the culprit: "-T--W" against "-T---"
    // differs in the watchdog alone.
    QString s;
    s += p.reset ? QLatin1Char('R') : QLatin1Char('-');
    s += p.takeOver ? QLatin1Char('T') : QLatin1Char('-');
    s += p.remoteSources ? QLatin1Char('S') : QLatin1Char('-');
    s += p.initStrings ? QLatin1Char('I') : QLatin1Char('-');
    s += p.armWatchdog ? QLatin1Char('W') : QLatin1Char('-');
    return s;
}

} // namespace

// QtTest pairs each slot with its _data slot by name and runs it once per row; renaming only one
// of the two breaks the pair.
class TestAttachPolicy : public QObject
{
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
    void sourceControl_data();
    void sourceControl();
    void leftAsFoundText();
};

void TestAttachPolicy::plan_data()
{
    // Values in a row follow the order of these columns, and plan() fetches them by the same names
    // and types.
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<bool>("resetOnConnect");
    QTest::addColumn<QString>("lostIdn");
    QTest::addColumn<QString>("foundIdn");
    QTest::addColumn<SourceControl>("cv");
    QTest::addColumn<SourceControl>("cc");
    QTest::addColumn<int>("seqState");
    QTest::addColumn<QString>("expected");

    using SC = SourceControl;
    const QString other = QStringLiteral("DELTA ELEKTRONIKA BV,SM70-AR-24,000099999999,P0150,0");
    QTest::newRow("connect") << false << false << QString() << QString() << SC::Unknown << SC::Unknown << SEQ_NONE
                             << "-TSIW";
    QTest::newRow("connect with reset") << false << true << QString() << QString() << SC::Unknown << SC::Unknown
                                        << SEQ_NONE << "RTSIW";
    // Found running its sequencer: the operator's Connect takes over as always.
    QTest::newRow("connect, sequencer running") << false << false << QString() << Lost << SC::Sequencer
                                                << SC::Sequencer << SEQ_RUN << "-TSIW";
    // The reset option is on here, yet nothing goes out while it is not known which supply
    // answered.
    QTest::newRow("reconnect before the identification") << true << true << Lost << QString() << SC::Unknown
                                                         << SC::Unknown << SEQ_NONE << "-----";
    QTest::newRow("reconnect, other serial") << true << true << Lost << other << SC::Remote << SC::Remote << SEQ_STOP
                                             << "-----";
    // Maker and serial agree, so an equal serial alone does not make it the same supply.
    QTest::newRow("reconnect, other model")
        << true << false << Lost << "DELTA ELEKTRONIKA BV,SM15-K,000012345678,P0150,0" << SC::Remote << SC::Remote
        << SEQ_STOP << "-----";
    QTest::newRow("reconnect, other maker") << true << false << Lost << "ACME,SM70-AR-24,000012345678,1,0"
                                            << SC::Remote << SC::Remote << SEQ_STOP << "-----";
    QTest::newRow("reconnect, not a supply's answer") << true << false << Lost << "ERR" << SC::Unknown
                                                      << SC::Unknown << SEQ_NONE << "-----";
    // Both texts are equal, but without a serial they do not prove that it is the same supply.
    QTest::newRow("reconnect, lost answer had no serial")
        << true << false << "DELTA ELEKTRONIKA BV,SM70-AR-24" << "DELTA ELEKTRONIKA BV,SM70-AR-24" << SC::Remote
        << SC::Remote << SEQ_STOP << "-----";
    QTest::newRow("reconnect, nothing lost known") << true << false << QString() << Lost << SC::Remote << SC::Remote
                                                   << SEQ_STOP << "-----";
    // The one reconnect case that arms the watchdog: both sources remote and the sequencer known
    // to be stopped. The reset option is on and still gives no R.
    QTest::newRow("reconnect, same, under remote control") << true << true << Lost << Lost << SC::Remote
                                                           << SC::Remote << SEQ_STOP << "-T--W";
    // Case, blanks around the fields and the last two fields do not count in the comparison.
    QTest::newRow("reconnect, same after a firmware update, other case")
        << true << false << Lost << " delta elektronika bv , sm70-ar-24 , 000012345678 ,P0200,1" << SC::Remote
        << SC::Remote << SEQ_STOP << "-T--W";
    QTest::newRow("reconnect, same, sequencer running") << true << false << Lost << Lost << SC::Sequencer
                                                        << SC::Sequencer << SEQ_RUN << "-T---";
    QTest::newRow("reconnect, same, sequencer paused") << true << false << Lost << Lost << SC::Sequencer
                                                       << SC::Sequencer << SEQ_PAUSE << "-T---";
    // Remote sources are not enough: a running sequencer by itself holds the watchdog back.
    QTest::newRow("reconnect, same, sequencer running, sources remote")
        << true << false << Lost << Lost << SC::Remote << SC::Remote << SEQ_RUN << "-T---";
    QTest::newRow("reconnect, same, sources local") << true << false << Lost << Lost << SC::Local << SC::Local
                                                    << SEQ_STOP << "-T---";
    // One source out of remote control is enough to lose the W.
    QTest::newRow("reconnect, same, one source local") << true << false << Lost << Lost << SC::Remote << SC::Local
                                                       << SEQ_STOP << "-T---";
    QTest::newRow("reconnect, same, sources not answered") << true << false << Lost << Lost << SC::Unknown
                                                           << SC::Unknown << SEQ_STOP << "-T---";
    // An unanswered sequencer query is not taken for a stopped one: SEQ_STOP in its place would
    // give "-T--W".
    QTest::newRow("reconnect, same, sequencer not answered") << true << false << Lost << Lost << SC::Remote
                                                             << SC::Remote << SEQ_NONE << "-T---";
}

void TestAttachPolicy::plan()
{
    AttachFacts f;
    QFETCH(bool, reconnect);
    f.reconnect = reconnect;
    QFETCH(bool, resetOnConnect);
    f.resetOnConnect = resetOnConnect;
    QFETCH(QString, lostIdn);
    f.lostIdn = lostIdn;
    QFETCH(QString, foundIdn);
    f.foundIdn = foundIdn;
    QFETCH(SourceControl, cv);
    f.cv = cv;
    QFETCH(SourceControl, cc);
    f.cc = cc;
    QFETCH(int, seqState);
    f.seqState = seqState;
    QFETCH(QString, expected);
    QCOMPARE(letters(PlanAttach(f)), expected);
}

void TestAttachPolicy::sourceControl_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<SourceControl>("control");
    QTest::addColumn<QString>("text");
    QTest::newRow("remote") << "REM" << SourceControl::Remote << "REM";
    // The trailing carriage return, the case and the long form must all be accepted.
    QTest::newRow("long word, lower case") << "remote\r" << SourceControl::Remote << "REM";
    QTest::newRow("local") << " LOC" << SourceControl::Local << "LOC";
    QTest::newRow("sequencer") << "SEQ" << SourceControl::Sequencer << "SEQ";
    QTest::newRow("no answer") << "" << SourceControl::Unknown << "?";
    // An error text in place of a mode must end as Unknown, not as one of the real modes.
    QTest::newRow("an error") << "-100,Command error" << SourceControl::Unknown << "?";
}

void TestAttachPolicy::sourceControl()
{
    QFETCH(QString, answer);
    QFETCH(SourceControl, control);
    QFETCH(QString, text);
    QCOMPARE(SourceControlFromAnswer(answer), control);
    // The text is made from the parsed value, not echoed: "remote" comes back as "REM".
    QCOMPARE(SourceControlText(SourceControlFromAnswer(answer)), text);
}

void TestAttachPolicy::leftAsFoundText()
{
    AttachFacts f;
    f.cv = SourceControl::Sequencer;
    f.cc = SourceControl::Sequencer;
    f.seqState = SEQ_RUN;
    QCOMPARE(LeftAsFoundText(f), QStringLiteral("Sources CV SEQ, CC SEQ, sequencer running: left as they are"));
    // The same facts are reused with mixed values, so CV and CC must each show their own state,
    // and SEQ_NONE must read as not known rather than stopped.
    f.cv = SourceControl::Remote;
    f.cc = SourceControl::Unknown;
    f.seqState = SEQ_NONE;
    QCOMPARE(LeftAsFoundText(f), QStringLiteral("Sources CV REM, CC ?, sequencer not known: left as they are"));
}

// No application object is made, so a test added here cannot rely on widgets or an application's
// event loop.
QTEST_APPLESS_MAIN(TestAttachPolicy)
#include "tst_attachpolicy.moc"
