/*
 * Feeds fixed texts to the functions that read the supply's answers and build its commands, and
 * compares what comes back; no connection and no thread is involved. Each data slot fills a table,
 * and Qt Test runs the test of the same name once per row. Columns are fetched by name and by
 * exact C++ type, so a row, its column and the fetch must agree. The tests share no state, so
 * their order does not matter.
 */
#include "session/linetransport.h"
#include "session/sessionparse.h"
#include "shell/psustate.h"

#include <QtTest>

// Qt Test finds the private slots through the meta-object and pairs a test with its table by the
// suffix _data. Renaming one without the other leaves the test without rows. commandTexts has no
// table and runs once.
class TestSessionParse : public QObject
{
    Q_OBJECT

private slots:
    void answerText_data();
    void answerText();
    void pollAnswer_data();
    void pollAnswer();
    void isPollAnswer_data();
    void isPollAnswer();
    void setpointAnswer_data();
    void setpointAnswer();
    void pollQuery_data();
    void pollQuery();
    void shownPattern_data();
    void shownPattern();
    void errorNumber_data();
    void errorNumber();
    void catalog_data();
    void catalog();
    void seqAnswer_data();
    void seqAnswer();
    void maxPow_data();
    void maxPow();
    void outputCheck_data();
    void outputCheck();
    void commandTexts();
};

void TestSessionParse::answerText_data()
{
    // The rows pin one rule: a single line feed at the end is dropped, and the line feeds before
    // it become semicolons. "A\nB\n\n" loses its last line feed, and the two left over give
    // "A;B;".
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("text");
    QTest::newRow("value") << QByteArray("12.000\n") << "12.000";
    QTest::newRow("line feed only") << QByteArray("\n") << "";
    // Semicolons sent by the supply itself stay, even at the end; only line feeds are converted.
    QTest::newRow("two semicolons") << QByteArray(";;\n") << ";;";
    QTest::newRow("value and semicolon") << QByteArray("5.1;\n") << "5.1;";
    QTest::newRow("two lines") << QByteArray("1\n2\n") << "1;2";
    // A carriage return survives this step, so the parsers further on have to cope with one. The
    // "carriage return" row of the poll answers checks that they do.
    QTest::newRow("carriage return kept") << QByteArray("7\r\n") << "7\r";
    QTest::newRow("catalogue") << QByteArray("A\nB\n\n") << "A;B;";
}

void TestSessionParse::answerText()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, text);
    QCOMPARE(AnswerText(raw), text);
}

void TestSessionParse::pollAnswer_data()
{
    // The fields stand in a fixed order and are read independently. One that is missing or
    // unreadable gives NO_WORD for an integer or NO_READING for a measurement, and its neighbours
    // keep their values.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("watchdog");
    QTest::addColumn<double>("volt");
    QTest::addColumn<double>("amp");
    QTest::addColumn<int>("regA");
    QTest::addColumn<int>("regB");
    QTest::addColumn<int>("uinp");
    QTest::newRow("six fields") << "4911;12.5000;1.2500;8193;8;3" << 4911 << 12.5 << 1.25 << 8193 << 8 << 3;
    QTest::newRow("three fields") << "5000;1.0;2.0" << 5000 << 1.0 << 2.0 << NO_WORD << NO_WORD << NO_WORD;
    QTest::newRow("garbage") << "garbage" << NO_WORD << NO_READING << NO_READING << NO_WORD << NO_WORD << NO_WORD;
    // -1 is a valid watchdog value, not a parse failure, and the unreadable voltage does not cost
    // the current after it.
    QTest::newRow("bad voltage") << "-1;ERR;0.5000;0;0;0" << -1 << NO_READING << 0.5 << 0 << 0 << 0;
    QTest::newRow("empty fields") << ";;;;;" << NO_WORD << NO_READING << NO_READING << NO_WORD << NO_WORD << NO_WORD;
    QTest::newRow("extra fields ignored") << "1;2;3;4;5;6;7;8" << 1 << 2.0 << 3.0 << 4 << 5 << 6;
    // "2,5" is refused as a whole: neither 2.5 nor a 2 cut off at the comma may come out.
    QTest::newRow("comma is no decimal point") << "1;2,5;3;4;5;6" << 1 << NO_READING << 3.0 << 4 << 5 << 6;
    QTest::newRow("fraction is no integer") << "1.5;2;3;4;5;6" << NO_WORD << 2.0 << 3.0 << 4 << 5 << 6;
    QTest::newRow("carriage return") << "1;2;3;4;5;6\r" << 1 << 2.0 << 3.0 << 4 << 5 << 6;
    // Qt's own conversion accepts "inf" and "nan" as doubles, so a successful conversion is not
    // enough; the value must be finite too.
    QTest::newRow("not finite") << "1;inf;nan;4;5;6" << 1 << NO_READING << NO_READING << 4 << 5 << 6;
}

