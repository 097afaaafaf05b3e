#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

// Where an answer came from: the datagram's sender and the local interface
// it arrived on (0: unknown). A supply's configuration datagrams go out there.
struct AnswerOrigin
{
    quint32 sender = 0;
    int ifindex = 0;
};

// What the discovery window and the UDP threads share. The window writes the
// interface choice and the request value before it starts a thread; the
// answers are stored on the main thread as each one is handed over (see
// udpnet.h), so no value here is written by two threads.
struct DiscoveryValues
{
    bool AllInterfaces = false;  // send from every local IPv4 address
    bool OneInterface = false;   // send from InterfaceAddr only
    quint32 InterfaceAddr = 0;   // first octet most significant
    quint8 RequestByte = 0;
    bool Verbose = false;        // extra status lines and hex dumps; never cleared

    QString UdpStatusText;       // the text that goes with DS_STATUS and DS_HEXDUMP
    QByteArray LastDatagram;     // the last datagram received, whole
    qint32 ResponseCount = 0;    // distinct answers of the current search
    // Entry k (k >= 1) holds the first 255 bytes of the k-th distinct answer;
    // entry 0 stays empty.
    std::array<QByteArray, 256> ResponseTable;
    std::array<AnswerOrigin, 256> ResponseOrigin;  // beside each entry of ResponseTable
};

DiscoveryValues &Discovery();

constexpr int StoredAnswerBytes = 255;
constexpr int MaxDistinctAnswers = 251;

// The same supply answering again: its first six bytes (fewer when the
// datagram is shorter) equal those of an entry 0..ResponseCount, byte for
// byte. An empty datagram matches the empty entry 0.
bool IsDuplicate(const DiscoveryValues &v, const QByteArray &datagram);

struct StoreResult
{
    bool duplicate = false;
    int length = 0;  // the datagram's length, at most 255
};
// Files one received datagram: LastDatagram, duplicate check, and a new
// entry for a distinct answer (the 251st and later replace entry 251).
StoreResult StoreDatagram(DiscoveryValues &v, const QByteArray &datagram, AnswerOrigin origin = {});
