/*
 * Checks how one LiveBlock becomes what the front panel shows. live() builds a block;
 * DisplayModel::Update takes it with the limits and the filter settings and returns a frame, or
 * nothing when a reading is missing. The model keeps statistics, held resistance, filtered current
 * and the last status word between calls, so tests that depend on history feed a first sample
 * before the one they judge. Every test makes its own model.
 */
#include "frontpanel/displaymodel.h"
#include "shell/helpers.h"
#include "shell/psustate.h"

#include <QTest>

namespace {

// Sets only the two readings and the two status words. The defaults, output on and no bit in the
// second word, suit the tests that look at readings alone.
LiveBlock live(double v, double i, qint32 regA = RegAOutputOnBit, qint32 regB = 0)
{
    LiveBlock b;
    b.MeasVolt = v;
    b.MeasAmp = i;
    b.StatRegA = regA;
    b.StatRegB = regB;
    return b;
}

const DisplayLimits limits{60, 50, 3000};

} // namespace

class TestDisplayModel : public QObject
{
    Q_OBJECT
private slots:
    void unreadableValueChangesNothing();
    void readoutsAndResistance_data();
    void readoutsAndResistance();
    void statusDecoding_data();
    void statusDecoding();
    void outputIndicationOnlyOnChange();
    void forgottenIndicationShowsTheNextWord_data();
    void forgottenIndicationShowsTheNextWord();
    void filteredCurrentIsShownAndCounted();
};

void TestDisplayModel::unreadableValueChangesNothing()
{
    DisplayModel m;
    QVERIFY(m.Update(live(10, 1), limits, false, 0.03, true));
    const qint32 count = m.Stats.SampleCount;
    // A missing voltage or a missing current alone is enough to reject the block. The count has to
    // stand still, or the statistics would take in samples that were never measured.
    QVERIFY(!m.Update(live(NO_READING, 1), limits, false, 0.03, true));
    QVERIFY(!m.Update(live(10, NO_READING), limits, false, 0.03, true));
    QCOMPARE(m.Stats.SampleCount, count);
    QCOMPARE(m.LastRegA, RegAOutputOnBit);
}

void TestDisplayModel::readoutsAndResistance_data()
{
    QTest::addColumn<double>("volt");
    QTest::addColumn<double>("amp");
    QTest::addColumn<bool>("outputOn");
    QTest::addColumn<double>("resistance");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("powText");
    QTest::addColumn<QString>("resText");
    // The model first counts one sample of 10 V / 1 A (10 Ω, valid) with the output on.
    QTest::newRow("valid resistance")
        << 12.0 << 2.0 << true << 6.0 << true << FormatAdaptive(24) + "W" << FormatAdaptive(6) + "Ω";
    // 100 V times 40 A is exactly 4000 W, the first value written in kW; the next row's 3999 stays
    // in W.
    QTest::newRow("4000 W in kW")
        << 100.0 << 40.0 << true << 2.5 << true << QStringLiteral("  4.00kW") << FormatAdaptive(2.5) + "Ω";
    QTest::newRow("3999 W, 3999 Ω stay in W and Ω")
        << 3999.0 << 1.0 << true << 3999.0 << true << FormatAdaptive(3999) + "W" << FormatAdaptive(3999) + "Ω";
    QTest::newRow("above 3999 Ω in kΩ") << 100.0 << 0.02 << true << 5000.0 << true
                                        << FormatAdaptive(2) + "W" << QStringLiteral("  5.00kΩ");
    // 0.5 W is too little to work out R: the frame carries 0 and invalid, while the text goes on
    // showing the 10 Ω of the first sample.
    QTest::newRow("too little power: no R, the held value shows")
        << 50.0 << 0.01 << true << 0.0 << false << FormatAdaptive(0.5) + "W" << FormatAdaptive(10) + "Ω";
    QTest::newRow("output off, sinking -1 A keeps R")
        << 10.0 << -1.0 << false << 10.0 << true << FormatAdaptive(-10) + "W" << FormatAdaptive(10) + "Ω";
    // Off with 0.2 A: R is 0 and the mean of the counted resistances shows (10 Ω so far).
    QTest::newRow("output off, 0.2 A shows the mean")
        << 10.0 << 0.2 << false << 0.0 << false << FormatAdaptive(2) + "W" << FormatAdaptive(10) + "Ω";
}

