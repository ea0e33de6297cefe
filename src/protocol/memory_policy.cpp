// memory_policy.cpp - the budget of a load, the heap's give-back and the fault-in of fresh pages.
#include "memory_policy.h"

#include "pyramid.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// Whether the last give-back kept the heap's free pages; a fresh heap has none to keep.
bool g_freedMemoryKept = true;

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

std::int32_t MaxSquareSide(std::uint64_t memoryLimit)
{
    auto side = static_cast<std::uint64_t>(
        std::sqrt(static_cast<double>(memoryLimit) / static_cast<double>(kBudgetBytesPerPixel)));
    while (side > 0 && side * side * kBudgetBytesPerPixel > memoryLimit)
        --side;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(side, PYRAMID_MAX_SIDE));
}

std::uint64_t ViewerMemoryLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::uint64_t{1} << 31;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
}

void KeepLargeBlocksInHeap()
{
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
}

void GiveBackFreedMemoryAbove(std::size_t keep)
{
    g_freedMemoryKept = mallinfo2().fordblks <= keep;
    if (!g_freedMemoryKept)
        malloc_trim(0);
}

HeapPrefault::HeapPrefault(std::size_t bytes)
{
    // A give-back leaves the heap's chunks free but without their pages, so that the free bytes
    // then count for nothing; kept, they are there to be reused.
    const std::size_t free = g_freedMemoryKept ? mallinfo2().fordblks : 0;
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
