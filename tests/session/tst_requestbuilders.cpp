/*
 * Checks the functions that put the next request into a PsuState and return the line to log. Each
 * row holds one such function as a callable, the connection and output flags to start with, and
 * the state expected afterwards. builders() prepares a fresh PsuState, runs the callable on it and
 * compares the request text and code, the returned line, WorkUserOutputs and SeqState. A call that
 * must do nothing shows by the preset request surviving and an empty log line.
 */
#include "session/requestbuilders.h"
#include "shell/psustate.h"

#include <QtTest>

class TestRequestBuilders : public QObject
{
    Q_OBJECT

private slots:
    void builders_data();
    void builders();
};

using Builder = std::function<QString(PsuState &)>;
// Lets a std::function travel through the test table, which stores its cells by meta-type.
Q_DECLARE_METATYPE(Builder)

void TestRequestBuilders::builders_data()
{
    QTest::addColumn<Builder>("builder");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("outputOn");
    QTest::addColumn<QString>("reqText");
    QTest::addColumn<int>("reqCode");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("workOutputs");
    QTest::addColumn<int>("seqState");

    // Every row starts from VoltSet 12.5, AmpSet 0.25, UserOutputs 37,
    // ProgSelName "WAVE1", ReqText "old" and ReqCode REQ_POLL.
    QTest::newRow("apply, output on") << Builder(ApplyOutput) << true << true
                                      << "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 0.250;output 1"
                                      << REQ_SEND_CHECKED
                                      << "SEND> SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 0.250;output 1" << 0 << SEQ_NONE;
    // The set points are sent with the output off too; only the final output command follows
    // OutputOn.
    QTest::newRow("apply, output off") << Builder(ApplyOutput) << true << false
                                       << "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 0.250;output 0"
                                       << REQ_SEND_CHECKED
                                       << "SEND> SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 0.250;output 0" << 0 << SEQ_NONE;
    // Without a connection the pending request must stay as it was, even though OutputOn is set.
    QTest::newRow("apply, not connected") << Builder(ApplyOutput) << false << true << "old" << REQ_POLL << "" << 0 << SEQ_NONE;
    // Unlike ApplyOutput, this builds its command with Connected false, so a caller gets no
    // connection check from it.
    QTest::newRow("output on") << Builder(OutputCommand) << false << true << "output 1" << REQ_SEND
                               << "SEND> output 1" << 0 << SEQ_NONE;
    QTest::newRow("output off") << Builder(OutputCommand) << true << false << "output 0" << REQ_SEND
                                << "SEND> output 0" << 0 << SEQ_NONE;
    QTest::newRow("trigger") << Builder(TriggerCommand) << true << false << "trig:imm" << REQ_SEND
                             << "SEQ Trigger:Immediatetrig:imm" << 0 << SEQ_NONE;
    // The value 37 must reach both the command text and WorkUserOutputs; the other rows expect 0
    // there, so they also prove that their builders leave it alone.
    QTest::newRow("user outputs") << Builder(SendUserOutputs) << true << false << "UOUTP 37" << REQ_SEND_CHECKED
                                  << "SEND> UOUTP 37" << 37 << SEQ_NONE;
    QTest::newRow("select program")
        << Builder([](PsuState &p) { return SelectProgram(p, 1); }) << true << false << "prog:sel:nam WAVE1"
        << REQ_SEND << "SEND> prog:sel:nam WAVE1" << 0 << SEQ_NONE;
    // With 0 instead of 1 as the second argument nothing is selected: text, code and log stay
    // untouched.
    QTest::newRow("select program, other lParam")
        << Builder([](PsuState &p) { return SelectProgram(p, 0); }) << true << false << "old" << REQ_POLL << "" << 0 << SEQ_NONE;
    // Only the request code and SeqState change. The old text stays in ReqText, so it says nothing
    // about a REQ_SEQUENCER request.
    QTest::newRow("sequencer") << Builder([](PsuState &p) { return SetSequencer(p, SEQ_CONTINUE); }) << true << false
                               << "old" << REQ_SEQUENCER << "" << 0 << SEQ_CONTINUE;
}

void TestRequestBuilders::builders()
{
    QFETCH(Builder, builder);
    QFETCH(bool, connected);
    QFETCH(bool, outputOn);

    // A new state for each row keeps one builder's changes from reaching the next.
    PsuState psu;
    psu.Connected = connected;
    psu.OutputOn = outputOn;
    psu.VoltSet = 12.5;
    psu.AmpSet = 0.25;
    psu.Control.UserOutputs = 37;
    psu.ProgSelName = QStringLiteral("WAVE1");
    psu.ReqText = QStringLiteral("old");
    psu.ReqCode = REQ_POLL;

    const QString logged = builder(psu);
    // QTEST compares with the named column of the current row and needs matching types, hence the
    // int casts below.
    QTEST(psu.ReqText, "reqText");
    QTEST(int(psu.ReqCode), "reqCode");
    QTEST(logged, "logged");
    QTEST(int(psu.WorkUserOutputs.load()), "workOutputs");
    QTEST(int(psu.SeqState.load()), "seqState");
}

QTEST_GUILESS_MAIN(TestRequestBuilders)
#include "tst_requestbuilders.moc"