void TestDisplayModel::readoutsAndResistance()
{
    QFETCH(double, volt);
    QFETCH(double, amp);
    QFETCH(bool, outputOn);
    QFETCH(double, resistance);
    QFETCH(bool, valid);
    QFETCH(QString, powText);
    QFETCH(QString, resText);

    DisplayModel m;
    QVERIFY(m.Update(live(10, 1), limits, false, 0.03, true));
    const auto f = m.Update(live(volt, amp, outputOn ? RegAOutputOnBit : 0), limits, false, 0.03, true);
    QVERIFY(f);
    QVERIFY(qAbs(f->resistance - resistance) < 1e-9);
    QCOMPARE(f->resistanceValid, valid);
    QCOMPARE(f->resColour, valid ? ReadoutColour : InvalidResistanceColour);
    QCOMPARE(f->powText, powText);
    QCOMPARE(f->resText, resText);
    QCOMPARE(f->voltText, FormatAdaptive(volt) + "V");
    // A sample without a valid resistance counts as well.
    QCOMPARE(m.Stats.SampleCount, 2);
}

void TestDisplayModel::statusDecoding_data()
{
    QTest::addColumn<qint32>("regA");
    QTest::addColumn<qint32>("regB");
    QTest::addColumn<qint32>("psuError");
    QTest::addColumn<bool>("voltAlarm");
    QTest::addColumn<bool>("voltField");
    QTest::addColumn<bool>("trigger");
    QTest::addColumn<quint32>("resColour");
    QTest::addColumn<QString>("resOverride");
    QTest::addColumn<QString>("statusLine");

    QTest::newRow("0x2108: red V, OverTemp, output on")
        << 0x2108 << 0 << 0 << true << false << false << AlarmColour << "OverTemp" << "2108h 0h 0ms";
    // 0x1300 shares the bit 0x100 with the row before, yet the text is no longer OverTemp: a
    // higher bit decides it.
    QTest::newRow("highest alarm bit wins") << 0x1300 << 0 << 0 << false << false << false << AlarmColour
                                            << " RSD" << "1300h 0h 0ms";
    QTest::newRow("limit bits and trigger") << 0x2003 << 0x18 << 0 << false << true << true << ReadoutColour
                                            << "" << "2003h 18h 0ms";
    // An error number other than 0 sets its own text and colour: -222 has a fixed text, 5 is
    // written as ERR and the number, and in the next row that wins over an alarm bit.
    QTest::newRow("PsuError -222") << 0x2000 << 0 << -222 << false << false << false << PsuErrorColour
                                   << "Limit! " << "2000h 0h 0ms";
    QTest::newRow("PsuError 5 over an alarm") << 0x2100 << 0 << 5 << false << false << false << PsuErrorColour
                                              << "ERR5" << "2100h 0h 0ms";
    QTest::newRow("NO_WORD decodes like any word")
        << NO_WORD << NO_WORD << 0 << true << true << true << AlarmColour << " RSD"
        << "fffffffh fffffffh 0ms";
}

void TestDisplayModel::statusDecoding()
{
    QFETCH(qint32, regA);
    QFETCH(qint32, regB);
    QFETCH(qint32, psuError);
    QFETCH(bool, voltAlarm);
    QFETCH(bool, voltField);
    QFETCH(bool, trigger);
    QFETCH(quint32, resColour);
    QFETCH(QString, resOverride);
    QFETCH(QString, statusLine);

    DisplayModel m;
    m.PsuError = psuError;
    const auto f = m.Update(live(20, 2, regA, regB), limits, false, 0.03, false);
    QVERIFY(f);
    QCOMPARE(f->look.voltAlarm, voltAlarm);
    QCOMPARE(f->look.voltFieldAtLimit, voltField);
    QCOMPARE(f->look.triggerVisible, trigger);
    QCOMPARE(f->resColour, resColour);
    // An absent override compares as an empty text, which is what the row without alarm or error
    // expects.
    QCOMPARE(f->resOverride.value_or(QString()), resOverride);
    QCOMPARE(f->statusLine, statusLine);
    // The last argument of Update asked for no readouts; status bits, colours and status line are
    // decoded all the same.
    QCOMPARE(f->readouts, false);
    QCOMPARE(f->look.outputOn, bool(regA & RegAOutputOnBit));
}

