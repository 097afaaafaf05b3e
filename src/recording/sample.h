#pragma once

#include <QtGlobal>
#include <array>
#include <memory>
#include <type_traits>

// One measurement as it goes into the measurement file.
struct Sample
{
    qint64 timeMs = 0;  // when it was stored: milliseconds since the epoch, shown in local time
    quint32 flags = 0;  // (StatRegB << 16) + StatRegA
    double volt = 0;
    double amp = 0;
};
static_assert(std::is_trivially_copyable_v<Sample>, "samples are moved as memory blocks");

// The status word of a sample: register B in the high half plus register A,
// wrapping in 32 bits as the supply's words do.
quint32 SampleFlags(qint32 statRegA, qint32 statRegB);

// A fixed store of 3601 samples, allocated once and never reallocated.
class SampleBuffer
{
public:
    static constexpr int Capacity = 3601;

    SampleBuffer();
    SampleBuffer(const SampleBuffer &) = delete;
    SampleBuffer &operator=(const SampleBuffer &) = delete;

    int count() const { return m_count; }
    // Index of the last stored sample; -1 when empty.
    int lastIndex() const { return m_count - 1; }
    bool isEmpty() const { return m_count == 0; }
    bool isFull() const { return m_count == Capacity; }
    const Sample &operator[](int i) const { return (*m_data)[i]; }
    const Sample *begin() const { return m_data->data(); }
    const Sample *end() const { return m_data->data() + m_count; }

    // Stores s after the last sample; returns false, storing nothing, when full.
    bool append(const Sample &s);
    void clear() { m_count = 0; }
    // Makes this a copy of other in one block copy.
    void assign(const SampleBuffer &other);
    // Puts older (from its sample `from` on) in front of the samples held,
    // keeping the order; what no longer fits is dropped from the newest end.
    // Returns how many were dropped.
    int prepend(const SampleBuffer &older, int from = 0);

private:
    std::unique_ptr<std::array<Sample, Capacity>> m_data;
    int m_count = 0;
};
