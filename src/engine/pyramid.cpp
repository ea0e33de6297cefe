// pyramid.cpp - the engine: grey conversions, the Reduce and Expand filters, and the pyramid build.
//
// How the filters stay exact and fast
//
//   Every 2-D weight is 2500 * a[m] * a[n] with a = (1 5 8 5 1), so a filter output is
//   floor(2500 * T / 1e6) for Reduce and floor(4 * 2500 * T / 1e6) for Expand, where T is the
//   small whole sum of a[m] * a[n] * pixel. T is formed in two passes, one across rows and one
//   along them, with nothing divided or rounded in between, and divided once: T / 400 for Reduce,
//   T / 100 for Expand. Every partial sum fits in 16 bits (worked out at each loop; Reduce's
//   whole T does not, and is divided in two exact steps instead of being formed), which lets the
//   compiler put eight sums in one SSE2 register.
//
//   Rows at the top and bottom cost nothing extra: the row pass takes row pointers, and the
//   border rule only changes which rows they point at. Columns near the left and right edges
//   need per-tap mirroring and are computed one pixel at a time by a plain routine; everything
//   between runs through loops over whole tiles of kWideTile (or kNarrowTile) outputs, so that
//   the compiler sees a fixed trip count, vectorises without a scalar epilogue, and does so at
//   -O2 too (GCC 12's cheap cost model there refuses loops that need one). A row whose interior
//   is not a whole number of tiles ends with one tile shifted back to overlap the previous one;
//   the overlap is written twice with the same values.
//
//   BuildPyramids runs Reduce, Expand and Difference interleaved row by row (BuildLevel), so that
//   each row is read again while it is still in cache, and so that an expansion needs no more room
//   than the two rows it makes at a time; the levels are those of running the three filters one
//   after the other. The same walk stops where the rows of grey
//   given so far run out and goes on from there at the next call (BuildPyramidRows), so a picture
//   can be built while it is decoded. Nothing is allocated: tile buffers live on the stack.
#include "pyramid.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

// The hot loops are cloned for AVX2 and one clone is picked at load time. PYRAMID_NO_CLONES
// builds the baseline code alone: on a machine with AVX2 that is the only way to run it, and the
// tests build the engine a second time to hold the baseline code to the reference too. Clang 14
// cannot clone function templates, so a clang build, clang-tidy's among them, takes the baseline
// code.
#if defined(PYRAMID_NO_CLONES) || defined(__clang__)
#define PYRAMID_CLONES
#else
#define PYRAMID_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// The generating kernel (a = 0.4) in thousandths at the offsets 0, +-1 and +-2: the one table that
// KernelWeight reads and that the filters' taps are made of.
constexpr std::int32_t kKernel[3] = {400, 250, 50};
const std::int32_t kernelWeights[3] = {kKernel[0], kKernel[1], kKernel[2]};

PyramidRecord PyramidBuffers = {};

std::int32_t KernelWeight(int m, int n)
{
    return kernelWeights[m < 0 ? -m : m] * kernelWeights[n < 0 ? -n : n];
}

