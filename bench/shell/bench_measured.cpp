// Figures for the queue of poll blocks waiting for the front panel:
//  - SyncState (the session thread, under PsuLock) while the panel takes
//    every few polls, and TakeMeasured (the panel)
//  - SyncState at the cap, where every poll drops the oldest block
// Each also counts how often the queue's storage changed in the call: a
// change there is an allocation (or a move to new storage) under the lock.
#include "shell/psustate.h"

#include <QList>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

void report(const char *what, std::vector<double> v, qsizetype changes)
{
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) { return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))]; };
    std::printf("%-40s n=%-6zu median %7.0f ns  p99 %7.0f ns  max %8.0f ns  new storage %lld\n", what, v.size(),
                pct(0.5), pct(0.99), v.back(), static_cast<long long>(changes));
}

// The list's storage as far as QList shows it. In the steady state the
// first block sits at the start of the storage; at the cap it moves on by
// one per dropped block, so there only a change of capacity is new storage.
struct Storage
{
    const LiveBlock *first = nullptr;
    qsizetype capacity = 0;
    explicit Storage(const QList<LiveBlock> &list) : first(list.constData()), capacity(list.capacity()) {}
    bool operator==(const Storage &) const = default;
};

} // namespace

int main()
{
    const int rounds = 20000;
    const int pollsPerTake = 3;

    PsuState psu;
    psu.FrontPanelWnd = 1;  // only tested for non-zero: a panel listens
    QList<LiveBlock> taken;
    std::vector<double> sync, take;
    qsizetype syncChanges = 0;
    qsizetype takeChanges = 0;
    Storage queue(psu.Measured), panel(taken);
    for (int r = 0; r < rounds; ++r) {
        for (int p = 0; p < pollsPerTake; ++p) {
            psu.Work.MeasVolt = p;
            const Storage before(psu.Measured);
            const double t0 = nowNs();
            psu.SyncState();
            sync.push_back(nowNs() - t0);
            syncChanges += !(Storage(psu.Measured) == before);
        }
        const double t0 = nowNs();
        psu.TakeMeasured(taken);
        take.push_back(nowNs() - t0);
        // The panel's list and the queue only trade storage.
        const Storage now(psu.Measured), other(taken);
        if (r > 0 && !((now == queue && other == panel) || (now == panel && other == queue)))
            ++takeChanges;
        queue = now;
        panel = other;
    }
    report("SyncState, panel takes every 3rd poll", sync, syncChanges);
    report("TakeMeasured of 3 blocks", take, takeChanges);

    // The panel stops taking: the queue fills to the cap and then drops the
    // oldest block at every poll.
    // Dropping the oldest leaves room at the front; a block that finds no
    // room at the end either grows the storage or moves the blocks back to
    // its start.
    std::vector<double> capped, movedBack;
    qsizetype grown = 0;
    for (qsizetype n = 0; n < PsuState::MeasuredKept; ++n)
        psu.SyncState();
    for (int r = 0; r < 4 * rounds; ++r) {
        const Storage before(psu.Measured);
        const double t0 = nowNs();
        psu.SyncState();
        const double ns = nowNs() - t0;
        capped.push_back(ns);
        const Storage after(psu.Measured);
        if (after.capacity != before.capacity)
            ++grown;
        else if (after.first != before.first + 1)
            movedBack.push_back(ns);
    }
    report("SyncState at the cap", capped, grown);
    std::printf("capacity %lld; the blocks moved back to its start at %zu of %zu polls\n",
                static_cast<long long>(psu.Measured.capacity()), movedBack.size(), capped.size());
    if (!movedBack.empty())
        report("  SyncState that moved them back", movedBack, 0);
    return 0;
}