void TestSessionParse::pollAnswer()
{
    QFETCH(QString, answer);
    const PollFields f = ParsePollAnswer(answer);
    // QTEST looks the column up by the type of its first argument. The register and watchdog
    // fields are therefore cast to int, the type of their columns.
    QTEST(int(f.WatchdogValue), "watchdog");
    QTEST(f.MeasVolt, "volt");
    QTEST(f.MeasAmp, "amp");
    QTEST(int(f.StatRegA), "regA");
    QTEST(int(f.StatRegB), "regB");
    QTEST(int(f.UinpCond), "uinp");
}

void TestSessionParse::isPollAnswer_data()
{
    // A line counts as a poll answer with exactly six fields and an integer in the first. This is
    // stricter than ParsePollAnswer, which also takes three or eight fields. The other fields need
    // not be numbers, as the row with ERR shows.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("poll");
    QTest::newRow("six fields") << "4911;12.5000;1.2500;8193;8;3" << true;
    QTest::newRow("blanks around the watchdog") << " 4911 ;1;2;3;4;5" << true;
    QTest::newRow("negative watchdog") << "-1;ERR;0.5;0;0;0" << true;
    QTest::newRow("five fields") << "4911;12.5;1.25;8193;8" << false;
    QTest::newRow("seven fields") << "1;2;3;4;5;6;7" << false;
    // This text has six fields as well, so counting them would not be enough to tell it from a
    // poll answer.
    QTest::newRow("text first") << "Orvane,PSU;1;2;3;4;5" << false;
    // ParsePollAnswer turns an empty watchdog into NO_WORD and goes on; here it disqualifies the
    // line.
    QTest::newRow("empty watchdog") << ";1;2;3;4;5" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSessionParse::isPollAnswer()
{
    QFETCH(QString, line);
    QTEST(IsPollAnswer(line), "poll");
}

void TestSessionParse::setpointAnswer_data()
{
    // Setpoints are taken both or not at all, unlike the fields of a poll. In the rows marked
    // false the two numbers are fillers that the test does not compare.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("volt");
    QTest::addColumn<double>("amp");
    QTest::newRow("both") << QStringLiteral("5.0000;0.1000") << true << 5.0 << 0.1;
    QTest::newRow("spaces") << QStringLiteral(" 12.5 ; 3 ") << true << 12.5 << 3.0;
    QTest::newRow("one field") << QStringLiteral("5.0000") << false << 0.0 << 0.0;
    QTest::newRow("three fields") << QStringLiteral("5;0.1;0") << false << 0.0 << 0.0;
    QTest::newRow("not a number") << QStringLiteral("5.0000;ERR") << false << 0.0 << 0.0;
    QTest::newRow("empty") << QString() << false << 0.0 << 0.0;
    QTest::newRow("infinite") << QStringLiteral("inf;0.1") << false << 0.0 << 0.0;
}

void TestSessionParse::setpointAnswer()
{
    QFETCH(QString, answer);
    QFETCH(bool, valid);
    QFETCH(double, volt);
    QFETCH(double, amp);
    const std::optional<SetpointAnswer> s = ParseSetpointAnswer(answer);
    QCOMPARE(s.has_value(), valid);
    // A failed QCOMPARE returns from the test, so when valid is true the optional is known to hold
    // a value here.
    if (valid) {
        QCOMPARE(s->volt, volt);
        QCOMPARE(s->amp, amp);
    }
}

void TestSessionParse::pollQuery_data()
{
    QTest::addColumn<bool>("pulsating");
    QTest::addColumn<qint64>("tick");
    QTest::addColumn<QString>("query");
    // Six queries give the six fields of a poll answer. The pulsating form puts an outp command
    // before the last query; it asks for nothing, so the number of fields stays six.
    const QString plain = "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;UINP:COND?";
    // Without pulsating output the phase must not matter: both ticks give the same text.
    QTest::newRow("plain, even") << false << qint64(1300) << plain;
    QTest::newRow("plain, odd") << false << qint64(1900) << plain;
    QTest::newRow("pulsating, tick 1300") << true << qint64(1300)
                                          << "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;outp 0;UINP:COND?";
    QTest::newRow("pulsating, tick 1900") << true << qint64(1900)
                                          << "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;outp 1;UINP:COND?";
    // 599 and 600 sit on either side of a phase change. The rows fit whole multiples of 600: 599 /
    // 600 is 0, even, so outp 0; 600 / 600 is 1, odd, so outp 1. In the same way 1300 gives 2 and
    // 1900 gives 3.
    QTest::newRow("pulsating, tick 599") << true << qint64(599)
                                         << "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;outp 0;UINP:COND?";
    QTest::newRow("pulsating, tick 600") << true << qint64(600)
                                         << "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;outp 1;UINP:COND?";
}

void TestSessionParse::pollQuery()
{
    QFETCH(bool, pulsating);
    QFETCH(qint64, tick);
    QTEST(PollQuery(pulsating, IsOddPhase(tick)), "query");
}

void TestSessionParse::shownPattern_data()
{
    QTest::addColumn<int>("previous");
    QTest::addColumn<bool>("odd");
    QTest::addColumn<bool>("counting");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<int>("blink");
    QTest::addColumn<int>("shown");
    // In the odd phase the outputs are shown cut to their low eight bits: 0x1F3 becomes 0xF3.
    QTest::newRow("odd follows outputs") << 0 << true << true << 0x1F3 << 0x03 << 0xF3;
    // In the even phase of a running count the blinking bits go dark: 0x0F without 0x03 leaves
    // 0x0C. Alternating with the odd phase, this makes them blink.
    QTest::newRow("even, counting, blink cleared") << 0 << false << true << 0x0F << 0x03 << 0x0C;
    // With the count standing still, the even phase leaves the previous pattern as it is, whatever
    // the outputs say.
    QTest::newRow("even, not counting, kept") << 0x55 << false << false << 0x0F << 0x03 << 0x55;
    QTest::newRow("odd, not counting") << 0x55 << true << false << 0x0F << 0x03 << 0x0F;
}

void TestSessionParse::shownPattern()
{
    QFETCH(int, previous);
    QFETCH(bool, odd);
    QFETCH(bool, counting);
    QFETCH(int, outputs);
    QFETCH(int, blink);
    QTEST(ShownPattern(previous, odd, counting, outputs, blink), "shown");
}

void TestSessionParse::errorNumber_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("number");
    // The number is what stands before the comma. Without a comma, or without a number there, the
    // result is 0, the same as for no error; a bare "-222" is therefore not reported.
    QTest::newRow("none") << "0,None" << 0;
    QTest::newRow("error") << "-222,Data out of range" << -222;
    QTest::newRow("no comma") << "-222" << 0;
    QTest::newRow("not a number") << "x,y" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestSessionParse::errorNumber()
{
    QFETCH(QString, answer);
    QTEST(ErrorNumber(answer), "number");
}

void TestSessionParse::catalog_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("catalog");
    // The listing is in the form AnswerText produces, with semicolons where the supply sent line
    // feeds. Each name comes out closed by CR LF, the last one too.
    QTest::newRow("three names") << "WAVE1;PROCESS4;RAMPUP;;" << "WAVE1\r\nPROCESS4\r\nRAMPUP\r\n";
    QTest::newRow("empty answer") << ";" << "";
    // An empty first line ends the matter: the catalogue is empty although a name follows.
    QTest::newRow("leading empty line") << ";;A;" << "";
    // Empty entries between names vanish, so four semicolons in a row still give one line break.
    QTest::newRow("runs collapsed") << "A;;;;B;" << "A\r\nB\r\n";
    QTest::newRow("too short") << "A" << "";
}

