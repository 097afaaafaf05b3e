#pragma once

// The discovery side of a simulated supply: answers search requests on UDP
// port 7024 with an answer datagram and applies the DHCP-mode, address and
// closing datagrams to its settings, so the next search shows them.
//
// Broadcasts must stay inside test network namespaces: the responder starts
// only when every non-loopback IPv4 address it can see is in 10.77.0.0/16,
// checks that again before each answer, and answers only 10.77 senders.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class QCommandLineParser;

namespace psusim {

// Non-loopback IPv4 addresses outside 10.77.0.0/16 in the calling thread's
// network namespace ("addr/prefix dev"); empty inside a test namespace.
// Sets `error` when the addresses cannot be read at all.
QStringList AddressesOutsideTestNet(QString *error = nullptr);
bool IsTestNetAddress(quint32 address);
// Loopback, or a 10.77 address while the calling thread sees nothing but
// test addresses (the simulator's TCP side inside a test namespace).
bool MayListenOn(const QHostAddress &address);

struct ResponderSettings {
    std::array<quint8, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    quint32 ip = 0x0A4D0002;       // 10.77.0.2
    quint32 mask = 0xFFFFFF00;     // 255.255.255.0
    quint32 gateway = 0x0A4D0001;  // 10.77.0.1
    bool dhcp = false;
    QByteArray serial = "SIM000012345";      // up to 13 characters stay clear of the user data
    QByteArray userData = "Bench supply 1";  // up to 69 characters
};

struct ResponderOptions {
    ResponderSettings settings;
    QByteArray accessCode = "8065908";
    int netnsFd = -1;                 // enter this network namespace first (tests)
    bool answerTwice = false;         // every answer goes out twice
    QList<QByteArray> extraDatagrams; // sent after each answer, as odd supplies might
    int answerDelayMs = 0;
    quint32 answerOnlyTo = 0;         // answer only requests from this address (one link of several); 0: any
    quint32 answerFrom = 0;           // answers leave from this local address, not the one the system picks; 0: its pick
};

struct ReceivedDatagram {
    qint64 msSinceStart;
    QByteArray bytes;
    quint32 from;
    quint16 fromPort;
};

// The answer datagram for these settings (128 bytes): MAC, address, mask,
// gateway, serial at 18 (20 bytes), user data at 38, DHCP flag at 107.
QByteArray AnswerDatagram(const ResponderSettings &s);

class DiscoveryResponder {
public:
    explicit DiscoveryResponder(ResponderOptions options = {});
    ~DiscoveryResponder(); // stops
    DiscoveryResponder(const DiscoveryResponder &) = delete;
    DiscoveryResponder &operator=(const DiscoveryResponder &) = delete;

    // False, with the reason, outside a test namespace or without the port.
    bool start(QString *error = nullptr);
    void stop();

    QList<ReceivedDatagram> received() const; // every datagram, in order
    bool waitForReceived(int count, int timeoutMs) const;
    void clearReceived();
    ResponderSettings settings() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// Command-line wiring for psu-sim: --discovery and its settings.
void AddDiscoveryOptions(QCommandLineParser &parser);
// False with a message when an option is malformed; `enabled` tells whether
// --discovery was given.
bool DiscoveryOptionsFrom(const QCommandLineParser &parser, bool &enabled, ResponderOptions &options,
                          QString &error);

} // namespace psusim