namespace
{

// Outputs per tile of the vectorised interior loops: multiples of every SSE/AVX lane count, small
// enough that a tile's rows stay in L1. Rows too short for one wide tile use narrow ones, so that
// only levels a few dozen pixels wide fall back to the per-pixel path.
constexpr std::int32_t kWideTile = 64;
constexpr std::int32_t kNarrowTile = 16;

// Pixels per block of GreyToRgb and Difference: like a tile, a fixed trip count that the compiler
// vectorises whole; the few pixels after the last block go one by one.
constexpr std::int32_t kBlock = 64;

// The kernel in units of 50 thousandths: the taps at the centre, one off it and two off it.
constexpr std::int32_t kTapUnit = 50;
constexpr std::int32_t kCentreTap = kKernel[0] / kTapUnit;
constexpr std::int32_t kNearTap = kKernel[1] / kTapUnit;
constexpr std::int32_t kFarTap = kKernel[2] / kTapUnit;
// Every bound on a 16-bit partial sum below, and the far tap left out of the products, are worked
// out for these taps.
static_assert(kCentreTap == 8 && kNearTap == 5 && kFarTap == 1,
              "the filters' sums are bounded for 1 5 8 5 1");
// a[m + 2]: the 1-D kernel over the offsets -2..2.
constexpr std::int32_t kTaps[5] = {kFarTap, kNearTap, kCentreTap, kNearTap, kFarTap};

// Whether the first of two bytes in memory is the low half of a 16-bit word loaded from them.
constexpr bool kFirstIsLow = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The sample read for coordinate c along an axis of length L. The near end mirrors without
// repeating its edge sample, the far end with it. A 1 x 1 level expanded to 3 x 3 asks for
// c = 2, which the two steps turn into -1: the level's single pixel is the only sample to read.
// Larger coordinates than the engine asks for are kept inside the axis the same way.
inline std::int32_t MirrorIndex(std::int32_t c, std::int32_t length)
{
    if (c < 0)
        c = -c;
    if (c >= length)
        c = 2 * length - 1 - c;
    if (c < 0)
        return 0;
    return c < length ? c : length - 1;
}

inline std::size_t Bytes(std::int32_t width, std::int32_t height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// ---------------------------------------------------------------------------------------------
// Grey conversions

// grey: kBlock bytes read, rgb: 3 * kBlock bytes written. Plain SSE2 has no three-way byte
// interleave, so on the baseline target the compiler leaves this loop scalar; packing four pixels
// into three 32-bit stores is slower than the plain byte stores. GreyToRgb's AVX2
// clone vectorises it with byte shuffles.
void GreyToRgbBlock(const unsigned char *__restrict grey, unsigned char *__restrict rgb)
{
    for (std::int32_t i = 0; i < kBlock; ++i)
    {
        rgb[3 * i] = grey[i];
        rgb[3 * i + 1] = grey[i];
        rgb[3 * i + 2] = grey[i];
    }
}

// ---------------------------------------------------------------------------------------------
// Shared by both filters

// Covers the outputs [begin, end) with tiles of Tile outputs, calling tile(start) for each; when
// the range is not a whole number of tiles, the last tile starts at end - Tile and overlaps the
// one before it. Needs end - begin >= Tile.
template <std::int32_t Tile, typename Fn> void CoverWithTiles(std::int32_t begin, std::int32_t end, Fn tile)
{
    for (std::int32_t start = begin; start < end; start += Tile)
        tile(start + Tile <= end ? start : end - Tile);
}

// Runs the interior [begin, end) in wide tiles, or in narrow ones when it is too short for one
// wide tile; returns false when it is too short for either, leaving it to the per-pixel path.
template <typename WideFn, typename NarrowFn>
bool RunInterior(std::int32_t begin, std::int32_t end, WideFn wide, NarrowFn narrow)
{
    if (end - begin >= kWideTile)
        CoverWithTiles<kWideTile>(begin, end, wide);
    else if (end - begin >= kNarrowTile)
        CoverWithTiles<kNarrowTile>(begin, end, narrow);
    else
        return false;
    return true;
}

// The bytes p[0] and p[1] as one 16-bit load; First and Second take them apart again in either
// byte order. Loading pairs lets SSE2 split even and odd columns with one AND and one shift.
inline std::uint16_t Pair(const unsigned char *p)
{
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

inline std::uint16_t First(std::uint16_t w)
{
    return static_cast<std::uint16_t>(kFirstIsLow ? (w & 0xffu) : (w >> 8));
}

inline std::uint16_t Second(std::uint16_t w)
{
    return static_cast<std::uint16_t>(kFirstIsLow ? (w >> 8) : (w & 0xffu));
}

// Stores first (0..255) at p[0] and second (0..255) at p[1] with one 16-bit store: an OR and a
// shift in place of the unpacking that two interleaved byte stores would cost.
inline void StorePair(unsigned char *p, std::uint16_t first, std::uint16_t second)
{
    const std::uint16_t w =
        static_cast<std::uint16_t>(kFirstIsLow ? first | second << 8 : second | first << 8);
    std::memcpy(p, &w, 2);
}

// ---------------------------------------------------------------------------------------------
// Reduce
//
// Output pixel (x, y) weighs the 5 x 5 source block centred on (2x, 2y):
//
//            col 2x-2  2x-1   2x   2x+1  2x+2
//   row 2y-2     1      5     8     5     1
//   row 2y-1     5     25    40    25     5
//   row 2y       8     40    64    40     8        x 2500 / 1e6, i.e. T / 400
//   row 2y+1     5     25    40    25     5
//   row 2y+2     1      5     8     5     1
//
// The row pass sums the five source rows column by column (at most 20 * 255 = 5100 per column),
// keeping even and odd columns apart so that the column pass reads both contiguously.

// One output pixel with the border rule on every column tap. rows: the five source rows of the
// output row (already mirrored), x: the output column, width: the source width.
unsigned char ReducePixel(const unsigned char *const rows[5], std::int32_t x, std::int32_t width)
{
    std::int32_t sum = 0;
    for (int m = 0; m < 5; ++m)
    {
        const std::int32_t c = MirrorIndex(2 * x + m - 2, width);
        std::int32_t column = 0;
        for (int n = 0; n < 5; ++n)
            column += kTaps[n] * rows[n][c];
        sum += kTaps[m] * column;
    }
    return static_cast<unsigned char>(sum / 400);
}

// The row pass at source column c of the five rows.
inline std::uint16_t ReduceColumn(const unsigned char *const r[5], std::ptrdiff_t c)
{
    return static_cast<std::uint16_t>(r[0][c] + r[4][c] + kNearTap * (r[1][c] + r[3][c]) +
                                      kCentreTap * r[2][c]);
}

// Output pixels x0 .. x0 + Tile - 1, all of whose taps lie inside the row (x0 >= 1 and
// 2 (x0 + Tile) < width). rows: the five source rows, out: the output row.
// The tiles of both filters are cloned for AVX2, picked once at load time where the processor
// has it: twice the 16-bit lanes speed the whole build up by far less than twice, as much of it
// waits on memory. The arithmetic is integer, so every clone gives the same bytes.
template <std::int32_t Tile>
PYRAMID_CLONES void ReduceTile(const unsigned char *const rows[5], unsigned char *__restrict out,
                               std::int32_t x0)
{
    // even[k], odd[k]: the row pass at source columns 2(x0 - 1 + k) and 2(x0 - 1 + k) + 1.
    std::uint16_t even[std::size_t{Tile} + 2], odd[std::size_t{Tile} + 1];
    const std::ptrdiff_t c0 = 2 * (x0 - 1);
    const unsigned char *const r[5] = {rows[0] + c0, rows[1] + c0, rows[2] + c0, rows[3] + c0, rows[4] + c0};
    const unsigned char *__restrict r0 = r[0];
    const unsigned char *__restrict r1 = r[1];
    const unsigned char *__restrict r2 = r[2];
    const unsigned char *__restrict r3 = r[3];
    const unsigned char *__restrict r4 = r[4];
    for (std::int32_t k = 0; k < Tile; ++k)
    {
        const std::uint16_t w0 = Pair(r0 + 2 * k), w1 = Pair(r1 + 2 * k), w2 = Pair(r2 + 2 * k);
        const std::uint16_t w3 = Pair(r3 + 2 * k), w4 = Pair(r4 + 2 * k);
        even[k] = static_cast<std::uint16_t>(First(w0) + First(w4) + kNearTap * (First(w1) + First(w3)) +
                                             kCentreTap * First(w2));
        odd[k] = static_cast<std::uint16_t>(Second(w0) + Second(w4) + kNearTap * (Second(w1) + Second(w3)) +
                                            kCentreTap * Second(w2));
    }
    even[Tile] = ReduceColumn(r, 2 * Tile);
    odd[Tile] = ReduceColumn(r, 2 * Tile + 1);
    even[Tile + 1] = ReduceColumn(r, 2 * Tile + 2);

    // Column pass for output x = x0 + k, over columns 2x-2 .. 2x+2:
    //
    //     even[k]  odd[k]  even[k+1]  odd[k+1]  even[k+2]
    //        1       5         8          5         1
    //
    // T reaches 400 * 255 = 102000, past 16 bits, so it is never formed: the outer four taps
    // give A <= 12 * 5100 = 61200, and as 8 * even[k+1] is a multiple of 8,
    // floor(T / 16) = (floor(A / 8) + even[k+1]) >> 1 exactly; then T / 400 = floor(T / 16) / 25.
    unsigned char *__restrict o = out + x0;
    for (std::int32_t k = 0; k < Tile; ++k)
    {
        const std::uint16_t a =
            static_cast<std::uint16_t>(even[k] + even[k + 2] + kNearTap * (odd[k] + odd[k + 1]));
        const std::uint16_t t16 = static_cast<std::uint16_t>(((a >> 3) + even[k + 1]) >> 1);
        o[k] = static_cast<unsigned char>(t16 / 25);
    }
}

// One output row. rows: the five source rows (mirrored), out: outWidth bytes, width: source width.
void ReduceRow(const unsigned char *const rows[5], unsigned char *out, std::int32_t width,
               std::int32_t outWidth)
{
    // Output x reads columns 2x - 2 .. 2x + 2, so x = 1 .. interiorEnd - 1 need no mirroring.
    const std::int32_t interiorEnd = (width - 1) / 2;
    const bool tiled = RunInterior(
        1, interiorEnd, [&](std::int32_t x0) { ReduceTile<kWideTile>(rows, out, x0); },
        [&](std::int32_t x0) { ReduceTile<kNarrowTile>(rows, out, x0); });
    if (!tiled)
    {
        for (std::int32_t x = 0; x < outWidth; ++x)
            out[x] = ReducePixel(rows, x, width);
        return;
    }
    out[0] = ReducePixel(rows, 0, width);
    for (std::int32_t x = interiorEnd; x < outWidth; ++x)
        out[x] = ReducePixel(rows, x, width);
}

// Output rows yBegin .. yEnd - 1 of the Reduce of a width x height src into dst.
void ReduceRows(const unsigned char *src, unsigned char *dst, std::int32_t width, std::int32_t height,
                std::int32_t yBegin, std::int32_t yEnd)
{
    const std::int32_t outWidth = width >> 1;
    for (std::int32_t y = yBegin; y < yEnd; ++y)
    {
        const unsigned char *rows[5];
        for (int n = 0; n < 5; ++n)
            rows[n] = src + static_cast<std::ptrdiff_t>(MirrorIndex(2 * y + n - 2, height)) * width;
        ReduceRow(rows, dst + static_cast<std::ptrdiff_t>(y) * outWidth, width, outWidth);
    }
}

// ---------------------------------------------------------------------------------------------
// Expand
//
// Output x takes the source columns whose doubled position differs from x by an even offset:
//
//   x = 2i:    column  i-1   i   i+1        x = 2i+1:   column  i   i+1
//              weight   1    8    1                     weight  5    5
//
// and rows alike (y = 2j: rows j-1, j, j+1 weighted 1, 8, 1; y = 2j+1: rows j, j+1 weighted
// 5, 5). Each output is thus a 3 x 3, 3 x 2, 2 x 3 or 2 x 2 block of the source whose weights,
// in a[m] * a[n] units, total 100 every time; the result, 4 * 2500 * T / 1e6, is floor(T / 100).
// Both output rows of a pair read rows j and j+1, so they are computed together.

// Source rows and their weights for one output row.
struct ExpandRowSource
{
    const unsigned char *row[3];
    std::int32_t weight[3];
    int count;
};

ExpandRowSource ExpandSourceRows(const unsigned char *src, std::int32_t srcWidth, std::int32_t srcHeight,
                                 std::int32_t y)
{
    const std::int32_t j = y >> 1;
    const auto row = [&](std::int32_t r) {
        return src + static_cast<std::ptrdiff_t>(MirrorIndex(r, srcHeight)) * srcWidth;
    };
    if ((y & 1) == 0)
        return {{row(j - 1), row(j), row(j + 1)}, {kFarTap, kCentreTap, kFarTap}, 3};
    return {{row(j), row(j + 1), nullptr}, {kNearTap, kNearTap, 0}, 2};
}

// One output pixel with the border rule on every column tap: the pattern above, with the row
// pass done column by column.
unsigned char ExpandPixel(const ExpandRowSource &s, std::int32_t x, std::int32_t srcWidth)
{
    const auto column = [&](std::int32_t c) {
        c = MirrorIndex(c, srcWidth);
        std::int32_t sum = 0;
        for (int r = 0; r < s.count; ++r)
            sum += s.weight[r] * s.row[r][c];
        return sum;
    };
    const std::int32_t i = x >> 1;
    const std::int32_t sum = (x & 1) == 0 ? column(i - 1) + kCentreTap * column(i) + column(i + 1)
                                          : kNearTap * (column(i) + column(i + 1));
    return static_cast<unsigned char>(sum / 100);
}

// Output pairs i = i0 .. i0 + Tile - 1 (columns 2i and 2i + 1), all of whose taps lie inside the
// source row (i0 >= 1 and i0 + Tile < source width), of the even output row 2j into outEven and,
// when outOdd is not null, of the odd row 2j + 1 into outOdd. a, b, c: source rows j-1, j, j+1.
template <std::int32_t Tile>
PYRAMID_CLONES void ExpandTile(const unsigned char *a, const unsigned char *b, const unsigned char *c,
                               unsigned char *__restrict outEven, unsigned char *__restrict outOdd,
                               std::int32_t i0)
{
    // At source column i0 - 1 + k: even[k] = a + 8b + c (at most 10 * 255 = 2550) for the even
    // row; odd[k] = b + c (at most 510) for the odd row, its common factor 5 taken out.
    std::uint16_t even[std::size_t{Tile} + 2], odd[std::size_t{Tile} + 2];
    const unsigned char *__restrict pa = a + i0 - 1;
    const unsigned char *__restrict pb = b + i0 - 1;
    const unsigned char *__restrict pc = c + i0 - 1;
    for (std::int32_t k = 0; k < Tile; ++k)
    {
        even[k] = static_cast<std::uint16_t>(pa[k] + kCentreTap * pb[k] + pc[k]);
        odd[k] = static_cast<std::uint16_t>(pb[k] + pc[k]);
    }
    for (std::int32_t k = Tile; k < Tile + 2; ++k)
    {
        even[k] = static_cast<std::uint16_t>(pa[k] + kCentreTap * pb[k] + pc[k]);
        odd[k] = static_cast<std::uint16_t>(pb[k] + pc[k]);
    }

    // Even row: even column v[k] + 8 v[k+1] + v[k+2] <= 25500, / 100; odd column
    // 5 (v[k+1] + v[k+2]) / 100 = (v[k+1] + v[k+2]) / 20, the sum <= 5100.
    unsigned char *__restrict oe = outEven + 2 * i0;
    for (std::int32_t k = 0; k < Tile; ++k)
    {
        const std::uint16_t evenSum =
            static_cast<std::uint16_t>(even[k] + kCentreTap * even[k + 1] + even[k + 2]);
        const std::uint16_t oddSum = static_cast<std::uint16_t>(even[k + 1] + even[k + 2]);
        StorePair(oe + 2 * k, static_cast<std::uint16_t>(evenSum / 100),
                  static_cast<std::uint16_t>(oddSum / 20));
    }
    if (outOdd == nullptr)
        return;
    // Odd row, the factor 5 put back: even column 5 (w[k] + 8 w[k+1] + w[k+2]) / 100 = (...) / 20,
    // the sum <= 5100; odd column 25 (w[k+1] + w[k+2]) / 100 = (...) / 4, the sum <= 1020.
    unsigned char *__restrict oo = outOdd + 2 * i0;
    for (std::int32_t k = 0; k < Tile; ++k)
    {
        const std::uint16_t evenSum =
            static_cast<std::uint16_t>(odd[k] + kCentreTap * odd[k + 1] + odd[k + 2]);
        const std::uint16_t oddSum = static_cast<std::uint16_t>(odd[k + 1] + odd[k + 2]);
        StorePair(oo + 2 * k, static_cast<std::uint16_t>(evenSum / 20),
                  static_cast<std::uint16_t>(oddSum >> 2));
    }
}

// Output rows yBegin .. yEnd - 1 of an expansion of src (srcWidth x srcHeight) into dst, whose
// rows are dstWidth bytes and whose first row is output row dstFirst. yBegin is even: the rows go
// in pairs, an even row with the odd row after it, which read the same source rows; only the last
// row of the range can go alone.
void ExpandRows(const unsigned char *src, unsigned char *dst, std::int32_t srcWidth, std::int32_t srcHeight,
                std::int32_t dstWidth, std::int32_t dstFirst, std::int32_t yBegin, std::int32_t yEnd)
{
    // Pair i (columns 2i, 2i+1) reads source columns i-1 .. i+1, so pairs 1 .. pairEnd - 1 need
    // no mirroring and stay inside the output row.
    const std::int32_t pairEnd = srcWidth - 1 < dstWidth / 2 ? srcWidth - 1 : dstWidth / 2;
    for (std::int32_t y = yBegin; y < yEnd; y += 2)
    {
        const bool both = y + 1 < yEnd;
        const ExpandRowSource even = ExpandSourceRows(src, srcWidth, srcHeight, y);
        const ExpandRowSource odd = ExpandSourceRows(src, srcWidth, srcHeight, y + 1);
        unsigned char *out = dst + static_cast<std::ptrdiff_t>(y - dstFirst) * dstWidth;
        unsigned char *outOdd = both ? out + dstWidth : nullptr;
        const bool tiled = RunInterior(
            1, pairEnd,
            [&](std::int32_t i0) {
                ExpandTile<kWideTile>(even.row[0], even.row[1], even.row[2], out, outOdd, i0);
            },
            [&](std::int32_t i0) {
                ExpandTile<kNarrowTile>(even.row[0], even.row[1], even.row[2], out, outOdd, i0);
            });
        const std::int32_t left = tiled ? 2 : dstWidth;
        const std::int32_t right = tiled ? 2 * pairEnd : dstWidth;
        for (std::int32_t x = 0; x < left; ++x)
            out[x] = ExpandPixel(even, x, srcWidth);
        for (std::int32_t x = right; x < dstWidth; ++x)
            out[x] = ExpandPixel(even, x, srcWidth);
        if (both)
        {
            for (std::int32_t x = 0; x < left; ++x)
                outOdd[x] = ExpandPixel(odd, x, srcWidth);
            for (std::int32_t x = right; x < dstWidth; ++x)
                outOdd[x] = ExpandPixel(odd, x, srcWidth);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Difference

inline unsigned char DifferenceOf(unsigned char gauss, unsigned char expanded)
{
    return static_cast<unsigned char>(gauss - expanded + 128);
}

// kBlock bytes of each: laplace = gauss - expanded + 128, wrapping in 8 bits.
void DifferenceBlock(const unsigned char *__restrict gauss, const unsigned char *__restrict expanded,
                     unsigned char *__restrict laplace)
{
    for (std::int32_t i = 0; i < kBlock; ++i)
        laplace[i] = DifferenceOf(gauss[i], expanded[i]);
}

} // namespace

// GreyToRgb and Difference run whole blocks of kBlock pixels, whose fixed trip count the compiler
// vectorises without a scalar epilogue, and then the few pixels left one by one.

void RgbToGrey(const unsigned char *rgb, unsigned char *grey, std::int32_t width, std::int32_t height)
{
    // Each product is the same double multiplication as in the formula, done once per byte value
    // instead of once per pixel; the two sums keep the formula's grouping and rounding, so every
    // colour gives the grey that the formula gives.
    double red[256];
    double green[256];
    double blue[256];
    for (std::int32_t v = 0; v < 256; ++v)
    {
        red[v] = static_cast<double>(v) * 0.2;
        green[v] = static_cast<double>(v) * 0.7;
        blue[v] = static_cast<double>(v) * 0.1;
    }
    const std::int32_t count = width * height;
    for (std::int32_t i = 0; i < count; ++i, rgb += 3)
        grey[i] = static_cast<unsigned char>(
            static_cast<std::int32_t>((red[rgb[0]] + green[rgb[1]]) + blue[rgb[2]]));
}

namespace
{
// Where the upright square's pixel of the stored pixel (x, y) lies: at origin + x * alongRow + y *
// downColumn, the turn being a fixed step along a stored row and down a stored column.
struct TurnSteps
{
    std::ptrdiff_t origin, alongRow, downColumn;
};

TurnSteps StepsOf(int orientation, std::int32_t side)
{
    const std::ptrdiff_t n = side, last = n - 1;
    switch (orientation)
    {
        case 2:
            return {last, -1, n};
        case 3:
            return {last * n + last, -1, -n};
        case 4:
            return {last * n, 1, -n};
        case 5:
            return {0, n, 1};
        case 6:
            return {last, n, -1};
        case 7:
            return {last * n + last, -n, -1};
        case 8:
            return {last * n, -n, 1};
        default:
            return {0, 1, n};
    }
}

// Rows turned grey at a time, and the side of the tiles they are scattered in: few enough rows
// and columns of the upright square at once for the caches and the TLB.
constexpr std::int32_t kTurnBlock = 32;
} // namespace

void RgbToGreyTurned(const unsigned char *rgb, std::int32_t side, std::int32_t first, std::int32_t rows,
                     int orientation, unsigned char *grey)
{
    const TurnSteps steps = StepsOf(orientation, side);
    const auto n = static_cast<std::size_t>(side);
    std::vector<unsigned char> rowsGrey(static_cast<std::size_t>(kTurnBlock) * n);
    unsigned char *const block = rowsGrey.data();
    for (std::int32_t top = 0; top < rows; top += kTurnBlock)
    {
        const std::int32_t count = std::min(kTurnBlock, rows - top);
        RgbToGrey(rgb + static_cast<std::size_t>(top) * n * 3, block, side, count);
        for (std::int32_t left = 0; left < side; left += kTurnBlock)
        {
            const std::int32_t right = std::min(side, left + kTurnBlock);
            for (std::int32_t r = 0; r < count; ++r)
            {
                const unsigned char *in = block + static_cast<std::size_t>(r) * n;
                std::ptrdiff_t at = steps.origin + std::ptrdiff_t{first + top + r} * steps.downColumn +
                                    std::ptrdiff_t{left} * steps.alongRow;
                for (std::int32_t x = left; x < right; ++x, at += steps.alongRow)
                    grey[at] = in[x];
            }
        }
    }
}

// Cloned for AVX2, picked once at load time where the processor has it: plain SSE2 has no
// three-way byte interleave, AVX2's byte shuffles do. The fixed-size blocks let the clone
// vectorise at -O2 as well as at -O3.
PYRAMID_CLONES void GreyToRgb(const unsigned char *grey, unsigned char *rgb, std::int32_t width,
                              std::int32_t height)
{
    const std::int32_t count = width * height;
    std::int32_t i = 0;
    for (; i + kBlock <= count; i += kBlock)
        GreyToRgbBlock(grey + i, rgb + 3 * i);
    for (; i < count; ++i)
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
}

void Reduce(const unsigned char *src, unsigned char *dst, std::int32_t width, std::int32_t height)
{
    if ((width >> 1) == 0)
        return;
    ReduceRows(src, dst, width, height, 0, height >> 1);
}

void Expand(const unsigned char *src, unsigned char *dst, std::int32_t srcWidth, std::int32_t srcHeight,
            std::int32_t dstWidth, std::int32_t dstHeight)
{
    ExpandRows(src, dst, srcWidth, srcHeight, dstWidth, 0, 0, dstHeight);
}

void Difference(const unsigned char *gauss, const unsigned char *expanded, unsigned char *laplace,
                std::int32_t width, std::int32_t height)
{
    const std::int32_t count = width * height;
    std::int32_t i = 0;
    for (; i + kBlock <= count; i += kBlock)
        DifferenceBlock(gauss + i, expanded + i, laplace + i);
    for (; i < count; ++i)
        laplace[i] = DifferenceOf(gauss[i], expanded[i]);
}

void AllocPyramids(std::int32_t width, std::int32_t height)
{
    PyramidBuffers = {};
    // Beyond the largest side the pixel count overflows its 32-bit type; a rectangle would send
    // BuildPyramids, which walks squares, past the ends of its buffers.
    if (width < 1 || width > PYRAMID_MAX_SIDE || height != width)
        return;
    PyramidBuffers.width = width;
    PyramidBuffers.height = height;
    bool ok = (PyramidBuffers.scratch =
                   static_cast<unsigned char *>(std::malloc(Bytes(width, PYRAMID_SCRATCH_ROWS)))) != nullptr;
    for (int k = 0; ok && k < CountLevels(width); ++k)
    {
        const std::size_t bytes = Bytes(width >> k, height >> k);
        ok = (PyramidBuffers.gauss[k] = static_cast<unsigned char *>(std::malloc(bytes))) != nullptr &&
             (PyramidBuffers.laplace[k] = static_cast<unsigned char *>(std::malloc(bytes))) != nullptr;
    }
    // No half-made record: the caller tells failure by a null scratch, and BuildPyramids must
    // never meet a missing level.
    if (!ok)
        FreePyramids();
}

namespace
{

// How far one level of side s >= 2 has been built.
struct LevelRows
{
    std::int32_t &gauss;   // rows of this Gaussian level in place: the grey rows copied, at level 0
    std::int32_t &coarser; // rows of the next level written by Reduce
    std::int32_t &laplace; // rows of this Laplacian level written
};

// One level of side s >= 2 as far as its first `ready` Gaussian rows allow, row by row rather than
// filter by filter, so that every row is used again while it is still in cache: output row y of
// Reduce needs source rows up to 2y + 2 (the mirrored rows below the bottom are rows above it, so
// the last output row needs them all); once it is written, expanded rows up to 2y - 1 have all
// their coarse rows, and each expanded row is subtracted from its Gaussian row at once. grey, when
// not null, is copied into level 0 just ahead of the rows that Reduce reads. The expanded rows are
// made a pair at a time in scratch, the pair that ExpandRows makes from the same coarse rows, and
// used up at once. Taken up again with more rows, it goes on where it stopped; the results are
// those of Reduce, Expand and Difference run one after the other.
//
//   coarse row  y-1 . y  . y+1          Reduce row y reads fine rows 2y-2 .. 2y+2:
//   fine row    2y-2 2y-1 2y 2y+1 2y+2  with fine rows up to `ready`, coarse rows up to y;
//                                       then fine rows up to 2y - 1 can be expanded.
void BuildLevel(const unsigned char *grey, unsigned char *gauss, unsigned char *coarser,
                unsigned char *scratch, unsigned char *laplace, std::int32_t s, std::int32_t ready,
                const LevelRows &rows)
{
    const std::int32_t h = s >> 1;
    const auto copyUpTo = [&](std::int32_t end) {
        if (grey == nullptr || rows.gauss >= end)
            return;
        if (grey != gauss)
            std::memcpy(gauss + static_cast<std::ptrdiff_t>(rows.gauss) * s,
                        grey + static_cast<std::ptrdiff_t>(rows.gauss) * s, Bytes(s, end - rows.gauss));
        rows.gauss = end;
    };
    for (std::int32_t y = rows.coarser; y < h; ++y)
    {
        const std::int32_t needed = 2 * y + 3 < s ? 2 * y + 3 : s;
        if (needed > ready)
            break;
        copyUpTo(needed);
        ReduceRows(gauss, coarser, s, s, y, y + 1);
        rows.coarser = y + 1;
        const std::int32_t expandable = y + 1 == h ? s : 2 * y;
        // Each pair starts on an even row: only the last one can be cut short.
        while (rows.laplace < expandable)
        {
            const std::int32_t end = std::min(rows.laplace + PYRAMID_SCRATCH_ROWS, expandable);
            ExpandRows(coarser, scratch, h, h, s, rows.laplace, rows.laplace, end);
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(rows.laplace) * s;
            Difference(gauss + at, scratch, laplace + at, s, end - rows.laplace);
            rows.laplace = end;
        }
    }
    copyUpTo(ready);
}

} // namespace

void BuildPyramidRows(const unsigned char *grey, std::int32_t rows, PyramidProgress &progress,
                      unsigned char *gaussLevels[MAX_LEVELS], unsigned char *laplaceLevels[MAX_LEVELS])
{
    PyramidRecord &p = PyramidBuffers;
    int k = 0;
    // In order of level, so that the coarser level sees the rows just reduced.
    for (std::int32_t s = p.width; s > 0; s >>= 1, ++k)
    {
        const std::int32_t ready = k == 0 ? rows : progress.gaussRows[k];
        if (s >= 2)
        {
            BuildLevel(k == 0 ? grey : nullptr, p.gauss[k], p.gauss[k + 1], p.scratch, p.laplace[k], s, ready,
                       {progress.gaussRows[k], progress.gaussRows[k + 1], progress.laplaceRows[k]});
        }
        else if (ready >= 1 && progress.laplaceRows[k] == 0)
        {
            // The top level: its expansion would be its own value, a difference of 0.
            if (k == 0 && grey != p.gauss[0])
                p.gauss[0][0] = grey[0];
            p.laplace[k][0] = 128;
            progress.gaussRows[k] = 1;
            progress.laplaceRows[k] = 1;
        }
        gaussLevels[k] = p.gauss[k];
        laplaceLevels[k] = p.laplace[k];
    }
}

void BuildPyramids(const unsigned char *grey, unsigned char *gaussLevels[MAX_LEVELS],
                   unsigned char *laplaceLevels[MAX_LEVELS])
{
    PyramidProgress progress = {};
    BuildPyramidRows(grey, PyramidBuffers.width, progress, gaussLevels, laplaceLevels);
}

void TakePyramidLevels(unsigned char *gaussLevels[MAX_LEVELS], unsigned char *laplaceLevels[MAX_LEVELS])
{
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        gaussLevels[k] = PyramidBuffers.gauss[k];
        laplaceLevels[k] = PyramidBuffers.laplace[k];
        PyramidBuffers.gauss[k] = nullptr;
        PyramidBuffers.laplace[k] = nullptr;
    }
}

void FreePyramids()
{
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        std::free(PyramidBuffers.gauss[k]);
        std::free(PyramidBuffers.laplace[k]);
    }
    std::free(PyramidBuffers.scratch);
    PyramidBuffers = {};
}
