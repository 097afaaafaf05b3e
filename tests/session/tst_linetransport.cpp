/*
 * Runs a LineTransport over a loopback socket against a simulated supply and checks what comes
 * back: answer text, LastErr, RecvBytes and the lines passed to the error report. init() builds a
 * fresh simulator and a connected link before each test and cleanup() takes both down, so a fault
 * set in the simulator's options does not reach the next test. A test that needs a fault sets it
 * before it acts on the link. The look-up tests swap the resolver, which is set on the class and
 * not on one link, or call HostForLookUp() directly.
 */
#include "session/linetransport.h"

#include "supplysimulator.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <limits>

// The transport against the simulated supply on loopback.
class TestLineTransport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function, and for a data-driven one
    // around each row.
    void init();
    void cleanup();
    void answerForms_data();
    void answerForms();
    void splitAnswerTakenWhole();
    void lateAnswerTakenApart();
    void overLongAnswer();
    void timeOutIsSilent();
    void closedBySupply();
    void sendTimeOutEndsTheLink();
    void receivedBytesPast2GiB();
    void emptyCommand();
    void notConnected();
    void refusedConnect();
    void nameLookUpIsBounded();
    void typedAddressesAreDecimal_data();
    void typedAddressesAreDecimal();
    void zeroPaddedAddressReachesItsSupply();

private:
    std::unique_ptr<psusim::SupplySimulator> m_sim;
    std::atomic<qint32> m_timeout{200};
    std::unique_ptr<LineTransport> m_link;
    QStringList m_reports;
};

void TestLineTransport::init()
{
    psusim::SimOptions opt;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number is
    // read back with port() after start().
    opt.port = 0;
    m_sim = std::make_unique<psusim::SupplySimulator>(opt);
    QVERIFY(m_sim->start());
    m_timeout = 200;
    m_link = std::make_unique<LineTransport>(m_timeout);
    m_reports.clear();
    m_link->SetErrorReport([this](const QString &line) { m_reports << line; });
    QCOMPARE(m_link->Connect(QStringLiteral("127.0.0.1"), m_sim->port(), 2000, {}), 0);
    // Connect() can return before the simulator has counted the connection, so this waits instead
    // of comparing once.
    QTRY_COMPARE(m_sim->connectionCount(), 1);
}

void TestLineTransport::cleanup()
{
    // The link goes first, while the supply and m_reports, which its error report writes to, still
    // exist.
    m_link.reset();
    m_sim.reset();
}

void TestLineTransport::answerForms_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("answer");
    // The bytes include the line feed that ends the answer and is not part of the text: "12.000"
    // is 6 characters and counts 7.
    QTest::addColumn<int>("bytes");
    QTest::newRow("value") << "12.000" << "12.000" << 7;
    QTest::newRow("line feed only") << "" << "" << 1;
    QTest::newRow("two semicolons") << ";;" << ";;" << 3;
    QTest::newRow("value and semicolon") << "5.1;" << "5.1;" << 5;
    // An inner line feed becomes a semicolon: "1\n2" is 3 bytes plus the closing line feed, 4 in
    // all, and reads "1;2".
    QTest::newRow("two lines at once") << "1\n2" << "1;2" << 4;
}

// What the supply sends arrives as one answer, converted.
void TestLineTransport::answerForms()
{
    QFETCH(QString, sent);
    m_sim->injectLateAnswer(sent, 0);
    QVERIFY(m_link->WaitData(2000));
    QTEST(m_link->RecvAnswer(), "answer");
    QCOMPARE(m_link->LastErr, 0);
    QTEST(int(m_link->RecvBytes), "bytes");
    QVERIFY(m_reports.isEmpty());
}

