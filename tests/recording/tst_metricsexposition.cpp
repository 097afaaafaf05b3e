/*
 * Checks the metrics text built from a fixed snapshot, with no supply and no running program. The
 * cases on the text pass sample(), or a changed copy of it, through MetricsExposition, and valueOf
 * reads single values back, so the expected numbers come from the fields set in sample(). Label
 * escaping, the splitting of an identification and the interval counts of LinkQuality are tested
 * by direct calls. The last case hands the text to promtool and is skipped where that isn't
 * installed.
 */
#include "recording/metricsexposition.h"
#include "session/linkquality.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

// The exposition text alone: label escaping, which series a snapshot gives,
// the histogram's shape, and promtool's verdict on a tricky identification.
class TestMetricsExposition : public QObject
{
    Q_OBJECT
private slots:
    void labelValuesAreEscaped_data();
    void labelValuesAreEscaped();
    void identityOfIdn_data();
    void identityOfIdn();
    void alarmBitsAreSeparateSeries();
    void linkDownHidesWhatTheSupplyReports();
    void histogramIsCumulative();
    void everySampleCarriesTheIdentification();
    void promtoolAcceptsOutsideText();
};

namespace {

MetricsSnapshot sample()
{
    MetricsSnapshot s;
    s.model = QStringLiteral("SM70-AR-24");
    s.serial = QStringLiteral("000012345678");
    s.title = QStringLiteral("Burn-in 3");
    s.linkUp = true;
    s.measVolt = 12.5;
    s.measAmp = 1.25;
    s.statRegA = 0x2000 | 0x100 | 0x400; // output on, over-temperature, AC fail
    s.setVolt = 12.5;
    s.setAmp = 2;
    s.runSeconds = 3600;
    s.counting = true;
    s.polls = 1000;
    s.lateAnswers = 2;
    s.timeouts = 3;
    s.reconnects = 1;
    s.samplesRecorded = 360;
    s.samplesLost = 4;
    // Running counts, one for each of the nine bounds from 10 ms to 5 s: 10 intervals took at most
    // 50 ms, 900 at most 100 ms. The last entry is 999 of 1000, so one interval lies above 5 s and
    // shows only in intervalCount.
    s.intervalAtMost = {0, 0, 10, 900, 990, 995, 998, 998, 999};
    s.intervalCount = 1000;
    s.intervalSumMs = 95000;
    return s;
}

// The value of the one sample line that starts with `series` (name and the
// labels after the identification), or an empty text.
QString valueOf(const QByteArray &text, const QString &name, const QString &extraLabel = {})
{
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.startsWith(name + QLatin1Char('{')))
            continue;
        // The comma and closing brace around the label mean it has to be the last one in the set;
        // a label placed before others isn't found.
        if (!extraLabel.isEmpty() && !line.contains(QLatin1Char(',') + extraLabel + QLatin1Char('}')))
            continue;
        // Without a wanted label, alarm series are passed over; otherwise the first alarm's value
        // would be returned as if it stood for the whole name.
        if (extraLabel.isEmpty() && line.contains(QLatin1String("alarm=")))
            continue;
        return line.section(QLatin1Char(' '), -1);
    }
    return {};
}

} // namespace

void TestMetricsExposition::labelValuesAreEscaped_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("escaped");
    QTest::newRow("plain") << QStringLiteral("SM70-AR-24") << QByteArray("SM70-AR-24");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray("a\\\\b");
    QTest::newRow("quote") << QStringLiteral("say \"hi\"") << QByteArray("say \\\"hi\\\"");
    QTest::newRow("line feed") << QStringLiteral("one\ntwo") << QByteArray("one\\ntwo");
    // Each of the three characters becomes two. The backslash has to be handled first or in a
    // single pass, because a later pass would double the backslashes added for the quote and the
    // line feed.
    QTest::newRow("all, in a row") << QStringLiteral("\\\"\n") << QByteArray("\\\\\\\"\\n");
    // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
    // and the f of "fstand" is one.
    QTest::newRow("not ASCII") << QStringLiteral("Prüfstand µ") << QByteArray("Pr\xc3\xbc" "fstand \xc2\xb5");
}

