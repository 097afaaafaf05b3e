#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// Error codes the session logs. A receive time-out and a connection closed
// by the supply keep their long-known numbers; any other failure is logged
// with the system's errno value and text.
constexpr int ERR_TIMED_OUT = 10060;
constexpr int ERR_CLOSED = 10054;
constexpr int ERR_HOST_NOT_FOUND = 11001;

// What a typed host (address field, /a, "Address" in the configuration file)
// is looked up as: a dotted quad is four decimal numbers, leading zeros
// included ("192.168.001.017" is 192.168.1.17), given back in its plain form;
// other text the system would read as a number ("127.1", "0x7f.0.0.1",
// "2130706433", "10.0.0.256") is refused (nothing); anything else is a name.
std::optional<QString> HostForLookUp(const QString &typed);

// What the operator can do after a connect to host:port failed with `code`.
QString ConnectFailedHint(int code, const QString &host, int port);

// One TCP connection to the supply, carrying SCPI command lines out and
// answer lines in. Owned and used by the session thread alone.
class LineTransport
{
public:
    // Receives the finished report line ("Send error: 10054<TAB>text").
    using ErrorReport = std::function<void(const QString &line)>;

    // The receive time-out is read at every receive, so a change made by the
    // windows applies to the next answer.
    explicit LineTransport(const std::atomic<qint32> &recvTimeoutMs);
    ~LineTransport();
    LineTransport(const LineTransport &) = delete;
    LineTransport &operator=(const LineTransport &) = delete;

    void SetErrorReport(ErrorReport report) { m_report = std::move(report); }
    // Every wait (send, receive, connect) gives up within about 50 ms once
    // this turns true, as a time-out would.
    void SetAbandon(std::function<bool()> abandon) { m_abandon = std::move(abandon); }

    // Name look-up: 0 and the IPv4 address (network order), or an error code.
    // The system's unless replaced (tests); empty restores it.
    using Resolver = std::function<int(const QString &host, quint32 &ipv4)>;
    static void SetResolver(Resolver resolver);

    // Opens the connection (host name or IPv4 address). Returns 0 or an error
    // code; gives up after timeoutMs (name look-up included), or as soon as
    // `abandon` turns true.
    int Connect(const QString &host, quint16 port, int timeoutMs, const std::function<bool()> &abandon);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Sends text plus one line feed. A send that times out may have left part
    // of the line on the wire: it is reported like a lost connection and the
    // connection is dropped, so nothing is ever glued onto that part.
    void SendCmd(const QString &text);
    // One whole answer with every line feed turned into ";" (one trailing ";"
    // dropped); empty when nothing arrived within the receive time-out.
    QString RecvAnswer();
    // The same, unconverted (lines with their line feeds), waiting up to timeoutMs.
    QByteArray RecvRaw(int timeoutMs);
    // True when data (or the end of the connection) can be read within ms.
    bool WaitData(int ms);
    // Reads, without reporting anything, whatever an earlier answer left
    // behind; waits up to waitMs for its first bytes. Converted like an answer.
    QString TakeLateAnswer(int waitMs);
    QByteArray TakeLateRaw(int waitMs);

    // Error code of the last send or receive: 0, ERR_TIMED_OUT, ERR_CLOSED or errno.
    int LastErr = 0;
    // Raw bytes received in this session, before any conversion; 64 bits, as
    // days of fast polling pass 2 GiB.
    qint64 RecvBytes = 0;

    // Longest answer kept; the rest of an over-long line is dropped.
    static constexpr qsizetype MaxAnswerBytes = 64 * 1024;

    static QString ErrorText(int code);

private:
    int pollIn(int ms) const;
    bool abandoned() const { return m_abandon && m_abandon(); }
    int readAnswer(QByteArray &out, int firstWaitMs, qint64 deadline);
    int readWaiting(QByteArray &out, bool &closed);
    void keep(QByteArray &out, const char *data, qsizetype n);
    void report(const char *prefix, int code);
    void abortConnection();

    const std::atomic<qint32> &m_recvTimeoutMs;
    ErrorReport m_report;
    std::function<bool()> m_abandon;
    int m_fd = -1;
    bool m_dropping = false; // inside the over-long rest of a line
};

// The conversion every answer goes through.
QString AnswerText(const QByteArray &raw);