void TestLineTransport::splitAnswerTakenWhole()
{
    psusim::SimOptions opt = m_sim->options();
    opt.splitAnswers = true;
    // The gap of 60 ms stays below the receive time-out of 200, so a pause between pieces must not
    // end the answer early.
    opt.splitGapMs = 60;
    m_sim->setOptions(opt);
    m_link->SendCmd(QStringLiteral("*IDN?;*PUD?"));
    QCOMPARE(m_link->RecvAnswer(), QStringLiteral("DELTA ELEKTRONIKA BV,SM70-AR-24,000012345678,P0150,0;Bench supply 1"));
    // A second exchange would show any piece of the first answer left behind.
    m_link->SendCmd(QStringLiteral("*PUD?"));
    QCOMPARE(m_link->RecvAnswer(), QStringLiteral("Bench supply 1"));
}

void TestLineTransport::lateAnswerTakenApart()
{
    // With nothing waiting and no time to wait, the result is an empty string.
    QCOMPARE(m_link->TakeLateAnswer(0), QString());
    m_sim->injectLateAnswer(QStringLiteral("stale 1"), 0);
    m_sim->injectLateAnswer(QStringLiteral("stale 2"), 20);
    // Each call takes one line, in order of arrival, even if both are already there. The command
    // after them must then get its own answer and not a stale one.
    QCOMPARE(m_link->TakeLateAnswer(2000), QStringLiteral("stale 1"));
    QCOMPARE(m_link->TakeLateAnswer(2000), QStringLiteral("stale 2"));
    m_link->SendCmd(QStringLiteral("*PUD?"));
    QCOMPARE(m_link->RecvAnswer(), QStringLiteral("Bench supply 1"));
    QVERIFY(m_reports.isEmpty());
}

// One megabyte in one line: at most MaxAnswerBytes of it are kept, and the
// next answer is not disturbed by the rest.
void TestLineTransport::overLongAnswer()
{
    m_timeout = 2000;
    m_sim->injectLateAnswer(QString(1024 * 1024, QLatin1Char('x')), 0);
    QVERIFY(m_link->WaitData(2000));
    const QString answer = m_link->RecvAnswer();
    QCOMPARE(answer.size(), LineTransport::MaxAnswerBytes);
    // Together with the size this shows that neither a line end nor a converted character got into
    // the part that was kept.
    QCOMPARE(answer.count(QLatin1Char('x')), answer.size());
    m_link->SendCmd(QStringLiteral("*PUD?"));
    QCOMPARE(m_link->RecvAnswer(), QStringLiteral("Bench supply 1"));
    // Dropped bytes are counted too: 1048576 and a line feed for the long line, then 14 characters
    // and a line feed for "Bench supply 1".
    QCOMPARE(int(m_link->RecvBytes), 1024 * 1024 + 1 + 15);
}

void TestLineTransport::timeOutIsSilent()
{
    // A setting brings no answer, so the receive below runs into its time-out. That shows in
    // LastErr alone; the error report stays empty.
    m_link->SendCmd(QStringLiteral("sour:volt 1"));
    QCOMPARE(m_link->LastErr, 0);
    QCOMPARE(m_link->RecvAnswer(), QString());
    QCOMPARE(m_link->LastErr, ERR_TIMED_OUT);
    QVERIFY(!m_link->WaitData(20));
    QVERIFY(m_reports.isEmpty());
}

void TestLineTransport::closedBySupply()
{
    m_sim->dropConnection();
    // The end of the connection wakes WaitData() just as data does; it takes the RecvAnswer()
    // below to tell the two apart.
    QVERIFY(m_link->WaitData(2000));
    QCOMPARE(m_link->RecvAnswer(), QString());
    QCOMPARE(m_link->LastErr, ERR_CLOSED);
    // The number, not the system's words: those follow the user's language.
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].startsWith(QStringLiteral("Recv error: 10054\t")), qPrintable(m_reports[0]));
}