void TestSessionParse::catalog()
{
    QFETCH(QString, listing);
    QTEST(CatalogFromAnswer(listing), "catalog");
}

void TestSessionParse::seqAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("hasStep");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<int>("state");
    QTest::newRow("run with step") << "RUN,3" << true << 3 << "RUN" << SEQ_RUN;
    QTest::newRow("pause with step") << "PAUSE,12" << true << 12 << "PAUSE" << SEQ_PAUSE;
    QTest::newRow("stop") << "STOP" << false << 0 << "STOP" << SEQ_STOP;
    // State names are matched by case. "run" keeps its text and its step but has no known state,
    // so state is -1.
    QTest::newRow("lower case") << "run,3" << true << 3 << "run" << -1;
    // hasStep tells that a comma was there, not that a number followed; an unreadable step counts
    // as 0.
    QTest::newRow("step not a number") << "RUN,x" << true << 0 << "RUN" << SEQ_RUN;
    QTest::newRow("empty") << "" << false << 0 << "" << -1;
}

void TestSessionParse::seqAnswer()
{
    QFETCH(QString, answer);
    const SeqAnswer a = ParseSeqAnswer(answer);
    QTEST(a.hasStep, "hasStep");
    QTEST(int(a.step), "step");
    QTEST(a.stateText, "stateText");
    QTEST(a.state, "state");
}