void TestDisplayModel::outputIndicationOnlyOnChange()
{
    DisplayModel m;
    auto step = [&m](qint32 regA) { return m.Update(live(1, 1, regA), limits, false, 0.03, false)->indication; };
    // A new model already holds the word 0, so 0 is no change.
    QCOMPARE(step(0), OutputIndication::Unchanged);
    QCOMPARE(step(0x2108), OutputIndication::ShowOn);
    QCOMPARE(step(0x2108), OutputIndication::Unchanged);
    // The word changed but the output bit, 0x2000, is still set, so the indication need not
    // switch: Copy. 0x0001 loses the bit and gives ShowOff; 0x0000 is another word with the output
    // still off, so Copy again.
    QCOMPARE(step(0x2000), OutputIndication::Copy);
    QCOMPARE(step(0x0001), OutputIndication::ShowOff);
    QCOMPARE(step(0x0000), OutputIndication::Copy);
    QVERIFY(!m.OutputShownOn);
}

void TestDisplayModel::forgottenIndicationShowsTheNextWord_data()
{
    QTest::addColumn<qint32>("before");
    QTest::addColumn<qint32>("after");
    QTest::addColumn<int>("expected");
    QTest::newRow("on, then on again") << RegAOutputOnBit << RegAOutputOnBit << int(OutputIndication::ShowOn);
    QTest::newRow("off, then off again") << 0 << 0 << int(OutputIndication::Copy);
    QTest::newRow("on, then off") << RegAOutputOnBit << 0 << int(OutputIndication::Copy);
    QTest::newRow("off, then on") << 0 << RegAOutputOnBit << int(OutputIndication::ShowOn);
    // The missing-word value has the output bit set and so shows as on.
    QTest::newRow("no word, then no word") << NO_WORD << NO_WORD << int(OutputIndication::ShowOn);
}

// A new session's first word is shown whatever was shown before, also the
// same word as the last one of the session before.
void TestDisplayModel::forgottenIndicationShowsTheNextWord()
{
    QFETCH(qint32, before);
    QFETCH(qint32, after);
    QFETCH(int, expected);
    DisplayModel m;
    QVERIFY(m.Update(live(10, 1, before), limits, false, 0.03, true));
    m.ForgetOutputIndication();
    QVERIFY(!m.OutputShownOn);
    const std::optional<DisplayFrame> f = m.Update(live(10, 1, after), limits, false, 0.03, true);
    QVERIFY(f);
    QCOMPARE(int(f->indication), expected);
    QCOMPARE(m.OutputShownOn, bool(after & RegAOutputOnBit));
}

void TestDisplayModel::filteredCurrentIsShownAndCounted()
{
    DisplayModel m;
    // The filter starts from 0 and moves a quarter of the way to the reading: 0 + 0.25 * (2 - 0) =
    // 0.5 A. Power, statistics and bar have to use that value and not the 2 A measured.
    const auto f = m.Update(live(10, 2), limits, true, 0.25, true);
    QCOMPARE(f->amp, 0.5);
    QCOMPARE(m.FilteredAmp, 0.5);
    QCOMPARE(f->power, 5.0);
    QCOMPARE(f->ampText, FormatAdaptive(0.5) + "A");
    QCOMPARE(m.Stats.Amp.sum, 0.5);
    // The current bar follows the filtered value: 0.5 of 50 A.
    QCOMPARE(f->ampBar.width, RoundHalfEven(0.5 / 50 * 207) + 1);
}

QTEST_GUILESS_MAIN(TestDisplayModel)
#include "tst_displaymodel.moc"
