// heap_prefault.cpp - the fault-in of a load's fresh heap, a slice at a time on a thread of its own.
#include "heap_prefault.h"

#include "memory_policy.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace
{
// Faults in the pages of [begin, begin + bytes) a slice at a time, asking between() after each
// slice whether to go on. Only page tables change; the contents stay as the allocator left them,
// which is what makes it safe while the allocator works there. A kernel without
// MADV_POPULATE_WRITE, or a range trimmed meanwhile, ends it early.
template <typename Between> void PopulateSlices(std::uintptr_t begin, std::size_t bytes, Between between)
{
    constexpr std::uintptr_t Page = 4096;
    constexpr std::size_t Slice = 8 << 20;
    const std::uintptr_t end = begin + bytes;
    for (std::uintptr_t at = (begin + Page - 1) & ~(Page - 1); at + Page <= end; at += Slice)
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address kept as a number, see NextBlock
        if (madvise(reinterpret_cast<void *>(at), std::min<std::size_t>(Slice, (end - at) & ~(Page - 1)),
                    MADV_POPULATE_WRITE) != 0 ||
            !between())
            return;
}

// Where the next allocation of `bytes` will go, or 0: a block allocated and freed at once, which
// grows the heap at its top when no free block is large enough. free() never trims the heap, so
// the pages stay mapped, and the next allocation of that size takes the same place. The address
// is kept as a number: nothing behind it is ever read or written, only its pages faulted in.
std::uintptr_t NextBlock(std::size_t bytes)
{
    void *block = std::malloc(bytes);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
    std::free(block);
    return at; // NOLINT(clang-analyzer-unix.Malloc): a number, not the freed memory
}
} // namespace

HeapPrefault::HeapPrefault(std::size_t bytes)
{
    // The load's allocations reuse first what the heap holds freed with its pages; only the rest
    // is fresh.
    const std::size_t free = FreedBytesWithPages();
    if (bytes <= free)
        return;
    const std::size_t missing = bytes - free;
    const std::uintptr_t begin = NextBlock(missing);
    if (begin == 0)
        return;
    m_worker =
        std::thread([this, begin, missing] { PopulateSlices(begin, missing, [this] { return !m_stop; }); });
}

HeapPrefault::~HeapPrefault()
{
    m_stop = true;
    if (m_worker.joinable())
        m_worker.join();
}