// From the answers to "sour:volt:max?" and "sour:curr:max?", as the
// identification reads them (1 for an answer that is not a number).
void TestSessionParse::maxPow_data()
{
    QTest::addColumn<QString>("volt");
    QTest::addColumn<QString>("amp");
    QTest::addColumn<double>("pow");
    // The first four rows are named after volt times amp. 64 * 50 = 3200 and 3120 are replaced by
    // 1500, while 1680 and 1600 are replaced by 800.
    QTest::newRow("3200") << "64" << "50" << 1500.0;
    QTest::newRow("3120") << "52" << "60" << 1500.0;
    QTest::newRow("1680") << "70" << "24" << 800.0;
    QTest::newRow("1600") << "32" << "50" << 800.0;
    QTest::newRow("other") << "150" << "10" << 1500.0;
    // 70 * 30 = 2100 is none of the corrected products and comes back as it is.
    QTest::newRow("unchanged") << "70" << "30" << 2100.0;
    QTest::newRow("not numbers") << "ERR" << "nan" << 1.0;
    // The unreadable voltage counts as 1, so the product is 1 * 1600. It is corrected to 800 just
    // like a 1600 made of two good answers.
    QTest::newRow("one not a number") << "" << "1600" << 800.0;
}

void TestSessionParse::maxPow()
{
    QFETCH(QString, volt);
    QFETCH(QString, amp);
    QTEST(CorrectedMaxPow(NumberOr(volt, 1) * NumberOr(amp, 1)), "pow");
}

