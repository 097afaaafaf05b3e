/*
 * Packs status words and moves samples between fixed-size buffers in whole blocks.
 */
#include "recording/sample.h"

#include <algorithm>
#include <cstring>

quint32 SampleFlags(qint32 statRegA, qint32 statRegB)
{
    // A negative register A borrows from the high half: B = 2, A = -1 gives 0x1FFFF.
    return (quint32(statRegB) << 16) + quint32(statRegA);
}

SampleBuffer::SampleBuffer() : m_data(std::make_unique<std::array<Sample, Capacity>>())
{
}

bool SampleBuffer::append(const Sample &s)
{
    if (isFull())
        return false;
    (*m_data)[m_count++] = s;
    return true;
}

void SampleBuffer::assign(const SampleBuffer &other)
{
    std::memcpy(m_data->data(), other.m_data->data(), sizeof(Sample) * other.m_count);
    m_count = other.m_count;
}

int SampleBuffer::prepend(const SampleBuffer &older, int from)
{
    from = std::clamp(from, 0, older.m_count);
    const int front = older.m_count - from;
    const int total = front + m_count;
    // With 3000 held and 1000 older, 2601 stay and 399 are dropped. The held samples must move
    // before the older ones overwrite them.
    const int kept = std::min(m_count, Capacity - front);
    std::memmove(m_data->data() + front, m_data->data(), sizeof(Sample) * kept);
    std::memcpy(m_data->data(), older.m_data->data() + from, sizeof(Sample) * front);
    m_count = front + kept;
    return total - m_count;
}
