/*
 * Interprets SCPI text lines for one simulated supply and holds its state. execute splits a line
 * at semicolons, finds each header in a hash table built from kCommands and passes it to run,
 * which changes state or appends an answer. Failures are not answered directly but go into a
 * bounded error queue that the client reads with its own query. There are no timers: callers pass
 * the time as nowMs, and advance catches up on the watchdog and the running program before each
 * line and each snapshot. That time must therefore not run backwards.
 */
#include "supplymodel.h"

#include <QDateTime>

#include <cmath>

namespace psusim {

// The set and query forms of a command share one value; run tells them apart by its query flag.
// Unknown doubles as the default result of the table look-up.
enum class SupplyModel::Cmd : quint8 {
    Unknown,
    Idn, Pud, Rst, Cls, Opc,
    VoltMax, AmpMax, Volt, Amp,
    MeasVolt, MeasAmp, MeasPower,
    Output,
    RegA, RegB,
    Error, Watchdog, RemCv, RemCc,
    UserOut, UserIn,
    Catalogue, SelName, SelState, Trigger,
    Date, Time,
};

namespace {

using Cmd = SupplyModel::Cmd;

// Mixed case gives both spellings of a keyword: the capitals (and digits,
// '*') are its short form, the whole word its long form. '|' lists extra
// spellings some clients use.
struct CommandDef {
    const char *pattern;
    Cmd cmd;
};

// The patterns have no notation for optional keywords, so a header with an optional tail needs a
// row for each form, as with OUTPut and OUTPut:STATe. Should two rows give the same spelling, the
// later one wins.
constexpr CommandDef kCommands[] = {
    {"*IDN", Cmd::Idn},
    {"*PUD", Cmd::Pud},
    {"*RST", Cmd::Rst},
    {"*CLS", Cmd::Cls},
    {"*OPC", Cmd::Opc},
    {"*TRG", Cmd::Trigger},
    {"SOURce:VOLTage:MAXimum", Cmd::VoltMax},
    {"SOURce:CURRent:MAXimum", Cmd::AmpMax},
    {"SOURce:VOLTage", Cmd::Volt},
    {"SOURce:CURRent", Cmd::Amp},
    {"MEASure:VOLTage", Cmd::MeasVolt},
    {"MEASure:CURRent", Cmd::MeasAmp},
    {"MEASure:POWer", Cmd::MeasPower},
    {"OUTPut", Cmd::Output},
    {"OUTPut:STATe", Cmd::Output},
    {"STATus:REGister:A", Cmd::RegA},
    {"STATus:REGister:B", Cmd::RegB},
    {"SYSTem:ERRor", Cmd::Error},
    {"SYSTem:ERRor:NEXT", Cmd::Error},
    {"SYSTem:COMmunicate:WATchdog", Cmd::Watchdog},
    {"SYSTem:REMote:CV:STATus", Cmd::RemCv},
    {"SYSTem:REMote:CC:STATus", Cmd::RemCc},
    {"UOUTPut", Cmd::UserOut},
    {"UINPut:CONDition", Cmd::UserIn},
    {"PROGram:CATalog", Cmd::Catalogue},
    {"PROGram:SELected:NAMe", Cmd::SelName},
    {"PROGram:SELected:STATe|STA", Cmd::SelState},
    {"TRIGger:IMMediate", Cmd::Trigger},
    {"TRIGger", Cmd::Trigger},
    {"SYSTem:DATE|DAT", Cmd::Date},
    {"SYSTem:TIME|TIM", Cmd::Time},
};

// Returns the upper-case spellings of one keyword: "STATe|STA" gives STATE, STAT and STA.
// Abbreviations in between are not produced, so VOLTA does not stand for VOLTage.
QList<QByteArray> keywordSpellings(const QByteArray &alternatives)
{
    QList<QByteArray> out;
    for (const QByteArray &word : alternatives.split('|')) {
        QByteArray shortForm;
        // Drops just the lower-case letters, which keeps '*' and digits. "*IDN" thus has equal
        // short and long forms and is listed once.
        for (char c : word)
            if (!(c >= 'a' && c <= 'z'))
                shortForm += c;
        const QByteArray longForm = word.toUpper();
        out << longForm;
        if (shortForm != longForm)
            out << shortForm;
    }
    return out;
}

// Every accepted upper-case header spelling, so parsing a command is one
// hash look-up: the fast poll goes through here dozens of times a second.
QHash<QByteArray, Cmd> buildHeaderTable()
{
    QHash<QByteArray, Cmd> table;
    for (const CommandDef &def : kCommands) {
        // Starts with one empty header so that the first keyword has something to combine with; an
        // empty list would stay empty.
        QList<QByteArray> headers{QByteArray()};
        for (const QByteArray &keyword : QByteArray(def.pattern).split(':')) {
            // Crosses each header so far with each spelling of the next keyword, so long and short
            // forms can be mixed. SOURce:VOLTage:MAXimum gives 2 x 2 x 2 = 8 entries, among them
            // SOUR:VOLTAGE:MAX.
            QList<QByteArray> next;
            for (const QByteArray &head : headers)
                for (const QByteArray &spelling : keywordSpellings(keyword))
                    next << (head.isEmpty() ? spelling : head + ':' + spelling);
            headers = next;
        }
        for (const QByteArray &h : headers)
            table.insert(h, def.cmd);
    }
    return table;
}

const QHash<QByteArray, Cmd> &headerTable()
{
    // Built on the first call and then kept, so the returned reference stays valid. C++ makes this
    // initialisation thread-safe.
    static const QHash<QByteArray, Cmd> table = buildHeaderTable();
    return table;
}

// Matches without regard to case by folding ASCII letters into a stack buffer, which avoids a heap
// allocation per command.
Cmd lookup(QByteArrayView header)
{
    char buf[64];
    // The longest spelling in the table, SYSTEM:COMMUNICATE:WATCHDOG, has 27 characters, so a
    // header that does not fit the buffer cannot be a known one.
    if (header.size() > qsizetype(sizeof buf))
        return Cmd::Unknown;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const char c = header[i];
        buf[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    // fromRawData refers to buf without copying. That is fine for a look-up key, but the array
    // must not be kept beyond this function.
    return headerTable().value(QByteArray::fromRawData(buf, header.size()), Cmd::Unknown);
}

// Each code is negative, which leaves 0 free as the success result of run.
enum Err {
    ErrCommand = -100,
    ErrDataType = -104,
    ErrParamNotAllowed = -108,
    ErrMissingParam = -109,
    ErrSettingsConflict = -221,
    ErrOutOfRange = -222,
    ErrIllegalValue = -224,
    ErrQueueOverflow = -350,
    ErrBufferOverrun = -363,
};

const char *errorText(int code)
{
    switch (code) {
    case ErrCommand: return "Command error";
    case ErrDataType: return "Data type error";
    case ErrParamNotAllowed: return "Parameter not allowed";
    case ErrMissingParam: return "Missing parameter";
    case ErrSettingsConflict: return "Settings conflict";
    case ErrOutOfRange: return "Data out of range";
    case ErrIllegalValue: return "Illegal parameter value";
    case ErrQueueOverflow: return "Queue overflow";
    case ErrBufferOverrun: return "Input buffer overrun";
    default: return "Error";
    }
}

constexpr int kErrorQueueMax = 10;

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Removes one pair of matching quotes, single or double. The length test keeps a lone quote
// character from counting as both ends. The result still points into the caller's text.
QByteArrayView unquoted(QByteArrayView v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.sliced(1, v.size() - 2);
    return v;
}

// The second argument must already be in upper case, since only the first is converted.
bool sameWord(QByteArrayView a, const char *upper)
{
    return QByteArray(a.data(), a.size()).toUpper() == upper;
}

// Parses "a,b,c" integers into out; false unless exactly n numbers.
bool parseInts(QByteArrayView args, int n, int *out)
{
    // out must have room for n numbers and may be partly filled when the result is false. The test
    // before each write keeps a fourth number in "1,2,3,4" from landing behind an array of three;
    // "1,2" fails at the end with i = 2.
    int i = 0;
    for (QByteArrayView part : QByteArray(args.data(), args.size()).split(',')) {
        if (i == n)
            return false;
        bool ok = false;
        out[i++] = part.trimmed().toInt(&ok);
        if (!ok)
            return false;
    }
    return i == n;
}

QByteArray fixed4(double v)
{
    return QByteArray::number(v, 'f', 4);
}

} // namespace

SupplyModel::SupplyModel(const SimOptions &opt)
    : m_rng(QRandomGenerator::global()->generate())
{
    // setOptions copies the user text and programs only where they differ from the current
    // options, so a value equal to the default would be passed over. The constructor therefore
    // assigns both itself.
    setOptions(opt);
    m_pud = opt.pud.toLatin1();
    m_catalogue = opt.programs;
    if (!m_catalogue.isEmpty())
        m_selected = m_catalogue.first();
    if (opt.sequencerRunning && !m_selected.isEmpty()) {
        m_seq = Seq::Run;
        // Counts the program's steps from time 0 of the caller's clock, not from the first call.
        m_runSince = 0;
        m_cvMode = m_ccMode = Mode::Seq;
        m_outputOn = true;
    }
}

// Can be applied to a model in use. The user text and the catalogue are replaced only when their
// option changed, so text stored with *PUD and programs created by a client survive a change to
// something else.
void SupplyModel::setOptions(const SimOptions &opt)
{
    if (opt.pud != m_opt.pud)
        m_pud = opt.pud.toLatin1();
    if (opt.programs != m_opt.programs) {
        m_catalogue = opt.programs;
        // A running or paused program stays selected even when the new catalogue lacks it.
        // value(0) yields an empty name for an empty catalogue, where first() would not be
        // allowed.
        if (m_seq == Seq::Stop && !m_catalogue.contains(m_selected))
            m_selected = m_catalogue.value(0);
    }
    // Has to come last, because the comparisons above need the previous options.
    m_opt = opt;
}

// The noMaker text overrides everything, including the serial. Otherwise the text is chosen first
// and the serial is put in afterwards.
QByteArray SupplyModel::idnText() const
{
    if (m_opt.noMaker)
        return "ACME,PS1,1,1";
    const SimOptions defaults;
    QByteArray idn = m_opt.idn.toLatin1();
    // A custom text is used as given. Only the default text follows changed limits: 30 V and 10.5
    // A give a model field of SM30-AR-10.5.
    if (m_opt.idn == defaults.idn && (m_opt.maxVolt != defaults.maxVolt || m_opt.maxAmp != defaults.maxAmp)) {
        idn = "DELTA ELEKTRONIKA BV,SM" + QByteArray::number(m_opt.maxVolt) + "-AR-"
              + QByteArray::number(m_opt.maxAmp) + ",000012345678,P0150,0";
    }
    if (!m_opt.serial.isEmpty()) {
        QList<QByteArray> fields = idn.split(',');
        // The serial is the third field, so "A,B,C,D" with serial X becomes "A,B,X,D". A text with
        // fewer fields is left as it is.
        if (fields.size() >= 3) {
            fields[2] = m_opt.serial.toLatin1();
            idn = fields.join(',');
        }
    }
    return idn;
}

QByteArray SupplyModel::modeText(Mode m)
{
    switch (m) {
    case Mode::Rem: return "REM";
    case Mode::Seq: return "SEQ";
    case Mode::Loc: break;
    }
    return "LOC";
}

// A full queue keeps its oldest entries and gives up the newest: after eleven errors without a
// read it holds the first nine and one queue overflow entry.
void SupplyModel::pushError(int code)
{
    if (int(m_errors.size()) < kErrorQueueMax)
        m_errors.push_back(code);
    else
        m_errors.back() = ErrQueueOverflow;
}

void SupplyModel::errorStorm()
{
    // The <= makes eleven pushes, one more than the queue holds, so the overflow entry appears
    // even if the queue was empty before.
    for (int i = 0; i <= kErrorQueueMax; ++i)
        pushError(ErrCommand);
}

// Under local control the source counts as 0, but m_voltSet is kept and takes effect again once
// the mode changes. Remote and sequencer mode both use the set value. outputAmp follows the same
// rule.
double SupplyModel::outputVolt() const
{
    return m_cvMode == Mode::Loc ? 0.0 : m_voltSet;
}

double SupplyModel::outputAmp() const
{
    return m_ccMode == Mode::Loc ? 0.0 : m_ampSet;
}

// Leaves the error queue, the user text, the clock offset, the catalogue and the selected program
// alone. A watchdog time of -1 means switched off.
void SupplyModel::resetToDefaults()
{
    m_outputOn = false;
    m_voltSet = m_ampSet = 0;
    m_cvMode = m_ccMode = Mode::Loc;
    m_userOutputs = 0;
    m_watchdogMs = -1;
    m_watchdogExpired = false;
    m_seq = Seq::Stop;
    m_waitingTrigger = false;
    m_triggerStepPassed = false;
    m_stepBase = 1;
}

// Derives the step from elapsed time instead of counting. With base 1, 500 ms steps and a start at
// 1000, time 2300 gives 1 + 1300 / 500 = step 3. Stopped, paused or waiting for a trigger, the
// step stays at m_stepBase.
int SupplyModel::currentStep(qint64 nowMs) const
{
    if (m_seq != Seq::Run || m_waitingTrigger)
        return m_stepBase;
    const qint64 stepMs = qMax(1, m_opt.programStepMs);
    return int(m_stepBase + (nowMs - m_runSince) / stepMs);
}

// Applies what has become due since the last call, however long ago that was. The trigger check
// must come before the end check: with a trigger at step 4 of 10, a program looked at only after a
// long gap has to hold at step 4, not count as finished.
void SupplyModel::advance(qint64 nowMs)
{
    if (m_watchdogMs >= 0 && nowMs - m_watchdogStart >= m_watchdogMs) {
        // An expired watchdog switches off the output and disarms itself, so it acts once.
        // m_watchdogExpired remains set until the watchdog is set again or the supply is reset.
        m_outputOn = false;
        m_watchdogMs = -1;
        m_watchdogExpired = true;
    }
    // A program reaching its trigger step holds there, however long ago it
    // got there, until a trigger comes.
    if (m_seq == Seq::Run && !m_waitingTrigger && m_opt.triggerStep > 0 && !m_triggerStepPassed
        && currentStep(nowMs) >= m_opt.triggerStep) {
        // Freezes the reported step at the trigger step; qMax keeps a program that resumed beyond
        // it from jumping back.
        m_stepBase = qMax(m_stepBase, m_opt.triggerStep);
        m_waitingTrigger = true;
    }
    if (m_seq == Seq::Run && m_opt.programSteps > 0 && currentStep(nowMs) > m_opt.programSteps) {
        // The comparison is > so that the last step gets its full time: three steps of 500 ms end
        // 1500 ms after an uninterrupted start. The output and the source modes are not touched.
        m_seq = Seq::Stop;
        m_stepBase = 1;
    }
}

// Gives a random factor around 1: noise 0.002 yields values from 0.998 to 1.002.
double SupplyModel::jitter()
{
    return 1.0 + m_opt.noise * (2.0 * m_rng.generateDouble() - 1.0);
}

void SupplyModel::readings(double &volt, double &amp)
{
    // Set before the early return, so callers may pass uninitialised variables.
    volt = amp = 0;
    if (!m_outputOn)
        return;
    const double r = m_opt.loadOhms;
    const double voltSet = outputVolt(), ampSet = outputAmp();
    // Constant voltage applies if the load draws no more than the current setting. With 10 ohms
    // and 50 V the load wants 5 A: at a 6 A setting the reading is 50 V and 5 A, at 3 A the supply
    // limits and gives 30 V and 3 A. Testing r first avoids dividing by zero.
    if (r > 0 && voltSet / r <= ampSet) {
        volt = voltSet;
        amp = voltSet / r;
    } else {
        amp = ampSet;
        volt = r > 0 ? ampSet * r : 0;
    }
    volt = qMax(0.0, volt * jitter());
    amp = qMax(0.0, amp * jitter());
}

quint32 SupplyModel::statusA()
{
    // The configured alarm bits are merely reported; they do not switch the output off.
    quint32 a = m_opt.alarmBitsA;
    if (m_outputOn) {
        a |= 1u << 13;
        const double r = m_opt.loadOhms;
        // Uses the same condition as readings, so the mode bit agrees with the measured values;
        // change both together. In constant voltage with no other bits set the register reads 8192
        // + 1 = 8193.
        const bool cv = r > 0 && outputVolt() / r <= outputAmp();
        a |= cv ? 1u << 0 : 1u << 1;
    }
    // The two limit bits compare the settings, not the output, so they can be set while the output
    // is off.
    if (m_voltSet >= m_opt.maxVolt)
        a |= 1u << 3;
    if (m_ampSet >= m_opt.maxAmp)
        a |= 1u << 4;
    return a;
}

// A program waiting for a trigger still counts as running, which gives 8 + 16 = 24. Paused during
// the wait, it gives 16.
quint32 SupplyModel::statusB() const
{
    quint32 b = 0;
    if (m_seq == Seq::Run)
        b |= 1u << 3;
    if (m_seq != Seq::Stop && m_waitingTrigger)
        b |= 1u << 4;
    return b;
}

// Returns true with a line in answer if at least one query was answered. A failing part queues its
// error and the remaining parts still run.
bool SupplyModel::execute(QByteArrayView line, qint64 nowMs, QByteArray &answer)
{
    advance(nowMs);
    answer.clear();
    int answers = 0;
    bool anyValid = false;

    qsizetype pos = 0;
    // pos may equal the line length after a trailing semicolon; the part is then empty and gets
    // skipped. Without a further semicolon pos ends one past the length, which stops the loop.
    while (pos <= line.size()) {
        qsizetype end = line.indexOf(';', pos);
        if (end < 0)
            end = line.size();
        QByteArrayView part = line.sliced(pos, end - pos).trimmed();
        pos = end + 1;
        if (part.isEmpty())
            continue;

        // The header ends at the first blank, so the question mark must touch it: in "sour:volt ?"
        // the mark becomes an argument and fails as a number.
        qsizetype split = 0;
        while (split < part.size() && !isSpace(part[split]))
            ++split;
        QByteArrayView header = part.first(split);
        const QByteArrayView args = part.sliced(split).trimmed();
        if (header.startsWith(':'))
            header = header.sliced(1);
        const bool query = header.endsWith('?');
        if (query)
            header.chop(1);

        // Each part is looked up from the root, with no path carried over: in "sour:volt 5;curr 2"
        // the second part is unknown and has to be written sour:curr.
        const Cmd cmd = lookup(header);
        if (cmd == Cmd::Unknown) {
            pushError(ErrCommand);
            continue;
        }
        // Remembers the length before the separator, so that a part without an answer takes its
        // semicolon away again.
        const qsizetype mark = answer.size();
        if (answers > 0)
            answer += ';';
        bool answered = false;
        const int err = run(cmd, query, args, nowMs, answer, answered);
        if (answered)
            ++answers;
        else
            answer.truncate(mark);
        if (err != 0)
            pushError(err);
        else
            anyValid = true;
    }

    // The watchdog counts from the end of the last valid line, so a poll of
    // "syst:com:wat?" sees the time left since the previous one.
    if (anyValid && m_watchdogMs >= 0)
        m_watchdogStart = nowMs;
    // Settings, failed queries and a suppressed *IDN? leave nothing to send, not even a line feed.
    if (answers == 0)
        return false;
    answer += '\n';
    return true;
}

// Returns 0 or an error code for execute to queue. Text is appended to out, which may already hold
// earlier answers, so it must not be cleared here.
int SupplyModel::run(Cmd cmd, bool query, QByteArrayView args, qint64 nowMs, QByteArray &out, bool &answered)
{
    // Commands that only query, and queries that take no argument.
    const auto queryOnly = [&]() -> int {
        if (!query)
            return ErrCommand;
        if (!args.isEmpty())
            return ErrParamNotAllowed;
        // Marks the query as answered before the caller appends its text, so a case must append
        // nothing when this returns an error.
        answered = true;
        return 0;
    };
    const auto setNumber = [&](double &target, double max) -> int {
        if (args.isEmpty())
            return ErrMissingParam;
        bool ok = false;
        const double v = args.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return ErrDataType;
        // The small margin forgives rounding at the limit: with a maximum of 70, 70 passes and
        // 70.001 does not. The target is written only after all checks, so a refused value leaves
        // the old setting.
        if (v < 0 || v > max + 1e-9)
            return ErrOutOfRange;
        target = v;
        return 0;
    };
    const auto setMode = [&](Mode &target) -> int {
        if (args.isEmpty())
            return ErrMissingParam;
        const QByteArray w = QByteArray(args.data(), args.size()).toUpper();
        if (w == "REM" || w == "REMOTE")
            target = Mode::Rem;
        else if (w == "LOC" || w == "LOCAL")
            target = Mode::Loc;
        else if (w == "SEQ" || w == "SEQUENCE")
            target = Mode::Seq;
        else
            return ErrIllegalValue;
        return 0;
    };

    switch (cmd) {
    case Cmd::Unknown:
        return ErrCommand;

    case Cmd::Idn: {
        const int e = queryOnly();
        // Withdraws the answer but still returns 0, so the client gets silence and finds no error
        // in the queue.
        if (e == 0 && m_opt.noIdnAnswer)
            answered = false;
        else if (e == 0)
            out += idnText();
        return e;
    }
    case Cmd::Pud:
        if (query) {
            const int e = queryOnly();
            if (e == 0)
                out += m_pud;
            return e;
        }
        if (args.isEmpty())
            return ErrMissingParam;
        m_pud = unquoted(args).toByteArray();
        return 0;
    case Cmd::Rst:
        if (query)
            return ErrCommand;
        resetToDefaults();
        return 0;
    case Cmd::Cls:
        if (query)
            return ErrCommand;
        m_errors.clear();
        return 0;
    case Cmd::Opc: {
        const int e = queryOnly();
        if (e == 0)
            out += '1';
        return e;
    }

    case Cmd::VoltMax:
    case Cmd::AmpMax: {
        const int e = queryOnly();
        // Answers a whole number, while setNumber compares with the exact limit: a 70.4 V model
        // reports 70 but accepts 70.4.
        if (e == 0)
            out += QByteArray::number(qRound64(cmd == Cmd::VoltMax ? m_opt.maxVolt : m_opt.maxAmp));
        return e;
    }
    case Cmd::Volt:
    case Cmd::Amp: {
        double &target = cmd == Cmd::Volt ? m_voltSet : m_ampSet;
        if (query) {
            const int e = queryOnly();
            if (e == 0)
                out += fixed4(target);
            return e;
        }
        return setNumber(target, cmd == Cmd::Volt ? m_opt.maxVolt : m_opt.maxAmp);
    }
    case Cmd::MeasVolt:
    case Cmd::MeasAmp:
    case Cmd::MeasPower: {
        const int e = queryOnly();
        if (e != 0)
            return e;
        // Counts as a successful answer, so the client receives the bad text without any entry in
        // the error queue.
        if (cmd == Cmd::MeasVolt && m_opt.badVoltage) {
            out += "ERR";
            return 0;
        }
        double v, a;
        // Power multiplies a voltage and a current from the same sample. Separate queries draw
        // fresh noise, so their product can differ slightly from the power reading.
        readings(v, a);
        out += fixed4(cmd == Cmd::MeasVolt ? v : cmd == Cmd::MeasAmp ? a : v * a);
        return 0;
    }

    case Cmd::Output:
        if (query) {
            const int e = queryOnly();
            if (e == 0)
                out += m_outputOn ? '1' : '0';
            return e;
        }
        if (args.isEmpty())
            return ErrMissingParam;
        if (args == "1" || sameWord(args, "ON"))
            m_outputOn = true;
        else if (args == "0" || sameWord(args, "OFF"))
            m_outputOn = false;
        else
            return ErrIllegalValue;
        return 0;

    case Cmd::RegA:
    case Cmd::RegB: {
        const int e = queryOnly();
        if (e == 0)
            out += QByteArray::number(cmd == Cmd::RegA ? statusA() : statusB());
        return e;
    }

    case Cmd::Error: {
        const int e = queryOnly();
        if (e != 0)
            return e;
        // Reading removes the oldest entry, so a client empties the queue by asking until it gets
        // 0. An entry looks like "-100,Command error".
        if (m_errors.empty()) {
            out += "0,None";
        } else {
            const int code = m_errors.front();
            m_errors.pop_front();
            out += QByteArray::number(code) + ',' + errorText(code);
        }
        return 0;
    }

    case Cmd::Watchdog: {
        if (query) {
            const int e = queryOnly();
            if (e == 0) {
                // Reports the remaining time, or -1 when off: 300 ms into a 1000 ms watchdog it
                // gives 700. execute restarts the count only after the whole line, so the query
                // does not reset what it reports.
                const qint64 left = m_watchdogMs < 0 ? -1 : qMax<qint64>(0, m_watchdogMs - (nowMs - m_watchdogStart));
                out += QByteArray::number(left);
            }
            return e;
        }
        if (args.isEmpty())
            return ErrMissingParam;
        const qsizetype comma = args.indexOf(',');
        const QByteArrayView word = (comma < 0 ? args : args.first(comma)).trimmed();
        // STOP takes no argument; "stop,5" falls through to the next test and is an illegal value.
        if (sameWord(word, "STOP") && comma < 0) {
            m_watchdogMs = -1;
            return 0;
        }
        if (!sameWord(word, "SET"))
            return ErrIllegalValue;
        if (comma < 0)
            return ErrMissingParam;
        bool ok = false;
        const int ms = args.sliced(comma + 1).trimmed().toInt(&ok);
        if (!ok)
            return ErrDataType;
        if (ms < 20 || ms > 10000)
            return ErrOutOfRange;
        // Reached only when the time is valid, so a malformed SET leaves an already running
        // watchdog as it was.
        m_watchdogMs = ms;
        m_watchdogStart = nowMs;
        m_watchdogExpired = false;
        return 0;
    }

    case Cmd::RemCv:
    case Cmd::RemCc: {
        // Voltage and current source have independent modes, so a client has to set both to take
        // full remote control.
        Mode &target = cmd == Cmd::RemCv ? m_cvMode : m_ccMode;
        if (query) {
            const int e = queryOnly();
            if (e == 0)
                out += modeText(target);
            return e;
        }
        return setMode(target);
    }

    case Cmd::UserOut: {
        if (query) {
            const int e = queryOnly();
            if (e == 0)
                out += QByteArray::number(m_userOutputs);
            return e;
        }
        if (args.isEmpty())
            return ErrMissingParam;
        bool ok = false;
        const int v = args.toInt(&ok);
        if (!ok)
            return ErrDataType;
        if (v < 0 || v > 255)
            return ErrOutOfRange;
        m_userOutputs = v;
        return 0;
    }
    case Cmd::UserIn: {
        const int e = queryOnly();
        if (e == 0)
            out += QByteArray::number(m_opt.userInputs);
        return e;
    }

    case Cmd::Catalogue: {
        // The one answer with inner line feeds: every name ends with one.
        const int e = queryOnly();
        // Execute adds one more line feed, so the list ends with an empty line, and an empty
        // catalogue answers with just that.
        if (e == 0)
            for (const QString &name : std::as_const(m_catalogue))
                out += name.toLatin1() + '\n';
        return e;
    }
    case Cmd::SelName: {
        if (query) {
            const int e = queryOnly();
            if (e == 0)
                out += m_selected.toLatin1();
            return e;
        }
        const QString name = QString::fromLatin1(unquoted(args).trimmed());
        if (name.isEmpty())
            return ErrMissingParam;
        // The selection is locked while a program runs or is paused.
        if (m_seq != Seq::Stop)
            return ErrSettingsConflict;
        // Like the real thing, selecting a new name creates an empty program.
        if (!m_catalogue.contains(name, Qt::CaseInsensitive))
            m_catalogue << name;
        // Names match without regard to case and the catalogue's spelling is kept: selecting
        // "wave1" yields WAVE1.
        for (const QString &n : std::as_const(m_catalogue))
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                m_selected = n;
        return 0;
    }
    case Cmd::SelState: {
        if (query) {
            const int e = queryOnly();
            if (e != 0)
                return e;
            if (m_seq == Seq::Stop)
                out += "STOP";
            else
                out += (m_seq == Seq::Run ? "RUN," : "PAUSE,") + QByteArray::number(currentStep(nowMs));
            return 0;
        }
        if (args.isEmpty())
            return ErrMissingParam;
        const QByteArray w = QByteArray(args.data(), args.size()).toUpper();
        if (w == "RUN") {
            if (m_selected.isEmpty())
                return ErrSettingsConflict;
            // RUN starts at step 1 only from the stopped state. From a pause it resumes at the
            // held step, and for a program already running it changes nothing.
            if (m_seq == Seq::Stop) {
                m_stepBase = 1;
                m_waitingTrigger = m_opt.programWaitsForTrigger;
                m_triggerStepPassed = false;
            }
            if (m_seq != Seq::Run) {
                m_seq = Seq::Run;
                m_runSince = nowMs;
            }
        } else if (w == "PAUSE" || w == "PAUS") {
            if (m_seq == Seq::Stop)
                return ErrSettingsConflict;
            if (m_seq == Seq::Run) {
                // The step must be taken before the state changes, because currentStep returns the
                // old base once the program no longer runs. The part of a step already elapsed is
                // lost: a program paused in step 3 begins step 3 anew when resumed.
                m_stepBase = currentStep(nowMs);
                m_seq = Seq::Pause;
            }
        } else if (w == "CONTINUE" || w == "CONT") {
            if (m_seq == Seq::Stop)
                return ErrSettingsConflict;
            if (m_seq == Seq::Pause) {
                m_seq = Seq::Run;
                m_runSince = nowMs;
            }
        } else if (w == "STOP") {
            m_seq = Seq::Stop;
            m_waitingTrigger = false;
            m_triggerStepPassed = false;
            m_stepBase = 1;
        } else {
            return ErrIllegalValue;
        }
        return 0;
    }
    case Cmd::Trigger:
        if (query)
            return ErrCommand;
        // A trigger nobody waits for is accepted without effect or error.
        if (m_seq == Seq::Run && m_waitingTrigger) {
            m_waitingTrigger = false;
            // Restarts the step clock, so the time spent waiting does not count as program time.
            m_runSince = nowMs;
            // Tells the two kinds of wait apart. With trigger step 5, a trigger that releases the
            // wait at the start finds base 1, so the program still holds at step 5; the trigger
            // given there marks the step as passed and prevents a second hold.
            if (m_opt.triggerStep > 0 && m_stepBase >= m_opt.triggerStep)
                m_triggerStepPassed = true;
        }
        return 0;

    case Cmd::Date:
    case Cmd::Time: {
        // The simulated clock is the host clock plus an offset, so it keeps running after being
        // set and the host's own time is not changed.
        const QDateTime deviceNow = QDateTime::currentDateTime().addSecs(m_clockOffsetSecs);
        if (query) {
            const int e = queryOnly();
            if (e != 0)
                return e;
            if (cmd == Cmd::Date) {
                const QDate d = deviceNow.date();
                out += QByteArray::number(d.year()) + ',' + QByteArray::number(d.month()) + ','
                       + QByteArray::number(d.day());
            } else {
                const QTime t = deviceNow.time();
                out += QByteArray::number(t.hour()) + ',' + QByteArray::number(t.minute()) + ','
                       + QByteArray::number(t.second());
            }
            return 0;
        }
        if (args.isEmpty())
            return ErrMissingParam;
        int v[3];
        if (!parseInts(args, 3, v))
            return ErrDataType;
        QDateTime wanted;
        if (cmd == Cmd::Date) {
            // Three well-formed numbers can still be no real date, such as 30 February; that is a
            // range error, not a type error. Times are treated likewise.
            const QDate d(v[0], v[1], v[2]);
            if (!d.isValid())
                return ErrOutOfRange;
            wanted = QDateTime(d, deviceNow.time());
        } else {
            const QTime t(v[0], v[1], v[2]);
            if (!t.isValid())
                return ErrOutOfRange;
            wanted = QDateTime(deviceNow.date(), t);
        }
        // Added to the old offset, since deviceNow already contains it: with an offset of 60 s and
        // a wanted time 30 s ahead of deviceNow, the new offset is 90 s.
        m_clockOffsetSecs += deviceNow.secsTo(wanted);
        return 0;
    }
    }
    return ErrCommand;
}

// Advances first, so an expired watchdog or a finished program shows up even when no command has
// arrived since. A stopped program is reported as step 0, although the internal base is 1.
SupplySimulator::Snapshot SupplyModel::snapshot(qint64 nowMs)
{
    advance(nowMs);
    SupplySimulator::Snapshot s;
    s.outputOn = m_outputOn;
    s.voltSet = m_voltSet;
    s.ampSet = m_ampSet;
    s.cvMode = QString::fromLatin1(modeText(m_cvMode));
    s.ccMode = QString::fromLatin1(modeText(m_ccMode));
    s.watchdogMs = m_watchdogMs;
    s.userOutputs = m_userOutputs;
    s.selectedProgram = m_selected;
    s.seqState = m_seq == Seq::Stop ? QStringLiteral("STOP") : m_seq == Seq::Run ? QStringLiteral("RUN") : QStringLiteral("PAUSE");
    s.seqStep = m_seq == Seq::Stop ? 0 : currentStep(nowMs);
    s.errorQueueSize = int(m_errors.size());
    s.watchdogExpired = m_watchdogExpired;
    return s;
}

} // namespace psusim
