// memory_policy.cpp - the budget of a load and the heap's give-back.
#include "memory_policy.h"

#include "pyramid.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

// Turns a memory limit into the largest square to load and the most pixels to hold decoded.
// MaxSquareSide inverts BudgetBytes, and DecodeAddressSpace feeds ViewerMemoryLimit through
// MaxHeldPixels. The last two functions make malloc keep freed blocks until told to release them.
static_assert(decodeproto::kMaxSquareSide == PYRAMID_MAX_SIDE,
              "the helper passes on the squares the engine takes");

std::int32_t MaxSquareSide(std::uint64_t memoryLimit, std::int32_t shownSide)
{
    const auto shown = static_cast<std::size_t>(std::max(shownSide, 0));
    const std::uint64_t held = BudgetBytes(0, shown);
    // The unsigned subtraction below would wrap without this.
    if (memoryLimit < held)
        return 0;
    // Solves 8 * side^2 / 3 = bytes left: 6,000,000 bytes give side 1500.
    auto side = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(memoryLimit - held) * 3 /
                                                     static_cast<double>(squarecost::kPyramidThirds)));
    // One more than the truncated root, so rounding cannot lose a side that fits; the loop steps
    // down to an exact fit.
    side = std::min<std::uint64_t>(side + 1, PYRAMID_MAX_SIDE);
    while (side > 0 && BudgetBytes(side, shown) > memoryLimit)
        --side;
    return static_cast<std::int32_t>(side);
}

std::int64_t MaxHeldPixels(std::uint64_t memoryLimit)
{
    // Capped before the cast, which could otherwise turn negative. 8 GiB gives 357,913,941, inside
    // both bounds.
    return std::clamp(
        static_cast<std::int64_t>(std::min<std::uint64_t>(memoryLimit / kHeldBytesPerPixel, INT64_MAX)),
        kLeastHeldPixels, decodeproto::kMaxHeldPixels);
}

std::uint64_t DecodeAddressSpace()
{
    return kHeldBytesPerPixel * static_cast<std::uint64_t>(MaxHeldPixels(ViewerMemoryLimit()));
}

std::uint64_t ViewerMemoryLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1; the fallback is 2 GiB, not halved.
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
    if (mallinfo2().fordblks > keep)
        malloc_trim(0);
}
