#include "discovery/discoveryvalues.h"

#include "discovery/discoveryprotocol.h"

DiscoveryValues &Discovery()
{
    static DiscoveryValues values;
    return values;
}

bool IsDuplicate(const DiscoveryValues &v, const QByteArray &datagram)
{
    // Only bytes the datagram has are compared, and exactly: two supplies
    // whose MACs differ only in what would be letter case are two supplies.
    const QByteArray key = datagram.left(MacLength);
    const int last = qBound(0, int(v.ResponseCount), int(v.ResponseTable.size()) - 1);
    for (int k = 0; k <= last; ++k)
        if (v.ResponseTable[size_t(k)].left(MacLength) == key)
            return true;
    return false;
}

StoreResult StoreDatagram(DiscoveryValues &v, const QByteArray &datagram, AnswerOrigin origin)
{
    StoreResult r;
    r.length = int(qMin<qsizetype>(datagram.size(), StoredAnswerBytes));
    v.LastDatagram = datagram;
    r.duplicate = IsDuplicate(v, datagram);
    if (!r.duplicate) {
        // A full table keeps its count: the newest answer takes the last entry.
        // (A duplicate leaves the count alone, so no row disappears.)
        if (v.ResponseCount > MaxDistinctAnswers - 1)
            v.ResponseCount = MaxDistinctAnswers - 1;
        ++v.ResponseCount;
        v.ResponseTable[size_t(v.ResponseCount)] = datagram.left(StoredAnswerBytes);
        v.ResponseOrigin[size_t(v.ResponseCount)] = origin;
    }
    return r;
}
