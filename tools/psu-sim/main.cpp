// psu-sim: a fake programmable DC supply on loopback TCP, for the demo and
// for trying the controller without hardware.

#include "discoveryresponder.h"
#include "supplysimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both ends are globals because a signal handler gets no context pointer. End 1 is written by
// onSignal, end 0 is read by the notifier in main. They stay -1 until main makes the pair, which
// has to happen before the handler is installed, or the handler would write to descriptor -1.
int g_signalPipe[2] = {-1, -1};

// Turns a signal into readable data on end 0, so the shutdown itself runs later in the event loop,
// where calling Qt is allowed. The signal number is ignored: SIGTERM and SIGINT end the program
// the same way.
void onSignal(int)
{
    // The value of the byte carries no meaning; its arrival is the message, and the reader
    // discards it.
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// Exit code 2 for a bad command line, 1 when the port cannot be had.
int fail(const QString &message, int code = 2)
{
    // Goes to stderr, so stdout carries nothing but the listening line that main prints once the
    // program is ready. Returning the code lets callers write "return fail(...)".
    std::fprintf(stderr, "psu-sim: %s\n", qPrintable(message));
    return code;
}

} // namespace

// Parses and checks the options first, then sets up signals, then opens sockets. A malformed
// option therefore ends the program before any port is taken. Keep new option checks above the
// signal set-up to preserve that.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("psu-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulates a programmable DC power supply that speaks SCPI over TCP.\n"
        "Listens on the loopback interface only.\n"
        "syst:rem:cv:status? and syst:rem:cc:status? answer who controls the voltage and the\n"
        "current source: REM (remote, over this link), LOC (the supply's front panel) or SEQ\n"
        "(the supply's own sequencer); a reset (*rst) sets both to LOC."));
    parser.addHelpOption();
    // Defaults are given as text and pass through the same conversion and checks below as typed
    // values, so a default that breaks its own rule would stop a plain start.
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("TCP port to listen on, 0 for any free port (default 8462)."),
                                     QStringLiteral("N"), QStringLiteral("8462"));
    const QCommandLineOption bindOpt(QStringLiteral("bind"), QStringLiteral("Loopback address to listen on (default 127.0.0.1); others are refused."),
                                     QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption modelOpt(QStringLiteral("model"),
                                      QStringLiteral("Model limits as max volts x max amps (default 70x24)."),
                                      QStringLiteral("VxA"), QStringLiteral("70x24"));
    const QCommandLineOption loadOpt(QStringLiteral("load"), QStringLiteral("Resistive load on the output in ohms (default 10)."),
                                     QStringLiteral("OHMS"), QStringLiteral("10"));
    const QCommandLineOption noiseOpt(QStringLiteral("noise"), QStringLiteral("Relative noise on readings (default 0.002)."),
                                      QStringLiteral("FRACTION"), QStringLiteral("0.002"));
    const QCommandLineOption programsOpt(QStringLiteral("programs"),
                                         QStringLiteral("Comma-separated sequencer program names, empty for none\n(default WAVE1,PROCESS4,RAMPUP)."),
                                         QStringLiteral("NAMES"), QStringLiteral("WAVE1,PROCESS4,RAMPUP"));
    const QCommandLineOption delayOpt(QStringLiteral("delay"), QStringLiteral("Delay every answer by MS milliseconds (default 0)."),
                                      QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption splitOpt(QStringLiteral("split"),
                                      QStringLiteral("Send every answer in two TCP pieces about 30 ms apart."));
    const QCommandLineOption badVoltOpt(QStringLiteral("bad-voltage"),
                                        QStringLiteral("Answer meas:volt? with a non-number (ERR)."));
    const QCommandLineOption noIdnOpt(QStringLiteral("no-idn"), QStringLiteral("Never answer *IDN?."));
    const QCommandLineOption noMakerOpt(QStringLiteral("no-maker"),
                                        QStringLiteral("Answer *IDN? without the maker's name (ACME,PS1,1,1)."));
    // Has no default value, unlike the numeric options above, so it may be converted only after
    // isSet says it was given.
    const QCommandLineOption closeAfterOpt(QStringLiteral("close-after"),
                                           QStringLiteral("Close a connection when its Nth line arrives."),
                                           QStringLiteral("N"));
    const QCommandLineOption refuseOpt(QStringLiteral("refuse"),
                                       QStringLiteral("Refuse every connection (the port stays reserved)."));
    const QCommandLineOption alarmOpt(QStringLiteral("alarm"),
                                      QStringLiteral("Bits OR'ed into status register A, decimal or 0x hex "
                                                     "(bit 8 over-temperature, 10 AC fail, 11 interlock, "
                                                     "12 remote shut-down)."),
                                      QStringLiteral("BITS"));
    const QCommandLineOption recordOpt(QStringLiteral("record"),
                                       QStringLiteral("Append every received line to FILE as \"<ms>\\t<text>\"."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption recordClockOpt(
        QStringLiteral("record-monotonic"),
        QStringLiteral("Times in the --record file are CLOCK_MONOTONIC microseconds (for timing from another "
                       "program on this host)."));
    const QCommandLineOption faultOpt(
        QStringLiteral("fault"),
        QStringLiteral("Fail like a real supply; may be repeated. N is the line of a connection that triggers it:\n"
                       "reset@N (abort with RST), close-mid-answer@N, huge-answer@N (1 MB),\n"
                       "lose-answer@N, error-storm@N (error queue overflows), stop-reading@N,\n"
                       "pause@N[:MS] (hold everything, default 6000 ms), no-final-lf, byte-by-byte."),
        QStringLiteral("FAULT"));
    const QCommandLineOption stepMsOpt(QStringLiteral("step-ms"),
                                       QStringLiteral("A running program advances one step every MS milliseconds (default 500)."),
                                       QStringLiteral("MS"), QStringLiteral("500"));
    const QCommandLineOption stepsOpt(QStringLiteral("steps"),
                                      QStringLiteral("A program stops by itself after N steps (default 0: runs until stopped)."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption triggerStepOpt(QStringLiteral("trigger-step"),
                                            QStringLiteral("A running program waits on step N for a trigger (trig:imm), "
                                                           "register B bit 4 set (default 0: never)."),
                                            QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption userInputsOpt(QStringLiteral("user-inputs"),
                                           QStringLiteral("Bit pattern of the eight user inputs (UINP:COND?), decimal or 0x hex."),
                                           QStringLiteral("BITS"), QStringLiteral("0"));
    // Options must be registered before parser.process runs, because the parser treats an
    // unregistered one as an error.
    parser.addOptions({portOpt, bindOpt, modelOpt, loadOpt, noiseOpt, programsOpt, delayOpt, splitOpt, badVoltOpt,
                       noIdnOpt, noMakerOpt, closeAfterOpt, refuseOpt, alarmOpt, recordOpt, recordClockOpt});
    const QCommandLineOption idnOpt(QStringLiteral("idn"),
                                    QStringLiteral("What *IDN? answers: maker,model,serial,firmware,... "
                                                   "(default DELTA ELEKTRONIKA BV,SM70-AR-24,000012345678,P0150,0)."),
                                    QStringLiteral("TEXT"));
    const QCommandLineOption serialOpt(QStringLiteral("idn-serial"),
                                       QStringLiteral("The serial number in the identification (its third field), "
                                                      "e.g. to restart on the same port as another supply."),
                                       QStringLiteral("TEXT"));
    const QCommandLineOption seqRunningOpt(QStringLiteral("sequencer-running"),
                                           QStringLiteral("Start with the selected program running, both sources "
                                                          "under the sequencer (SEQ) and the output on."));
    parser.addOptions({stepMsOpt, stepsOpt, triggerStepOpt, userInputsOpt, faultOpt, idnOpt, serialOpt, seqRunningOpt});
    psusim::AddDiscoveryOptions(parser);
    // Handles --help, unknown options and missing values by ending the process itself, so the code
    // below deals only with the meaning of the values.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    psusim::SimOptions opt;
    bool ok = false;

    // A failed conversion also yields 0, which is a valid port here (any free one), so ok has to
    // be tested. The upper bound is checked before narrowing: 65536 cast to quint16 would silently
    // become 0.
    const uint port = parser.value(portOpt).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port wants a number from 0 to 65535"));
    opt.port = quint16(port);

    const QString bind = parser.value(bindOpt).trimmed();
    // QHostAddress parses numeric addresses and does not resolve names, so "localhost" is
    // translated by hand.
    opt.bindAddress = bind.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                          ? QHostAddress(QHostAddress::LocalHost)
                          : QHostAddress(bind);
    // The null test catches text that is no address at all; MayListenOn then decides about the
    // ones that parsed.
    if (opt.bindAddress.isNull() || !psusim::MayListenOn(opt.bindAddress))
        return fail(QStringLiteral("--bind %1 refused: only a loopback address (such as 127.0.0.1) is allowed, "
                                   "or a 10.77 address inside a test network namespace")
                        .arg(bind));

    // Accepts unsigned numbers with an optional fraction on each side of the x: "70x24" captures
    // 70 and 24, and "32.5X10" works too, while "-70x24" and "70x" do not match.
    static const QRegularExpression modelRe(QStringLiteral("^(\\d+(?:\\.\\d+)?)[xX](\\d+(?:\\.\\d+)?)$"));
    const QRegularExpressionMatch m = modelRe.match(parser.value(modelOpt).trimmed());
    // The pattern lets zero through, so "0x24" matches and is refused here instead.
    if (!m.hasMatch() || m.captured(1).toDouble() <= 0 || m.captured(2).toDouble() <= 0)
        return fail(QStringLiteral("--model wants max volts x max amps, e.g. 70x24"));
    opt.maxVolt = m.captured(1).toDouble();
    opt.maxAmp = m.captured(2).toDouble();

    // Zero is allowed and means a short circuit: SupplyModel::readings then gives the set current
    // at 0 V without dividing by it.
    opt.loadOhms = parser.value(loadOpt).toDouble(&ok);
    if (!ok || opt.loadOhms < 0)
        return fail(QStringLiteral("--load wants a resistance of 0 ohms or more"));
    // With the limit of 1, the factor made by SupplyModel::jitter stays between 0 and 2, so noise
    // cannot turn a reading negative.
    opt.noise = parser.value(noiseOpt).toDouble(&ok);
    if (!ok || opt.noise < 0 || opt.noise > 1)
        return fail(QStringLiteral("--noise wants a fraction from 0 to 1"));
    // Skipping empty parts makes an empty value an empty list rather than a list with one nameless
    // program. Blanks around commas are trimmed next, so "WAVE1, RAMPUP" works.
    opt.programs = parser.value(programsOpt).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &p : opt.programs)
        p = p.trimmed();

    opt.answerDelayMs = parser.value(delayOpt).toInt(&ok);
    if (!ok || opt.answerDelayMs < 0)
        return fail(QStringLiteral("--delay wants milliseconds, 0 or more"));
    opt.splitAnswers = parser.isSet(splitOpt);
    opt.badVoltage = parser.isSet(badVoltOpt);
    opt.noIdnAnswer = parser.isSet(noIdnOpt);
    opt.noMaker = parser.isSet(noMakerOpt);
    opt.refuseConnections = parser.isSet(refuseOpt);
    // When the option is absent, closeAfterLines keeps the default from SimOptions; converting the
    // missing value would fail.
    if (parser.isSet(closeAfterOpt)) {
        opt.closeAfterLines = parser.value(closeAfterOpt).toInt(&ok);
        if (!ok || opt.closeAfterLines < 1)
            return fail(QStringLiteral("--close-after wants a line count of 1 or more"));
    }
    if (parser.isSet(alarmOpt)) {
        // Base 0 lets the prefix choose the base: 256 and 0x100 both set bit 8. A leading zero
        // means octal, so 010 is 8.
        opt.alarmBitsA = parser.value(alarmOpt).toUInt(&ok, 0);
        if (!ok)
            return fail(QStringLiteral("--alarm wants a bit mask, e.g. 256 or 0x100"));
    }
    // Left untouched when absent, because SupplyModel::idnText compares the text with the default
    // to decide whether to build one from the model limits.
    if (parser.isSet(idnOpt)) {
        opt.idn = parser.value(idnOpt).trimmed();
        if (opt.idn.isEmpty())
            return fail(QStringLiteral("--idn wants the identification text"));
    }
    if (parser.isSet(serialOpt)) {
        // The serial replaces one field of a comma-separated text, so a comma inside it would
        // shift the fields that follow.
        const QString serial = parser.value(serialOpt).trimmed();
        if (serial.isEmpty() || serial.contains(QLatin1Char(',')))
            return fail(QStringLiteral("--idn-serial wants a serial number without commas"));
        opt.serial = serial;
    }
    opt.sequencerRunning = parser.isSet(seqRunningOpt);
    opt.recordFile = parser.value(recordOpt);
    opt.recordMonotonicUs = parser.isSet(recordClockOpt);
    // values returns each repeat of --fault, where value would give just the last one. The first
    // text that cannot be parsed ends the program with its reason.
    for (const QString &text : parser.values(faultOpt)) {
        QString why;
        if (!psusim::ParseFault(text, opt.faults, &why))
            return fail(QStringLiteral("--fault %1: %2").arg(text, why));
    }
    bool discovery = false;
    psusim::ResponderOptions discoveryOpt;
    QString discoveryError;
    // The discovery options are read whether or not --discovery was given; the flag comes back in
    // discovery and decides further down whether the responder starts.
    if (!psusim::DiscoveryOptionsFrom(parser, discovery, discoveryOpt, discoveryError))
        return fail(discoveryError);

    // Must be at least 1, since SupplyModel::currentStep divides elapsed time by it.
    opt.programStepMs = parser.value(stepMsOpt).toInt(&ok);
    if (!ok || opt.programStepMs < 1)
        return fail(QStringLiteral("--step-ms wants milliseconds, 1 or more"));
    opt.programSteps = parser.value(stepsOpt).toInt(&ok);
    if (!ok || opt.programSteps < 0)
        return fail(QStringLiteral("--steps wants a step count, 0 or more"));
    opt.triggerStep = parser.value(triggerStepOpt).toInt(&ok);
    if (!ok || opt.triggerStep < 0)
        return fail(QStringLiteral("--trigger-step wants a step number, 0 or more"));
    // One bit for each of the eight inputs, hence the limit of 255. Base 0 again accepts hex: 0x0F
    // gives 15.
    const uint inputs = parser.value(userInputsOpt).toUInt(&ok, 0);
    if (!ok || inputs > 255)
        return fail(QStringLiteral("--user-inputs wants a bit pattern from 0 to 255"));
    opt.userInputs = int(inputs);

    // Comes before sigaction, so the handler has a valid descriptor from its first call.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return fail(QStringLiteral("cannot set up signal handling"));
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    // The byte has to be read, because the notifier keeps firing while data is waiting. quit then
    // makes app.exec return.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // System calls interrupted by the handler resume where possible instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    // Until here a signal ends the process at once. From here on it leaves a byte in the socket,
    // so one that arrives before app.exec starts is still acted on when the loop runs.
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    psusim::SupplySimulator sim(opt);
    if (!sim.start())
        return fail(QStringLiteral("cannot listen on %1:%2").arg(opt.bindAddress.toString()).arg(opt.port), 1);

    // Constructed in either case but started only on request. Its destructor stops it, so it needs
    // no counterpart to sim.stop below.
    psusim::DiscoveryResponder responder(discoveryOpt);
    if (discovery && !responder.start(&discoveryError))
        return fail(discoveryError, 1);

    // Prints the port the simulator reports, not opt.port, because with --port 0 the real number
    // is known only after start. The line comes after both parts have started, so a program
    // reading it can connect straight away.
    std::printf("psu-sim listening on %s:%u\n", qPrintable(opt.bindAddress.toString()), unsigned(sim.port()));
    // Stdout is block-buffered when it is a pipe or a file; without the flush a waiting parent
    // process would not see the line.
    std::fflush(stdout);

    const int rc = app.exec();
    // Stops the simulator explicitly while app still exists, rather than leaving it to
    // destruction.
    sim.stop();
    return rc;
}
