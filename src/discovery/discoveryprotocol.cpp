/*
 * Builds and reads the discovery datagrams as plain byte arrays, and checks the addresses and MACs
 * that go into them or come out. An answer is split into table cells or single fields at fixed
 * offsets; the builders write a type byte followed by the MAC and the payload. Addresses are held
 * as 32-bit numbers with the first octet on top, which lets the subnet checks work with simple
 * masks. Apart from the constant tables there is no state, so the functions can be called in any
 * order.
 */
#include "discovery/discoveryprotocol.h"

#include "shell/helpers.h"

const std::array<const char *, DiscoveryColumnCount> DiscoveryHeaders = {
    "MAC Address", "IP Address", "Mask", "Gateway", "DHCP", "Serial Number", "User data"};
const std::array<int, DiscoveryColumnCount> DiscoveryColumnWidths = {109, 94, 94, 94, 41, 103, 539};

namespace {

constexpr int SerialOffset = 18;
constexpr int SerialLength = 20;
constexpr int UserDataOffset = 31;
constexpr int UserDataEnd = 200;  // last byte of the user data, inclusive
// Index 107 is the last byte of a 108-byte answer, which is why shorter ones have no DHCP state.
constexpr int DhcpFlagOffset = 107;

void appendAddress(QByteArray &out, quint32 a)
{
    out.append(char(a >> 24)).append(char(a >> 16)).append(char(a >> 8)).append(char(a));
}

// Reads the same byte order back; 0 also stands for an answer too short to hold the address.
quint32 addressAt(const QByteArray &d, int offset)
{
    if (d.size() < offset + 4)
        return 0;
    const auto *p = reinterpret_cast<const quint8 *>(d.constData()) + offset;
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

// Has no length check of its own: the caller must know that four bytes exist at the offset, as
// AnswerCells does after its minimum length test.
QString dottedDec3(const QByteArray &d, int offset)
{
    QStringList parts;
    for (int i = 0; i < 4; ++i)
        parts << ByteToDec3(quint8(d[offset + i]));
    return parts.join(QLatin1Char('.'));
}

// Padding and the flag bytes inside the text ranges read as blanks, so a
// person sees the supply's text and nothing of the binary around it.
QString fieldText(const QByteArray &d, int offset, int length)
{
    QString s;
    const QByteArray part = d.mid(offset, length);
    s.reserve(part.size());
    // Bytes from 0x80 up fail this test whether char is signed (negative) or unsigned (above
    // 0x7E).
    for (char c : part)
        s.append(c >= 0x20 && c <= 0x7E ? QLatin1Char(c) : QLatin1Char(' '));
    return s.trimmed();
}

void appendMac(QByteArray &out, const MacAddress &mac)
{
    for (quint8 b : mac)
        out.append(char(b));
}

// A decimal field: digits only, no sign or blanks.
std::optional<quint32> decimalField(const QString &f, quint32 limit)
{
    if (f.isEmpty())
        return std::nullopt;
    quint64 v = 0;
    for (QChar c : f) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        v = v * 10 + quint64(c.unicode() - '0');
        // Tested after each digit, so a long run of digits cannot overflow: with limit 255 the
        // value reaches at most 2559 before the return.
        if (v > limit)
            return std::nullopt;
    }
    return quint32(v);
}

// Ones from the top, then zeros; 0.0.0.0 is no subnet.
bool isContiguousMask(quint32 mask)
{
    if (mask == 0)
        return false;
    const quint32 inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

} // namespace

bool IsValidAccessCode(const QByteArray &code)
{
    if (code.size() != AccessCodeLength)
        return false;
    for (char c : code)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

QByteArray RequestDatagram(quint8 value)
{
    return QByteArray(1, char(value));
}

// Fifteen bytes: type 4, the MAC in bytes 1 to 6, the DHCP flag in byte 7 and the code in bytes 8
// to 14. The code is cut or zero-padded, so the length holds for any input; ConfigHexDump relies
// on this layout.
QByteArray DhcpModeDatagram(const MacAddress &mac, bool useDhcp, const QByteArray &accessCode)
{
    QByteArray d;
    d.append(char(4));
    appendMac(d, mac);
    d.append(char(useDhcp ? 1 : 0));
    d.append(accessCode.left(AccessCodeLength).leftJustified(AccessCodeLength, '\0'));
    return d;
}

// Nineteen bytes: type 1, the MAC, then address, mask and gateway with four bytes each. The values
// are taken as they are; CheckStaticSettings must have passed them before.
QByteArray AddressDatagram(const MacAddress &mac, quint32 ip, quint32 mask, quint32 gateway)
{
    QByteArray d;
    d.append(char(1));
    appendMac(d, mac);
    appendAddress(d, ip);
    appendAddress(d, mask);
    appendAddress(d, gateway);
    return d;
}

QByteArray ClosingDatagram(const MacAddress &mac)
{
    QByteArray d;
    d.append(char(2));
    appendMac(d, mac);
    return d;
}

std::optional<QStringList> AnswerCells(const QByteArray &answer)
{
    // This one test covers the fixed address reads below, which end at byte 17.
    if (answer.size() < AnswerMinLength)
        return std::nullopt;
    QStringList cells(DiscoveryColumnCount);
    cells[ColMac] = MacText(AnswerMac(answer));
    cells[ColIp] = dottedDec3(answer, 6);
    cells[ColMask] = dottedDec3(answer, 10);
    cells[ColGateway] = dottedDec3(answer, 14);
    // 106 and 107 bytes fill a row but do not reach the flag, so the state is shown as unknown
    // rather than as NO.
    if (answer.size() < AnswerWithDhcpLength)
        cells[ColDhcp] = QStringLiteral(" ?? ");
    else
        cells[ColDhcp] = answer[DhcpFlagOffset] == 1 ? QStringLiteral(" YES") : QStringLiteral(" NO");
    cells[ColSerial] = fieldText(answer, SerialOffset, SerialLength);
    cells[ColUserData] = fieldText(answer, UserDataOffset, UserDataEnd - UserDataOffset + 1);
    return cells;
}

MacAddress AnswerMac(const QByteArray &answer)
{
    MacAddress mac{};
    // Bytes that a short answer lacks stay 0.
    for (int i = 0; i < MacLength && i < answer.size(); ++i)
        mac[size_t(i)] = quint8(answer[i]);
    return mac;
}

quint32 AnswerAddress(const QByteArray &answer)
{
    return addressAt(answer, 6);
}

quint32 AnswerMask(const QByteArray &answer)
{
    return addressAt(answer, 10);
}

QString HexDump(const QByteArray &bytes)
{
    QString s = QStringLiteral("[ ");
    s.reserve(2 + bytes.size() * 3 + 1);
    for (char c : bytes)
        s += ByteToHex2(quint8(c)) + QLatin1Char(' ');
    return s + QLatin1Char(']');
}

QString ConfigHexDump(const QByteArray &datagram)
{
    constexpr int codeOffset = 8;
    if (datagram.isEmpty() || datagram[0] != 4)
        return HexDump(datagram);
    QString s = HexDump(datagram.left(codeOffset));
    // Takes off the closing bracket so that the masked bytes continue the same list; it is put
    // back at the end.
    s.chop(1);
    for (int i = codeOffset; i < datagram.size(); ++i)
        s += QStringLiteral("** ");
    return s + QLatin1Char(']');
}

quint32 ParseAddress(const QString &text)
{
    const QStringList split = text.split(QLatin1Char('.'));
    quint32 result = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth field takes the rest, dots included, and then is no number.
        QString field;
        if (i < 3)
            field = i < split.size() ? split[i] : QString();
        else
            field = split.size() > 3 ? split.mid(3).join(QLatin1Char('.')) : QString();
        bool ok = false;
        const int v = field.toInt(&ok, 10);
        result = result * 256u + quint32(ok ? v : 0);
    }
    return result;
}

QString AddressText(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 255).arg((a >> 8) & 255).arg(a & 255);
}

