// pyramid.cpp - the engine: grey conversions, the Reduce and Expand filters, and the pyramid build.
//
// How the filters stay exact and fast
//
//   Every 2-D weight is 2500 * a[m] * a[n] with a = (1 5 8 5 1), so a filter output is
//   floor(2500 * T / 1e6) for Reduce and floor(4 * 2500 * T / 1e6) for Expand, where T is the
//   small whole sum of a[m] * a[n] * pixel. T is formed in two passes, one across rows and one
//   along them, with nothing divided or rounded in between, and divided once: T / 400 for Reduce,
//   T / 100 for Expand. T and every partial sum fit in 16 bits (worked out at each loop), which
//   lets the compiler pack eight or sixteen pixels into one SSE2 register.
//
//   Rows at the top and bottom cost nothing extra: the row pass takes row pointers, and the
//   border rule only changes which rows they point at. Columns near the left and right edges
//   need per-tap mirroring and are computed one pixel at a time by a plain routine; everything
//   between runs through loops over whole tiles of kTile outputs, so that the compiler sees a
//   fixed trip count, vectorises without a scalar epilogue, and does so at -O2 too (GCC 12's
//   cheap cost model there refuses loops that need one). A row whose interior is not a whole
//   number of tiles ends with one tile shifted back to overlap the previous one; the overlap is
//   written twice with the same values.
//
//   The build allocates nothing: tile buffers live on the stack.
#include "pyramid.h"

#include <cstdlib>
#include <cstring>

const std::int32_t kernelWeights[3] = {400, 250, 50};

PyramidRecord PyramidBuffers = {};

std::int32_t KernelWeight(int m, int n)
{
    return kernelWeights[m < 0 ? -m : m] * kernelWeights[n < 0 ? -n : n];
}

