#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <optional>

// The discovery datagrams: the one-byte search request, the supplies'
// answer and the three configuration datagrams. No sockets here.

constexpr quint16 DiscoveryAnswerPort = 7025;   // listener port, source port of requests
constexpr quint16 DiscoveryRequestPort = 7024;  // destination of requests and configuration
constexpr quint8 RequestFirst = 5;
constexpr quint8 RequestSecond = 0;

// Shortest answer that fills a table row, and the one that also carries the
// DHCP flag byte.
constexpr int AnswerMinLength = 106;
constexpr int AnswerWithDhcpLength = 108;

constexpr int DiscoveryColumnCount = 7;
enum DiscoveryColumn { ColMac, ColIp, ColMask, ColGateway, ColDhcp, ColSerial, ColUserData };
extern const std::array<const char *, DiscoveryColumnCount> DiscoveryHeaders;
extern const std::array<int, DiscoveryColumnCount> DiscoveryColumnWidths;

constexpr int MacLength = 6;
using MacAddress = std::array<quint8, MacLength>;

// The access code the supplies expect unless the configuration says otherwise.
inline constexpr char DefaultAccessCode[] = "8065908";
constexpr int AccessCodeLength = 7;
// Exactly seven printable ASCII characters.
bool IsValidAccessCode(const QByteArray &code);

QByteArray RequestDatagram(quint8 value);
QByteArray DhcpModeDatagram(const MacAddress &mac, bool useDhcp, const QByteArray &accessCode);
QByteArray AddressDatagram(const MacAddress &mac, quint32 ip, quint32 mask, quint32 gateway);
QByteArray ClosingDatagram(const MacAddress &mac);

// The seven table cells of an answer, in column order (MAC, IP, mask,
// gateway, DHCP, serial, user data); nothing for an answer of 105 bytes or
// fewer.
std::optional<QStringList> AnswerCells(const QByteArray &answer);

// The MAC (bytes 0..5) and the address (bytes 6..9) of a whole answer.
MacAddress AnswerMac(const QByteArray &answer);
quint32 AnswerAddress(const QByteArray &answer);
quint32 AnswerMask(const QByteArray &answer);

// "[ 04 00 FF ]".
QString HexDump(const QByteArray &bytes);
// As HexDump, with the access code of a DHCP-mode datagram shown as "**".
QString ConfigHexDump(const QByteArray &datagram);

// Reads a typed dotted address the lenient way: missing or non-decimal
// fields count as 0 and a field above 255 carries into the next octet.
quint32 ParseAddress(const QString &text);
// "192.168.1.17".
QString AddressText(quint32 address);

// Exactly four decimal fields of 0 to 255 (leading zeros are decimal).
std::optional<quint32> StrictAddress(const QString &text);

// A static setting typed into the table, checked before anything is sent.
struct StaticSettings
{
    quint32 ip = 0;
    quint32 mask = 0;
    quint32 gateway = 0;
};
struct StaticCheck
{
    std::optional<StaticSettings> settings;  // set when all three are sound
    QString error;                           // names the field otherwise
};
StaticCheck CheckStaticSettings(const QString &ip, const QString &mask, const QString &gateway);

// A MAC the configuration datagrams may name: not all zero, not a group address.
bool IsUsableMac(const MacAddress &mac);
// An address a session may connect to: not 0.0.0.0, not broadcast, not
// multicast or above; with a contiguous mask also not the subnet's broadcast.
bool IsConnectableAddress(quint32 address, quint32 mask);

QString MacText(const MacAddress &mac);
