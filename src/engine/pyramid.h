// pyramid.h - Gaussian and Laplacian pyramids of an 8-bit grey square (Burt & Adelson, 1983).
//
// CONTRACT
//
//   Buffers   Every buffer is owned by the caller unless said otherwise. A grey buffer is
//             width * height bytes, row-major, rows back to back without padding; 0 is black,
//             255 white. An RGB buffer is 3 bytes per pixel in the order R, G, B, no alpha, rows
//             back to back. Sources and destinations never overlap, but for the build's grey,
//             which may be the record's own level 0: a picture converted straight into gauss[0]
//             is built in place, without a copy of its grey.
//
//   Levels    Level k of an N x N square has side N >> k; there are floor(log2 N) + 1 levels,
//             the last one 1 x 1. MAX_LEVELS bounds that count, and the signed 32-bit pixel
//             count bounds the side further: 1 <= N <= PYRAMID_MAX_SIDE (46340).
//
//   Laplacian A Laplacian byte is (gauss - expanded + 128) mod 256, with no clamping: 128 means
//             no difference, and differences beyond +127 or -128 wrap around. The 1 x 1 top
//             level is always 128.
//
//   Kernel    The Burt-Adelson generating kernel with a = 0.4, in thousandths: 50 250 400 250 50.
//             Its 2-D weights are 2500 * the outer product of (1 5 8 5 1), so the filters run as
//             a row pass and a column pass over whole integer sums, with one truncating division
//             per output pixel. Results are bit-exact with the direct 25-term sum.
//
//   Borders   A tap outside an axis of length L reads a mirrored sample: c < 0 reads -c (the
//             first sample is not repeated), then c >= L reads 2L - 1 - c (the last one is).
//             The one tap this leaves outside, from expanding a 1 x 1 level to 3 x 3, reads the
//             level's single pixel.
//
//   Grey      RgbToGrey computes (R * 0.2 + G * 0.7) + B * 0.1 in IEEE doubles, each operation
//             rounded on its own, and truncates. A fused multiply-add would change about 1% of
//             all colours, so the engine is compiled with -ffp-contract=off; this header holds
//             no arithmetic of its own, and its users need no flag.
//
//   Turns     RgbToGreyTurned takes a square's rows as a file stores them and writes each grey pixel
//             where the picture is meant to be seen, by the orientation numbered as EXIF numbers
//             them: 1 as stored, 2 mirrored left to right, 3 turned half way round, 4 mirrored
//             top to bottom, 5 transposed, 6 turned a quarter clockwise, 7 transverse, 8 turned a
//             quarter counter-clockwise.
//
//   State     One global record, PyramidBuffers, holds the pyramid buffers from AllocPyramids to
//             FreePyramids; BuildPyramids allocates nothing. TakePyramidLevels hands the built
//             levels over to the caller, so that they outlive the record without being copied.
//             Not thread-safe: one build at a time.
//
//   Errors    The filters and conversions check nothing. AllocPyramids refuses a side outside
//             1..PYRAMID_MAX_SIDE, a width different from the height (the build walks squares
//             only) or a failed allocation by leaving the record empty (scratch null), which is
//             how the caller tells; nothing else reports.
#pragma once

#include <cstdint>

constexpr int MAX_LEVELS = 16;
constexpr std::int32_t PYRAMID_MAX_SIDE = 46340; // largest N with N * N below 2^31
// Rows of the scratch: the build expands a level two rows at a time, an even row and the odd row
// below it, and takes each pair from its Gaussian level at once.
constexpr std::int32_t PYRAMID_SCRATCH_ROWS = 2;

// L, the number of levels of a square of this side: floor(log2 side) + 1, none below a side of 1.
constexpr int CountLevels(std::int32_t side)
{
    int count = 0;
    for (; side > 0; side >>= 1)
        ++count;
    return count;
}

// Weight in thousandths of the tap at offset 0, +-1 and +-2.
extern const std::int32_t kernelWeights[3];

// 2-D weight, in millionths, of the tap at column offset m and row offset n (both -2..2).
std::int32_t KernelWeight(int m, int n);

// rgb: width * height RGB pixels, read. grey: width * height bytes, written, each
// trunc((R * 0.2 + G * 0.7) + B * 0.1) in doubles. width, height: a pixel count width * height of
// 0 or less writes nothing.
void RgbToGrey(const unsigned char *rgb, unsigned char *grey, std::int32_t width, std::int32_t height);

// rgb: rows RGB rows of side pixels, back to back: rows first to first + rows - 1 of a side x side
// square as stored. grey: the upright side x side grey square, of which the pixels of those rows
// are written, each as RgbToGrey makes it, where orientation (1 to 8, see Turns) puts it; any
// other orientation is taken for 1. Allocates the grey of a few rows of its own.
void RgbToGreyTurned(const unsigned char *rgb, std::int32_t side, std::int32_t first, std::int32_t rows,
                     int orientation, unsigned char *grey);