namespace
{

// Outputs per tile of the vectorised interior loops: a multiple of every SSE/AVX lane count, and
// small enough that a tile's rows stay in L1 next to the source rows.
constexpr std::int32_t kTile = 64;

// Pixels per block of the conversions and of Difference (same reasoning, no neighbours needed).
constexpr std::int32_t kBlock = 64;

// a[m + 2]: the 1-D kernel over the offsets -2..2, in units of 50 thousandths.
constexpr std::int32_t kTaps[5] = {1, 5, 8, 5, 1};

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

// One pixel: each double operation rounded on its own, in this grouping, then truncated.
// -ffp-contract=off keeps the compiler from fusing a multiply into an add.
inline unsigned char GreyOf(double r, double g, double b)
{
    return static_cast<unsigned char>(static_cast<std::int32_t>((r * 0.2 + g * 0.7) + b * 0.1));
}

// rgb: 3 * kBlock bytes read, grey: kBlock bytes written. The bytes are widened to doubles in a
// contiguous first loop because SSE2 cannot shuffle bytes three ways but can pick doubles out of
// a group of three.
void RgbToGreyBlock(const unsigned char *__restrict rgb, unsigned char *__restrict grey)
{
    double channel[3 * kBlock];
    for (std::int32_t j = 0; j < 3 * kBlock; ++j)
        channel[j] = static_cast<double>(static_cast<std::int32_t>(rgb[j]));
    for (std::int32_t i = 0; i < kBlock; ++i)
        grey[i] = GreyOf(channel[3 * i], channel[3 * i + 1], channel[3 * i + 2]);
}

// grey: kBlock bytes read, rgb: 3 * kBlock bytes written. Plain SSE2 has no three-way byte
// interleave, so this stays a scalar loop that the compiler partly merges into vector stores.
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

// kTile output pixels x0 .. x0 + kTile - 1, all of whose taps lie inside the row.
// rows: the five source rows, out: the output row.
void ReduceTile(const unsigned char *const rows[5], unsigned char *__restrict out, std::int32_t x0)
{
    // even[k], odd[k]: the row pass at source columns 2(x0 - 1 + k) and 2(x0 - 1 + k) + 1.
    std::uint16_t even[kTile + 2], odd[kTile + 1];
    const std::ptrdiff_t c0 = 2 * (x0 - 1);
    const unsigned char *__restrict r0 = rows[0] + c0;
    const unsigned char *__restrict r1 = rows[1] + c0;
    const unsigned char *__restrict r2 = rows[2] + c0;
    const unsigned char *__restrict r3 = rows[3] + c0;
    const unsigned char *__restrict r4 = rows[4] + c0;
    for (std::int32_t k = 0; k < kTile; ++k)
    {
        even[k] = static_cast<std::uint16_t>(r0[2 * k] + r4[2 * k] + 5 * (r1[2 * k] + r3[2 * k]) + 8 * r2[2 * k]);
        odd[k] = static_cast<std::uint16_t>(r0[2 * k + 1] + r4[2 * k + 1] + 5 * (r1[2 * k + 1] + r3[2 * k + 1]) +
                                            8 * r2[2 * k + 1]);
    }
    for (std::int32_t k = kTile; k < kTile + 2; ++k)
        even[k] = static_cast<std::uint16_t>(r0[2 * k] + r4[2 * k] + 5 * (r1[2 * k] + r3[2 * k]) + 8 * r2[2 * k]);
    odd[kTile] = static_cast<std::uint16_t>(r0[2 * kTile + 1] + r4[2 * kTile + 1] +
                                            5 * (r1[2 * kTile + 1] + r3[2 * kTile + 1]) + 8 * r2[2 * kTile + 1]);

    // Column pass for output x = x0 + k, over columns 2x-2 .. 2x+2:
    //
    //     even[k]  odd[k]  even[k+1]  odd[k+1]  even[k+2]
    //        1       5         8          5         1
    //
    // T reaches 400 * 255 = 102000, past 16 bits, so it is never formed: the outer four taps
    // give A <= 12 * 5100 = 61200, and as 8 * even[k+1] is a multiple of 8,
    // floor(T / 16) = (floor(A / 8) + even[k+1]) >> 1 exactly; then T / 400 = floor(T / 16) / 25.
    unsigned char *__restrict o = out + x0;
    for (std::int32_t k = 0; k < kTile; ++k)
    {
        const std::uint16_t a = static_cast<std::uint16_t>(even[k] + even[k + 2] + 5 * (odd[k] + odd[k + 1]));
        const std::uint16_t t16 = static_cast<std::uint16_t>(((a >> 3) + even[k + 1]) >> 1);
        o[k] = static_cast<unsigned char>(t16 / 25);
    }
}

// One output row. rows: the five source rows (mirrored), out: outWidth bytes, width: source width.
void ReduceRow(const unsigned char *const rows[5], unsigned char *out, std::int32_t width, std::int32_t outWidth)
{
    // Output x reads columns up to 2x + 2, so x = 1 .. interiorEnd - 1 need no mirroring.
    const std::int32_t interiorEnd = (width - 1) / 2;
    const std::int32_t interior = interiorEnd - 1;
    if (interior < kTile)
    {
        for (std::int32_t x = 0; x < outWidth; ++x)
            out[x] = ReducePixel(rows, x, width);
        return;
    }
    out[0] = ReducePixel(rows, 0, width);
    for (std::int32_t x0 = 1; x0 < interiorEnd; x0 += kTile)
        ReduceTile(rows, out, x0 + kTile <= interiorEnd ? x0 : interiorEnd - kTile);
    for (std::int32_t x = interiorEnd; x < outWidth; ++x)
        out[x] = ReducePixel(rows, x, width);
}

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
// and rows alike, so each output is a 3 x 3, 3 x 2, 2 x 3 or 2 x 2 block of the source whose
// weights in a[m] * a[n] units total 100 either way: the result is floor(T / 100). The row pass
// sums the source rows of one output row into a 16-bit vector, the column pass applies the
// pattern above and writes the even and odd output columns interleaved.

// Source rows and their weights for one output row: three rows weighted 1, 8, 1 for an even y,
// two rows weighted 5, 5 for an odd y.
struct ExpandRowSource
{
    const unsigned char *row[3];
    std::int32_t weight[3];
    int count;
};

ExpandRowSource ExpandSourceRows(const unsigned char *src, std::int32_t srcWidth, std::int32_t srcHeight,
                                 std::int32_t y)
{
    ExpandRowSource s{};
    const std::int32_t j = y >> 1;
    const auto row = [&](std::int32_t r) {
        return src + static_cast<std::ptrdiff_t>(MirrorIndex(r, srcHeight)) * srcWidth;
    };
    if ((y & 1) == 0)
        s = {{row(j - 1), row(j), row(j + 1)}, {1, 8, 1}, 3};
    else
        s = {{row(j), row(j + 1), nullptr}, {5, 5, 0}, 2};
    return s;
}

// One output pixel with the border rule on every column tap.
unsigned char ExpandPixel(const ExpandRowSource &s, std::int32_t x, std::int32_t srcWidth)
{
    std::int32_t sum = 0;
    for (int m = -2; m <= 2; ++m)
    {
        if (((x - m) & 1) != 0)
            continue;
        const std::int32_t c = MirrorIndex((x - m) / 2, srcWidth);
        std::int32_t column = 0;
        for (int r = 0; r < s.count; ++r)
            column += s.weight[r] * s.row[r][c];
        sum += kTaps[m + 2] * column;
    }
    return static_cast<unsigned char>(sum / 100);
}

// Output pairs i = i0 .. i0 + kTile - 1 (columns 2i and 2i + 1) of an even output row, all of
// whose taps lie inside the source row. a, b, c: source rows j-1, j, j+1.
void ExpandTileEven(const unsigned char *a, const unsigned char *b, const unsigned char *c,
                    unsigned char *__restrict out, std::int32_t i0)
{
    // v[k] = a + 8b + c at source column i0 - 1 + k: at most 10 * 255 = 2550.
    std::uint16_t v[kTile + 2];
    const unsigned char *__restrict pa = a + i0 - 1;
    const unsigned char *__restrict pb = b + i0 - 1;
    const unsigned char *__restrict pc = c + i0 - 1;
    for (std::int32_t k = 0; k < kTile; ++k)
        v[k] = static_cast<std::uint16_t>(pa[k] + 8 * pb[k] + pc[k]);
    for (std::int32_t k = kTile; k < kTile + 2; ++k)
        v[k] = static_cast<std::uint16_t>(pa[k] + 8 * pb[k] + pc[k]);

    // Even column: v[k] + 8 v[k+1] + v[k+2] <= 25500, / 100.
    // Odd column: 5 (v[k+1] + v[k+2]) / 100 = (v[k+1] + v[k+2]) / 20, the sum <= 5100.
    unsigned char *__restrict o = out + 2 * i0;
    for (std::int32_t k = 0; k < kTile; ++k)
    {
        const std::uint16_t evenSum = static_cast<std::uint16_t>(v[k] + 8 * v[k + 1] + v[k + 2]);
        const std::uint16_t oddSum = static_cast<std::uint16_t>(v[k + 1] + v[k + 2]);
        o[2 * k] = static_cast<unsigned char>(evenSum / 100);
        o[2 * k + 1] = static_cast<unsigned char>(oddSum / 20);
    }
}

// The same for an odd output row, whose rows b, c (j and j+1) weigh 5 each.
void ExpandTileOdd(const unsigned char *b, const unsigned char *c, unsigned char *__restrict out, std::int32_t i0)
{
    // v[k] = b + c at source column i0 - 1 + k, the common factor 5 taken out: at most 510.
    std::uint16_t v[kTile + 2];
    const unsigned char *__restrict pb = b + i0 - 1;
    const unsigned char *__restrict pc = c + i0 - 1;
    for (std::int32_t k = 0; k < kTile; ++k)
        v[k] = static_cast<std::uint16_t>(pb[k] + pc[k]);
    for (std::int32_t k = kTile; k < kTile + 2; ++k)
        v[k] = static_cast<std::uint16_t>(pb[k] + pc[k]);

    // Even column: 5 (v[k] + 8 v[k+1] + v[k+2]) / 100 = (...) / 20, the sum <= 5100.
    // Odd column: 25 (v[k+1] + v[k+2]) / 100 = (...) / 4, the sum <= 1020.
    unsigned char *__restrict o = out + 2 * i0;
    for (std::int32_t k = 0; k < kTile; ++k)
    {
        const std::uint16_t evenSum = static_cast<std::uint16_t>(v[k] + 8 * v[k + 1] + v[k + 2]);
        const std::uint16_t oddSum = static_cast<std::uint16_t>(v[k + 1] + v[k + 2]);
        o[2 * k] = static_cast<unsigned char>(evenSum / 20);
        o[2 * k + 1] = static_cast<unsigned char>(oddSum >> 2);
    }
}

// Output rows yBegin .. yEnd - 1 of an expansion of src (srcWidth x srcHeight) into dst, whose
// rows are dstWidth bytes.
void ExpandRows(const unsigned char *src, unsigned char *dst, std::int32_t srcWidth, std::int32_t srcHeight,
                std::int32_t dstWidth, std::int32_t yBegin, std::int32_t yEnd)
{
    // Pair i (columns 2i, 2i+1) reads source columns i-1 .. i+1, so pairs 1 .. pairEnd - 1 need
    // no mirroring and stay inside the output row.
    const std::int32_t pairEnd = srcWidth - 1 < dstWidth / 2 ? srcWidth - 1 : dstWidth / 2;
    const std::int32_t interior = pairEnd - 1;
    for (std::int32_t y = yBegin; y < yEnd; ++y)
    {
        const ExpandRowSource s = ExpandSourceRows(src, srcWidth, srcHeight, y);
        unsigned char *out = dst + static_cast<std::ptrdiff_t>(y) * dstWidth;
        if (interior < kTile)
        {
            for (std::int32_t x = 0; x < dstWidth; ++x)
                out[x] = ExpandPixel(s, x, srcWidth);
            continue;
        }
        out[0] = ExpandPixel(s, 0, srcWidth);
        out[1] = ExpandPixel(s, 1, srcWidth);
        for (std::int32_t i0 = 1; i0 < pairEnd; i0 += kTile)
        {
            const std::int32_t start = i0 + kTile <= pairEnd ? i0 : pairEnd - kTile;
            if (s.count == 3)
                ExpandTileEven(s.row[0], s.row[1], s.row[2], out, start);
            else
                ExpandTileOdd(s.row[0], s.row[1], out, start);
        }
        for (std::int32_t x = 2 * pairEnd; x < dstWidth; ++x)
            out[x] = ExpandPixel(s, x, srcWidth);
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

// Each public per-pixel function runs whole blocks of kBlock pixels, whose fixed trip count the
// compiler vectorises without a scalar epilogue, and then the few pixels left one by one.

void RgbToGrey(const unsigned char *rgb, unsigned char *grey, std::int32_t width, std::int32_t height)
{
    const std::int32_t count = width * height;
    std::int32_t i = 0;
    for (; i + kBlock <= count; i += kBlock)
        RgbToGreyBlock(rgb + 3 * i, grey + i);
    for (; i < count; ++i)
        grey[i] = GreyOf(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

void GreyToRgb(const unsigned char *grey, unsigned char *rgb, std::int32_t width, std::int32_t height)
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
    ExpandRows(src, dst, srcWidth, srcHeight, dstWidth, 0, dstHeight);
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
    if (width < 1 || height < 1 || width > PYRAMID_MAX_SIDE || height > PYRAMID_MAX_SIDE)
        return;
    PyramidBuffers.width = width;
    PyramidBuffers.height = height;
    bool ok = (PyramidBuffers.scratch = static_cast<unsigned char *>(std::malloc(Bytes(width, height)))) != nullptr;
    for (int k = 0; ok && (width >> k) > 0 && (height >> k) > 0; ++k)
    {
        const std::size_t bytes = Bytes(width >> k, height >> k);
        ok = (PyramidBuffers.gauss[k] = static_cast<unsigned char *>(std::malloc(bytes))) != nullptr &&
             (PyramidBuffers.laplace[k] = static_cast<unsigned char *>(std::malloc(bytes))) != nullptr;
    }
    if (!ok)
        FreePyramids();
}

void BuildPyramids(const unsigned char *grey, unsigned char *gaussLevels[MAX_LEVELS],
                   unsigned char *laplaceLevels[MAX_LEVELS])
{
    PyramidRecord &p = PyramidBuffers;
    std::memcpy(p.gauss[0], grey, Bytes(p.width, p.height));
    int k = 0;
    for (std::int32_t s = p.width; s > 0; s >>= 1, ++k)
    {
        if (s >= 2)
        {
            Reduce(p.gauss[k], p.gauss[k + 1], s, s);
            Expand(p.gauss[k + 1], p.scratch, s >> 1, s >> 1, s, s);
            Difference(p.gauss[k], p.scratch, p.laplace[k], s, s);
        }
        else
        {
            p.laplace[k][0] = 128;
        }
        gaussLevels[k] = p.gauss[k];
        laplaceLevels[k] = p.laplace[k];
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
