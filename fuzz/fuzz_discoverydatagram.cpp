// Datagrams arriving at the discovery listener: filed into the answer store
// and shown as table rows and hex dumps. Input: a series of datagrams, each
// a length byte and that many bytes (the last one takes what is left).

#include "fuzzsupport.h"

#include "discovery/discoveryprotocol.h"
#include "discovery/discoveryvalues.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw = FuzzBytes(data, size);
    auto values = std::make_unique<DiscoveryValues>();
    DiscoveryValues &v = *values;

    for (qsizetype at = 0; at < raw.size();) {
        // A length byte of 255 and more stands for the longest datagram read.
        const int length = quint8(raw[at]) == 255 ? 1500 : quint8(raw[at]);
        const QByteArray datagram = raw.mid(at + 1, length);
        at += 1 + length;

        const bool seenBefore = IsDuplicate(v, datagram);
        const qint32 countBefore = v.ResponseCount;
        const StoreResult r = StoreDatagram(v, datagram);
        FUZZ_CHECK(r.duplicate == seenBefore);
        FUZZ_CHECK(r.length == qMin<qsizetype>(datagram.size(), StoredAnswerBytes));
        FUZZ_CHECK(v.LastDatagram == datagram);
        FUZZ_CHECK(v.ResponseCount >= 0 && v.ResponseCount <= MaxDistinctAnswers);
        FUZZ_CHECK(r.duplicate ? v.ResponseCount == countBefore
                               : v.ResponseCount == qMin(countBefore + 1, MaxDistinctAnswers));
        FUZZ_CHECK(IsDuplicate(v, datagram));

        const QByteArray &stored = v.ResponseTable[size_t(v.ResponseCount)];
        FUZZ_CHECK(stored.size() <= StoredAnswerBytes);
        if (const std::optional<QStringList> cells = AnswerCells(stored)) {
            FUZZ_CHECK(cells->size() == DiscoveryColumnCount);
            FUZZ_CHECK(cells->at(ColMac) == MacText(AnswerMac(stored)));
            FUZZ_CHECK(StrictAddress(cells->at(ColIp)) == AnswerAddress(stored));
            FUZZ_CHECK(StrictAddress(cells->at(ColMask)) == AnswerMask(stored));
            // Text cells show printable characters only.
            for (const QString &cell : {cells->at(ColSerial), cells->at(ColUserData)})
                for (QChar c : cell)
                    FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() <= 0x7E);
            IsConnectableAddress(AnswerAddress(stored), AnswerMask(stored));
            IsUsableMac(AnswerMac(stored));
        } else {
            FUZZ_CHECK(stored.size() < AnswerMinLength);
        }

        const QString dump = HexDump(datagram);
        FUZZ_CHECK(dump.size() == 3 + 3 * datagram.size());
        const QString configDump = ConfigHexDump(datagram);
        FUZZ_CHECK(configDump.size() == dump.size());
        // A DHCP-mode datagram never shows its access code.
        if (!datagram.isEmpty() && datagram[0] == 4 && datagram.size() > 8)
            FUZZ_CHECK(configDump.count(QLatin1String("**")) == datagram.size() - 8);
    }
    return 0;
}
