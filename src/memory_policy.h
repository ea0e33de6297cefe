// memory_policy.h - what a load costs in memory and how both programs keep and give back pages.
//
// Fresh pages cost more than the work done in them: a load of a 24-megapixel photo touches half a
// gigabyte, and on most desktops faulting that in takes as long as decoding the photo. So large
// blocks live in the heap, where freed pages stay mapped for the next load of a similar picture;
// the end of each load decides how much of that is kept. A first load, with nothing to reuse, has
// its fresh pages faulted in on the idle core, and the toolkit's largest blocks are faulted in
// slice by slice so that the window stays alive meanwhile.
//
// No toolkit here: the helper sets its heap mode from this room as well.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

// Bytes per pixel of the N x N square, by what holds them, in thirds of a byte so that the
// pyramids' 4/3 (N^2 (1 + 1/4 + 1/16 + ...)) stays exact.
namespace squarecost
{
constexpr std::size_t kSquare = 3 * 3;            // the cropped RGB square
constexpr std::size_t kGrey = 1 * 3;              // its grey
constexpr std::size_t kEngine = 3 + 4 + 4;        // scratch, Gaussian and Laplacian levels
constexpr std::size_t kLevelImages = 2 * 3 * 4;   // an RGB image of each level of both pyramids
constexpr std::size_t kLevelPixbufs = 2 * 3 * 4;  // the toolkit's 3-byte form of each bitmap
constexpr std::size_t kLevelSurfaces = 2 * 4 * 4; // cairo's 4-byte form of each bitmap
constexpr std::size_t kPixelFile = 3 * 3;         // the decoded square's rows in the shared pixel file

// Allocated by one load: about 34 bytes a pixel.
constexpr std::size_t kLoadThirds = kSquare + kGrey + kEngine + kLevelImages + kLevelPixbufs + kLevelSurfaces;
// Held once the load is over, the engine's buffers freed: about 31.
constexpr std::size_t kShownThirds = kLoadThirds - kEngine;
} // namespace squarecost

// A load allocates this much per pixel of its square.
constexpr std::size_t kLoadBytesPerPixel = squarecost::kLoadThirds / 3;
// What the heap keeps after a load: one load's worth for the square on screen and a quarter more.
constexpr std::size_t kReserveBytesPerPixel = kLoadBytesPerPixel + kLoadBytesPerPixel / 4;
constexpr std::size_t kReserveCapBytes = std::size_t{1} << 30;
// The budget: the viewer builds a new picture whole before it lets the one on screen go, so at the
// peak it holds the new one, the old one (at most as large) and the square in the pixel file.
constexpr std::size_t kBudgetBytesPerPixel =
    (squarecost::kLoadThirds + squarecost::kShownThirds + squarecost::kPixelFile) / 3;

// Largest square side whose load fits in memoryLimit bytes, also bounded by the engine.
std::int32_t MaxSquareSide(std::uint64_t memoryLimit);

// The viewer's share of the machine: half of its physical memory.
std::uint64_t ViewerMemoryLimit();

// Large blocks come from the heap rather than from mappings of their own, which glibc would hand
// back to the system the moment each is freed, and free() never trims the heap by itself: each
// program decides when what is freed goes back (KeepOrGiveBackFreedMemory, GiveBackFreedMemoryAbove).
void KeepLargeBlocksInHeap();

// All or nothing, because glibc returns the free pages inside the heap only all at once: the heap's
// free bytes stay while they are at most keep, and otherwise go back to the system now, not after
// some idle time.
void GiveBackFreedMemoryAbove(std::size_t keep);

// What a load and the picture it replaced freed stays while it is within the reserve that the
// square on screen earns (kReserveBytesPerPixel, at most kReserveCapBytes).
void KeepOrGiveBackFreedMemory(std::int32_t shownSide);

// The toolkit makes each large block of a level in one call, which faults all of its pages in at
// once: up to half a gigabyte for the first level of the largest picture. The block that the next
// allocation of `bytes` will take, if it is that large, is faulted in beforehand slice by slice,
// with keepAlive() called between slices.
void FaultInNextBlock(std::size_t bytes, const std::function<void()> &keepAlive);

// A first load, or one of a larger picture than the last, finds no freed pages to reuse. While
// the GUI thread works through the steps of a load, a second thread faults in, ahead of it, the
// fresh heap that those steps are about to allocate: that costs what the GUI thread leaves of its
// core while it waits for the helper, and the helper's core once the decode is over. Stopped and
// joined on destruction.
class HeapPrefault
{
public:
    // bytes: what the load will allocate from here on
    explicit HeapPrefault(std::size_t bytes);
    ~HeapPrefault();
    HeapPrefault(const HeapPrefault &) = delete;
    HeapPrefault &operator=(const HeapPrefault &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};
