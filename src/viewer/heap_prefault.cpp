// heap_prefault.cpp - the fault-in of a load's fresh buffers, a slice at a time on a thread of its own.
#include "heap_prefault.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace
{
// Faults in the whole pages of [begin, begin + bytes) a slice at a time, asking between() after
// each slice whether to go on. Only page tables change, never a byte, which is what makes it safe
// while the GUI thread writes there. A kernel without MADV_POPULATE_WRITE ends it early.
template <typename Between> bool PopulateSlices(unsigned char *begin, std::size_t bytes, Between between)
{
    constexpr std::size_t Page = 4096;
    constexpr std::size_t Slice = 8 << 20;
    const std::size_t skip = (Page - reinterpret_cast<std::uintptr_t>(begin) % Page) % Page;
    if (bytes <= skip)
        return true;
    const std::size_t whole = (bytes - skip) / Page * Page;
    for (std::size_t done = 0; done < whole; done += Slice)
        if (madvise(begin + skip + done, std::min(Slice, whole - done), MADV_POPULATE_WRITE) != 0 ||
            !between())
            return false;
    return true;
}
} // namespace

HeapPrefault::HeapPrefault(std::vector<PrefaultRange> ranges)
{
    m_worker = std::thread([this, ranges = std::move(ranges)] {
        for (const PrefaultRange &range : ranges)
            if (!PopulateSlices(range.begin, range.bytes, [this] { return !m_stop; }))
                return;
    });
}

HeapPrefault::~HeapPrefault()
{
    m_stop = true;
    if (m_worker.joinable())
        m_worker.join();
}