void TestMetricsExposition::labelValuesAreEscaped()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, escaped);
    QCOMPARE(EscapedLabelValue(value), escaped);
}

void TestMetricsExposition::identityOfIdn_data()
{
    QTest::addColumn<QString>("idn");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("serial");
    QTest::newRow("full") << QStringLiteral("DELTA ELEKTRONIKA BV,SM70-AR-24,000012345678,P0150,0")
                          << QStringLiteral("SM70-AR-24") << QStringLiteral("000012345678");
    QTest::newRow("none yet") << QString() << QString() << QString();
    QTest::newRow("maker only") << QStringLiteral("ACME") << QString() << QString();
    QTest::newRow("blanks") << QStringLiteral("ACME, PS1 , 7 ,1") << QStringLiteral("PS1") << QStringLiteral("7");
}

void TestMetricsExposition::identityOfIdn()
{
    QFETCH(QString, idn);
    QFETCH(QString, model);
    QFETCH(QString, serial);
    const SupplyIdentity who = IdentityOfIdn(idn);
    QCOMPARE(who.model, model);
    QCOMPARE(who.serial, serial);
}

void TestMetricsExposition::alarmBitsAreSeparateSeries()
{
    const QByteArray text = MetricsExposition(sample());
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_status_alarm"), QStringLiteral("alarm=\"over_temperature\"")),
             QStringLiteral("1"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_status_alarm"), QStringLiteral("alarm=\"ac_fail\"")), QStringLiteral("1"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_status_alarm"), QStringLiteral("alarm=\"interlock\"")),
             QStringLiteral("0"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_status_alarm"), QStringLiteral("alarm=\"remote_shutdown\"")),
             QStringLiteral("0"));
    // An alarm that is not raised still has its series, with value 0, so there are as many lines
    // as known bits though only two are set.
    QCOMPARE(text.count("qvpsu_status_alarm{"), qsizetype(MetricsAlarmBits().size()));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_output_on")), QStringLiteral("1"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_measured_voltage_volts")), QStringLiteral("12.5"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_measured_current_amperes")), QStringLiteral("1.25"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_measured_power_watts")), QStringLiteral("15.625"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_run_timer_seconds")), QStringLiteral("3600"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_run_timer_counting")), QStringLiteral("1"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_receive_timeouts_total")), QStringLiteral("3"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_samples_lost_total")), QStringLiteral("4"));

    MetricsSnapshot off = sample();
    off.statRegA = 0x0800; // interlock, output off
    const QByteArray tripped = MetricsExposition(off);
    QCOMPARE(valueOf(tripped, QStringLiteral("qvpsu_output_on")), QStringLiteral("0"));
    QCOMPARE(valueOf(tripped, QStringLiteral("qvpsu_status_alarm"), QStringLiteral("alarm=\"interlock\"")),
             QStringLiteral("1"));
    QCOMPARE(valueOf(tripped, QStringLiteral("qvpsu_status_alarm"), QStringLiteral("alarm=\"over_temperature\"")),
             QStringLiteral("0"));
}

void TestMetricsExposition::linkDownHidesWhatTheSupplyReports()
{
    MetricsSnapshot s = sample();
    s.linkUp = false;
    s.measVolt.reset();
    s.measAmp.reset();
    s.statRegA.reset();
    const QByteArray text = MetricsExposition(s);
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_link_up")), QStringLiteral("0"));
    // The search covers the whole text, so the # TYPE lines of these names have to be gone too,
    // not just their samples.
    for (const char *gone : {"qvpsu_measured_", "qvpsu_output_on", "qvpsu_status_alarm"})
        QVERIFY2(!text.contains(gone), gone);
    // The program's own counters stay.
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_polls_total")), QStringLiteral("1000"));
}