std::optional<quint32> StrictAddress(const QString &text)
{
    const QStringList fields = text.trimmed().split(QLatin1Char('.'));
    // Empty fields are kept by the split, so "1.2.3." has four fields and fails later, at the
    // empty one.
    if (fields.size() != 4)
        return std::nullopt;
    quint32 a = 0;
    for (const QString &f : fields) {
        const auto v = decimalField(f, 255);
        if (!v)
            return std::nullopt;
        a = (a << 8) | *v;
    }
    return a;
}

// The checks run from the form of each text to the relations between the values, and the first
// failure is the one reported. Later checks rely on earlier ones: network and broadcast mean
// something only once the mask is contiguous.
StaticCheck CheckStaticSettings(const QString &ipText, const QString &maskText, const QString &gatewayText)
{
    StaticCheck r;
    const auto ip = StrictAddress(ipText);
    if (!ip) {
        r.error = QStringLiteral("IP Address \"%1\" is not four numbers from 0 to 255").arg(ipText);
        return r;
    }
    const auto mask = StrictAddress(maskText);
    if (!mask) {
        r.error = QStringLiteral("Mask \"%1\" is not four numbers from 0 to 255").arg(maskText);
        return r;
    }
    const auto gateway = StrictAddress(gatewayText);
    if (!gateway) {
        r.error = QStringLiteral("Gateway \"%1\" is not four numbers from 0 to 255").arg(gatewayText);
        return r;
    }
    if (!isContiguousMask(*mask)) {
        r.error = QStringLiteral("Mask %1 is not a subnet mask").arg(AddressText(*mask));
        return r;
    }
    const quint32 first = *ip >> 24;
    // Refuses 0.x.x.x, loopback, and multicast and everything above it.
    if (first == 0 || first == 127 || first >= 224) {
        r.error = QStringLiteral("IP Address %1 cannot be given to a supply").arg(AddressText(*ip));
        return r;
    }
    const quint32 network = *ip & *mask;
    const quint32 broadcast = network | ~*mask;
    if (*ip == network || *ip == broadcast) {
        r.error = QStringLiteral("IP Address %1 is the %2 address of its subnet")
                      .arg(AddressText(*ip), *ip == network ? QStringLiteral("network") : QStringLiteral("broadcast"));
        return r;
    }
    if (*gateway != 0
        && ((*gateway & *mask) != network || *gateway == network || *gateway == broadcast)) {
        r.error = QStringLiteral("Gateway %1 is not 0.0.0.0 and not a host of the subnet %2/%3")
                      .arg(AddressText(*gateway), AddressText(network), AddressText(*mask));
        return r;
    }
    r.settings = StaticSettings{*ip, *mask, *gateway};
    return r;
}

bool IsUsableMac(const MacAddress &mac)
{
    bool allZero = true;
    for (quint8 b : mac)
        allZero = allZero && b == 0;
    // The lowest bit of the first byte marks a group address: 01-00-5E-00-00-01 is refused.
    return !allZero && (mac[0] & 1) == 0;
}

bool IsConnectableAddress(quint32 address, quint32 mask)
{
    if (address == 0 || (address >> 24) >= 224)
        return false;
    if (isContiguousMask(mask) && ~mask > 1 && (address | mask) == 0xFFFFFFFFu)
        return false;
    return true;
}

QString MacText(const MacAddress &mac)
{
    QStringList parts;
    for (quint8 b : mac)
        parts << ByteToHex2(b);
    return parts.join(QLatin1Char('-'));
}