// grey: width * height bytes, read. rgb: width * height RGB pixels, written (R = G = B = grey).
// width, height: as for RgbToGrey.
void GreyToRgb(const unsigned char *grey, unsigned char *rgb, std::int32_t width, std::int32_t height);

// src: the level to reduce, width x height (the engine passes squares). dst: receives
// (width >> 1) x (height >> 1) bytes, each the 5 x 5 weighted sum around the source pixel
// (2x, 2y), divided once by 1,000,000; nothing is written when a side is 1. No allocation.
void Reduce(const unsigned char *src, unsigned char *dst, std::int32_t width, std::int32_t height);

// src: the coarser level, srcWidth x srcHeight. dst: receives dstWidth x dstHeight, the
// interpolation of src one level finer: each pixel sums the taps whose offset leaves an even
// distance to the source grid, times 4, divided once by 1,000,000. The engine calls it with a
// source side of S >> 1 and a destination side of S; other sizes stay inside src too, with
// coordinates beyond the mirrored range clamped to the nearest edge. No allocation.
void Expand(const unsigned char *src, unsigned char *dst, std::int32_t srcWidth, std::int32_t srcHeight,
            std::int32_t dstWidth, std::int32_t dstHeight);

// gauss, expanded: width * height bytes, read. laplace: width * height bytes, written as
// (gauss - expanded + 128) mod 256, wrapping rather than clamping. A pixel count of 0 or less
// writes nothing.
void Difference(const unsigned char *gauss, const unsigned char *expanded, unsigned char *laplace,
                std::int32_t width, std::int32_t height);

struct PyramidRecord
{
    unsigned char *scratch;             // PYRAMID_SCRATCH_ROWS * width bytes: expanded rows
    unsigned char *gauss[MAX_LEVELS];   // gauss[k]: Gaussian level k, (width >> k) x (height >> k)
    unsigned char *laplace[MAX_LEVELS]; // laplace[k]: Laplacian level k, same size as gauss[k]
    std::int32_t width;                 // side of level 0, from the last AllocPyramids
    std::int32_t height;
};

extern PyramidRecord PyramidBuffers;

// Allocates every buffer for a width x height level 0: the scratch, then a Gaussian and a
// Laplacian buffer per level. On a side outside 1..PYRAMID_MAX_SIDE, width != height or a failed
// allocation, whatever was obtained is released and the record is left empty: scratch is null.
// The record must be empty on entry (a fresh start or after FreePyramids).
void AllocPyramids(std::int32_t width, std::int32_t height);

// Only after an AllocPyramids that left scratch non-null. grey: width * height bytes of the size
// given to AllocPyramids, only read; it may be PyramidBuffers.gauss[0] itself, which is then taken
// as level 0 where it stands. gaussLevels and laplaceLevels: MAX_LEVELS entries each, owned
// by the caller; entries 0..L-1 receive borrowed pointers to the levels, valid until FreePyramids;
// entries from L on are left as they were. Allocates nothing; what scratch holds afterwards is of
// no use.
void BuildPyramids(const unsigned char *grey, unsigned char *gaussLevels[MAX_LEVELS],
                   unsigned char *laplaceLevels[MAX_LEVELS]);

// How far BuildPyramidRows has got: the rows of each level, from the top, that are final.
struct PyramidProgress
{
    std::int32_t gaussRows[MAX_LEVELS];   // of Gaussian level k (at level 0, the grey rows taken)
    std::int32_t laplaceRows[MAX_LEVELS]; // of Laplacian level k
};

// BuildPyramids for a grey picture that arrives top to bottom, such as one being decoded: builds
// every row of every level that depends only on the first `rows` rows of grey, and goes on from
// there at the next call. progress: all zero ({}) before the first call for a picture, then passed
// back as left. rows: never fewer than at the previous call, at most the side; only those rows of
// grey are read. Once called with rows equal to the side, every level is byte for byte what
// BuildPyramids leaves. Otherwise as BuildPyramids.
void BuildPyramidRows(const unsigned char *grey, std::int32_t rows, PyramidProgress &progress,
                      unsigned char *gaussLevels[MAX_LEVELS], unsigned char *laplaceLevels[MAX_LEVELS]);

// Moves every level buffer out of the record: entries 0..L-1 of gaussLevels and laplaceLevels
// receive the levels, now the caller's, each to be released with free(); entries from L on are set
// to null. The record keeps its scratch alone, which FreePyramids still releases.
void TakePyramidLevels(unsigned char *gaussLevels[MAX_LEVELS], unsigned char *laplaceLevels[MAX_LEVELS]);

// Releases every buffer and leaves the record empty.
void FreePyramids();