// A send that times out may have left part of its line on the wire; nothing
// may follow it there, so the link ends with the error.
void TestLineTransport::sendTimeOutEndsTheLink()
{
    psusim::SimOptions opt = m_sim->options();
    // The supply stops reading at the first line, so what is sent after it piles up in the buffers
    // until the send blocks.
    opt.faults.stopReadingAtLine = 1;
    m_sim->setOptions(opt);
    m_link->SendCmd(QStringLiteral("*PUD?"));
    // More than the kernel's buffers take.
    m_link->SendCmd(QString(16 * 1024 * 1024, QLatin1Char('A')));
    // The same code as for a receive time-out, but here it is reported and the link is closed.
    QCOMPARE(m_link->LastErr, ERR_TIMED_OUT);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].startsWith(QStringLiteral("Send error: 10060\t")), qPrintable(m_reports.value(0)));
    QVERIFY(!m_link->IsOpen());
}

void TestLineTransport::receivedBytesPast2GiB()
{
    // Starts 3 below the 32-bit limit; the 15 bytes of the answer carry the count to 12 above it,
    // where a signed 32-bit counter would have overflowed.
    m_link->RecvBytes = std::numeric_limits<qint32>::max() - 3;
    m_link->SendCmd(QStringLiteral("*PUD?"));
    QCOMPARE(m_link->RecvAnswer(), QStringLiteral("Bench supply 1"));
    QCOMPARE(qint64(m_link->RecvBytes), qint64(std::numeric_limits<qint32>::max()) + 12);
}

void TestLineTransport::emptyCommand()
{
    m_link->SendCmd(QStringLiteral("*PUD?"));
    QCOMPARE(m_link->RecvAnswer(), QStringLiteral("Bench supply 1"));
    m_link->SendCmd(QString());
    m_link->SendCmd(QStringLiteral("*PUD?"));
    QCOMPARE(m_link->RecvAnswer(), QStringLiteral("Bench supply 1"));
    const QList<psusim::ReceivedLine> lines = m_sim->received();
    // The empty command travels as a line of its own, between the two queries, and brings no
    // answer that could be mistaken for the next one's.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1].text, QString());
}

void TestLineTransport::notConnected()
{
    LineTransport idle(m_timeout);
    QStringList reports;
    idle.SetErrorReport([&reports](const QString &line) { reports << line; });
    idle.SendCmd(QStringLiteral("*IDN?"));
    QCOMPARE(idle.LastErr, ENOTCONN);
    QCOMPARE(idle.RecvAnswer(), QString());
    // One report from the send and one from the receive: both fail at once without a connection.
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[0], QStringLiteral("Send error: %1\t%2").arg(ENOTCONN).arg(LineTransport::ErrorText(ENOTCONN)));
    QVERIFY(reports[1].startsWith(QStringLiteral("Recv error: %1\t").arg(ENOTCONN)));
}

void TestLineTransport::refusedConnect()
{
    psusim::SimOptions opt = m_sim->options();
    opt.refuseConnections = true;
    m_sim->setOptions(opt);
    // A second transport, since the one from init() is already connected.
    LineTransport other(m_timeout);
    QCOMPARE(other.Connect(QStringLiteral("127.0.0.1"), m_sim->port(), 2000, {}), ECONNREFUSED);
    QVERIFY(!other.IsOpen());
}

// A look-up that hangs (a dead name server) gives up with the connect's time.
void TestLineTransport::nameLookUpIsBounded()
{
    // The look-up outlives this test by a moment: what it reads must too.
    static std::atomic<bool> release{false};
    LineTransport::SetResolver([](const QString &, quint32 &) {
        // Hangs for up to 1000 x 10 ms, about 10 s, unless released. The 3 s limits below are
        // therefore missed if Connect() waits for the look-up to finish.
        for (int i = 0; i < 1000 && !release; ++i)
            QThread::msleep(10);
        return ERR_HOST_NOT_FOUND;
    });
    LineTransport other(m_timeout);
    QElapsedTimer t;
    t.start();
    QCOMPARE(other.Connect(QStringLiteral("supply.example"), m_sim->port(), 300, {}), ERR_TIMED_OUT);
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    t.restart();
    std::atomic<bool> stop{false};
    // The timer needs a running event loop, which the callback passed to Connect() supplies
    // through processEvents(). With a limit of 60000, a result within 3 s can come from the cancel
    // and not from the time-out.
    QTimer::singleShot(100, [&stop] { stop = true; });
    QCOMPARE(other.Connect(QStringLiteral("supply.example"), m_sim->port(), 60000,
                           [&stop] {
                               QCoreApplication::processEvents();
                               return stop.load();
                           }),
             ECANCELED);
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    // Lets look-ups that are still sleeping finish within about 10 ms.
    release = true;
    // The resolver is shared by the whole class, so the hanging one must not stay for later tests.
    LineTransport::SetResolver({});
    QVERIFY(!other.IsOpen());
}