void TestSessionParse::outputCheck_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<double>("previousRes");
    QTest::addColumn<QList<int>>("enabled"); // res, pow, volt, amp
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("failed"); // which tests failed, measured against limits

    const QList<int> all{1, 1, 1, 1};
    // The part of the line that is there whatever the verdict; the marks of failed tests are
    // appended to it. All four numbers carry two decimals.
    const QString head = "Output_check>  Volt: %1    Curr: %2    Pow: %3    Res: %4    ";
    // Windows: res 9..11, pow 2..3, volt 4.9..5.1, amp 0.45..0.55
    QTest::newRow("inside") << "5.0;0.5" << 0.0 << all << head.arg("5.00", "0.50", "2.50", "10.00") << 0 << QStringLiteral("");
    // The limits themselves are outside the window: 5.5 / 0.5 = 11.00 equals the upper limit and
    // fails.
    QTest::newRow("res on upper limit") << "5.5;0.5" << 0.0 << QList<int>{1, 0, 0, 0}
                                        << head.arg("5.50", "0.50", "2.75", "11.00") + " RES-limit! " << 1 << QStringLiteral("Resistance 11.00 Ω, limits 9.00 to 11.00 Ω");
    QTest::newRow("volt on lower limit") << "4.9;0.5" << 0.0 << QList<int>{0, 0, 1, 0}
                                         << head.arg("4.90", "0.50", "2.45", "9.80") + " Volt-limit! " << 1 << QStringLiteral("Voltage 4.90 V, limits 4.90 to 5.10 V");
    // 20 V and 2 A give 10 ohm, which passes, and 40 W, which does not. Marks and reasons follow
    // the fixed order resistance, power, voltage, current, with the reasons joined by semicolons.
    QTest::newRow("marks in order") << "20;2" << 0.0 << all
                                    << head.arg("20.00", "2.00", "40.00", "10.00")
                                           + " POW-limit!  Volt-limit!  Amp-limit! "
                                    << 3 << QStringLiteral("Power 40.00 W, limits 2.00 to 3.00 W; Voltage 20.00 V, limits 4.90 to 5.10 V; Current 2.00 A, limits 0.45 to 0.55 A");
    // With no power the resistance cannot be worked out. The line goes on showing the earlier
    // 7.50, but the test fails and the reason says it was not measured.
    QTest::newRow("no power keeps resistance") << "0;0" << 7.5 << QList<int>{1, 0, 0, 0}
                                               << head.arg("0.00", "0.00", "0.00", "7.50") + " RES-limit! " << 1 << QStringLiteral("Resistance not measured (no current), limits 9.00 to 11.00 Ω");
    // No load: no resistance can be found, and a good one from an earlier
    // check proves nothing now.
    QTest::newRow("open load fails the resistance test") << "5.0;0" << 10.0 << QList<int>{1, 0, 0, 0}
                                                         << head.arg("5.00", "0.00", "0.00", "10.00") + " RES-limit! "
                                                         << 1 << QStringLiteral("Resistance not measured (no current), limits 9.00 to 11.00 Ω");
    QTest::newRow("open load, resistance not tested") << "5.0;0" << 10.0 << QList<int>{0, 0, 1, 0}
                                                      << head.arg("5.00", "0.00", "0.00", "10.00") << 0 << QStringLiteral("");
    // Both readings become -32000. Their product is positive, 1024000000, so a resistance of 1.00
    // is worked out from them, and each value falls outside its window.
    QTest::newRow("not numbers") << "ERR" << 0.0 << all
                                 << head.arg("-32000.00", "-32000.00", "1024000000.00", "1.00")
                                        + " RES-limit!  POW-limit!  Volt-limit!  Amp-limit! "
                                 << 4 << QStringLiteral("Resistance 1.00 Ω, limits 9.00 to 11.00 Ω; Power 1024000000.00 W, limits 2.00 to 3.00 W; Voltage -32000.00 V, limits 4.90 to 5.10 V; Current -32000.00 A, limits 0.45 to 0.55 A");
    // Only enabled tests count as failures, so even an unreadable answer gives 0 when nothing is
    // tested.
    QTest::newRow("nothing tested") << "ERR" << 0.0 << QList<int>{0, 0, 0, 0}
                                    << head.arg("-32000.00", "-32000.00", "1024000000.00", "1.00") << 0 << QStringLiteral("");
}

void TestSessionParse::outputCheck()
{
    QFETCH(QString, answer);
    QFETCH(double, previousRes);
    QFETCH(QList<int>, enabled);
    OutputCheckLimits limits;
    // Each limit is given as enabled, lower, upper. The expected texts in the table quote these
    // windows, so changing a number here means changing them as well.
    limits.res = {enabled[0] != 0, 9, 11};
    limits.pow = {enabled[1] != 0, 2, 3};
    limits.volt = {enabled[2] != 0, 4.9, 5.1};
    limits.amp = {enabled[3] != 0, 0.45, 0.55};
    const OutputCheckResult r = EvaluateOutputCheck(answer, previousRes, limits);
    QTEST(r.line, "line");
    QTEST(r.failures, "failures");
    QTEST(r.failed, "failed");
}

void TestSessionParse::commandTexts()
{
    // Voltage and current go out with three decimals, while the clock fields have no leading
    // zeros: month 3, not 03.
    QCOMPARE(OutputCheckCommand(5, 1.25), QStringLiteral("sour:volt 5.000;sour:curr 1.250;output 1"));
    QCOMPARE(SetClockCommand(2026, 3, 7, 0, 5, 9), QStringLiteral("syst:date 2026,3,7;syst:time 0,5,9"));
}

// The guiless main creates a core application only, so the test needs no display. The moc file has
// to be included below because the class is declared in this source file.
QTEST_GUILESS_MAIN(TestSessionParse)
#include "tst_sessionparse.moc"
