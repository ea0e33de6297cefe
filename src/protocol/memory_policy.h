// memory_policy.h - what a load costs in memory and how both programs keep and give back pages.
//
// Fresh pages cost more than the work done in them, on most desktops microseconds for each 4 KB
// page. So large blocks live in the heap, whose pages go back to the system only when a program
// says so: the helper keeps a little between pictures, the viewer gives back what a load freed at
// its end. The viewer faults a load's fresh pages in ahead of the rows written in them
// (heap_prefault.h).
//
// No toolkit here: the helper sets its heap mode from this room as well.
#pragma once

#include "decode_protocol.h"

#include <cstddef>
#include <cstdint>

// Bytes per pixel of the N x N square, by what holds them, in thirds of a byte so that the
// pyramids' 4/3 (N^2 (1 + 1/4 + 1/16 + ...)) stays exact. A picture is kept as its pyramids alone,
// grey: the decoded RGB rows pass through a ring of a few megabytes of the shared pixel file, each
// band read straight into the grey of level 0, the engine expands a level two rows at a time, and
// the canvas makes a display image of what is visible only when it paints. So a load allocates
// what the picture then holds, about 2.7 bytes a pixel.
namespace squarecost
{
constexpr std::size_t kGaussian = 3 + 1;  // level 0, the grey square itself, and the levels below it
constexpr std::size_t kLaplacian = 3 + 1; // a Laplacian level beside each Gaussian one
constexpr std::size_t kPyramidThirds = kGaussian + kLaplacian;
} // namespace squarecost

// What the pyramids of a square of side pixels hold, as a load allocates them and as the picture on
// screen keeps them.
constexpr std::size_t PyramidBytes(std::size_t side)
{
    return squarecost::kPyramidThirds * side * side / 3;
}
// The budget of a load of a square of side pixels: the viewer builds a new picture whole before it
// lets the one on screen go, so at the peak it holds the new one's levels, the ring its rows pass
// through and the picture on screen, shownSide a side (0 for none).
constexpr std::uint64_t BudgetBytes(std::size_t side, std::size_t shownSide)
{
    return PyramidBytes(side) + decodeproto::kRingBytes + PyramidBytes(shownSide);
}

// Largest square side whose load fits in memoryLimit bytes beside a picture on screen of shownSide
// a side, also bounded by the engine.
std::int32_t MaxSquareSide(std::uint64_t memoryLimit, std::int32_t shownSide);

// The most pixels that a decoder which makes the whole picture may hold in the helper, whose share
// of the machine is memoryLimit: its RGB and alpha planes and a handler's row buffers (8 bytes a
// pixel for 16-bit RGBA PNG), with room to spare, at kHeldBytesPerPixel; never fewer than
// kLeastHeldPixels, room for the centred square of a 23296 x 17472 photo, the largest that cameras
// make, or for a whole 18317 x 18317 picture, nor more than decodeproto::kMaxHeldPixels.
constexpr std::uint64_t kHeldBytesPerPixel = 24;
constexpr std::int64_t kLeastHeldPixels = std::int64_t{5} << 26;
std::int64_t MaxHeldPixels(std::uint64_t memoryLimit);
// Address space a decode may use in the helper beyond what it maps once it is set up: what a
// decoder holds of the most pixels that the helper decodes whole on this machine.
std::uint64_t DecodeAddressSpace();

// Each program's share of the machine, the viewer's and the helper's: half of its physical memory.
std::uint64_t ViewerMemoryLimit();

// Large blocks come from the heap rather than from mappings of their own, which glibc would hand
// back to the system the moment each is freed, and free() never trims the heap by itself: each
// program decides when what is freed goes back (GiveBackFreedMemoryAbove).
void KeepLargeBlocksInHeap();

// All or nothing, because glibc returns the free pages inside the heap only all at once: the heap's
// free bytes stay while they are at most keep, and otherwise go back to the system now, not after
// some idle time.
void GiveBackFreedMemoryAbove(std::size_t keep);