// The system's look-up reads a field with a leading zero as octal; a typed
// address is always decimal, and only names are looked up.
void TestLineTransport::typedAddressesAreDecimal_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("lookedUp");  // empty: refused
    // 017 has to give 17; read as octal it would be 15.
    QTest::newRow("zero-padded") << "192.168.001.017" << "192.168.1.17";
    QTest::newRow("octal-looking") << "010.000.000.005" << "10.0.0.5";
    QTest::newRow("plain") << "10.77.0.2" << "10.77.0.2";
    QTest::newRow("blanks around") << " 127.000.000.001 " << "127.0.0.1";
    QTest::newRow("name") << "psu-bench.lab.example" << "psu-bench.lab.example";
    // Digits in the first field do not make an address: the other fields have letters, so it
    // passes as a name.
    QTest::newRow("name with digits") << "10.psu.example" << "10.psu.example";
    QTest::newRow("short form") << "127.1" << "";
    QTest::newRow("hexadecimal") << "0x7f.0.0.1" << "";
    QTest::newRow("one number") << "2130706433" << "";
    QTest::newRow("one hex number") << "0x7f000001" << "";
    QTest::newRow("field over 255") << "10.0.0.256" << "";
    QTest::newRow("five fields") << "10.0.0.1.5" << "";
    QTest::newRow("empty field") << "10..0.1" << "";
    QTest::newRow("empty") << "" << "";
}

void TestLineTransport::typedAddressesAreDecimal()
{
    QFETCH(QString, typed);
    QFETCH(QString, lookedUp);
    const std::optional<QString> got = HostForLookUp(typed);
    QCOMPARE(got.value_or(QString()), lookedUp);
    // value_or() turns a refusal into an empty string, so the comparison above cannot tell it from
    // an accepted empty host; this one can.
    QCOMPARE(got.has_value(), !lookedUp.isEmpty());
}

// Read as octal, 127.000.000.010 would be 127.0.0.8, where nothing listens.
void TestLineTransport::zeroPaddedAddressReachesItsSupply()
{
    psusim::SimOptions opt;
    opt.port = 0;
    opt.bindAddress = QHostAddress(QStringLiteral("127.0.0.10"));
    psusim::SupplySimulator sim(opt);
    QVERIFY(sim.start());
    LineTransport link(m_timeout);
    QCOMPARE(link.Connect(QStringLiteral("127.000.000.010"), sim.port(), 2000, {}), 0);
    QTRY_COMPARE(sim.connectionCount(), 1);
    link.SendCmd(QStringLiteral("*IDN?"));
    QVERIFY(link.RecvAnswer().startsWith(QStringLiteral("DELTA")));
    // Numeric forms other than four decimal fields are refused, not guessed.
    QCOMPARE(link.Connect(QStringLiteral("127.0.0.010.0"), sim.port(), 2000, {}), ERR_HOST_NOT_FOUND);
    // Read as hexadecimal, 0x7f is 127 and this would reach the running simulator, so the error
    // shows that the form itself was refused.
    QCOMPARE(link.Connect(QStringLiteral("0x7f.0.0.10"), sim.port(), 2000, {}), ERR_HOST_NOT_FOUND);
}

// No display is needed, but the core application is: the cancel test processes its events.
QTEST_GUILESS_MAIN(TestLineTransport)
#include "tst_linetransport.moc"