void TestMetricsExposition::histogramIsCumulative()
{
    const QByteArray text = MetricsExposition(sample());
    QStringList les;
    qint64 last = -1;
    for (const QByteArray &raw : text.split('\n')) {
        if (!raw.startsWith("qvpsu_poll_interval_seconds_bucket{"))
            continue;
        const QString line = QString::fromUtf8(raw);
        // The bound is cut out between ,le=" and the next quote, which needs le to follow another
        // label.
        les << line.section(QStringLiteral(",le=\""), 1).section(QLatin1Char('"'), 0, 0);
        const qint64 n = line.section(QLatin1Char(' '), -1).toLongLong();
        QVERIFY(n >= last);
        last = n;
    }
    QCOMPARE(les, QStringList({"0.01", "0.02", "0.05", "0.1", "0.2", "0.5", "1", "2", "5", "+Inf"}));
    // The +Inf bucket is the last one read and has to equal the total of 1000, one more than the
    // 999 at 5 s.
    QCOMPARE(last, 1000);
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_poll_interval_seconds_count")), QStringLiteral("1000"));
    QCOMPARE(valueOf(text, QStringLiteral("qvpsu_poll_interval_seconds_sum")), QStringLiteral("95"));

    // The link's own histogram gives the counts at the bounds.
    LinkQuality q;
    qint64 tick = 0;
    // The first answer only sets the starting point: seven answers give six intervals.
    q.PollAnswered(tick);
    for (const qint64 gap : {5, 15, 100, 101, 900, 20000}) {
        tick += gap;
        q.PollAnswered(tick);
    }
    const IntervalBuckets b = q.Buckets(PollIntervalBoundsMs());
    QCOMPARE(b.count, 6);
    QCOMPARE(b.sumMs, 5 + 15 + 100 + 101 + 900 + 20000);
    // Bounds are inclusive: the gap of 100 ms counts at the 100 ms bound, while 101 first shows at
    // 200, taking the entries from 3 to 4. The gap of 20000 is above the last bound, so the list
    // ends at 5 while count is 6.
    QCOMPARE(b.atMost, (std::vector<qint64>{1, 2, 2, 3, 4, 4, 5, 5, 5}));
}

void TestMetricsExposition::everySampleCarriesTheIdentification()
{
    const QByteArray text = MetricsExposition(sample());
    // The closing brace is left out because some samples carry a further label, such as alarm or
    // le, after the title.
    const QByteArray labels = "{model=\"SM70-AR-24\",serial=\"000012345678\",title=\"Burn-in 3\"";
    int samples = 0;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ++samples;
        QVERIFY2(line.contains(labels), line.constData());
    }
    QVERIFY(samples > 20);
    // Units in the names, counters ending in _total.
    static const QRegularExpression counter(QStringLiteral("^# TYPE (\\S+) counter$"),
                                            QRegularExpression::MultilineOption);
    auto it = counter.globalMatch(QString::fromUtf8(text));
    int counters = 0;
    while (it.hasNext()) {
        QVERIFY(it.next().captured(1).endsWith(QLatin1String("_total")));
        ++counters;
    }
    // Polls, late answers, timeouts, reconnects, recorded and lost samples; the interval histogram
    // has its own type and isn't matched.
    QCOMPARE(counters, 6);
}

void TestMetricsExposition::promtoolAcceptsOutsideText()
{
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (scripts/setup-deps.sh installs it)");
    MetricsSnapshot s = sample();
    s.model = QStringLiteral("SM\"70\\AR\n24");
    s.serial = QStringLiteral("Prüf \"1\"");
    // A backslash followed by the letter n, not a line feed. The backslash has to be doubled, or a
    // reader would take the pair for a line break.
    s.title = QStringLiteral("a\\nb");
    QProcess p;
    p.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(p.waitForStarted(10000));
    p.write(MetricsExposition(s));
    // promtool reads its input to the end, so without this it would wait until the 30 s limit
    // fails the test.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(30000));
    QVERIFY2(p.exitCode() == 0, (p.readAllStandardOutput() + p.readAllStandardError()).constData());
}

QTEST_GUILESS_MAIN(TestMetricsExposition)
#include "tst_metricsexposition.moc"
