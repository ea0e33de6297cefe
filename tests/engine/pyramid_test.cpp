// Worked examples of the engine: each table holds cases small enough to check by hand.
#include "pyramid.h"
#include "pyramid_reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

// One AllocPyramids / BuildPyramids / FreePyramids cycle around a test body.
class BuiltPyramids
{
public:
    // The engine keeps its buffers in the one global record PyramidBuffers, so only one object of
    // this class may be alive at a time. If the allocation is refused the build is skipped and
    // every level pointer stays null, so a test must check PyramidBuffers.scratch before it asks
    // for a level.
    BuiltPyramids(const Bytes &grey, std::int32_t side)
    {
        AllocPyramids(side, side);
        if (PyramidBuffers.scratch != nullptr)
            BuildPyramids(grey.data(), gauss, laplace);
    }
    // Runs after a refused allocation too, and also when a fatal assertion leaves the test body
    // early, so the next test starts with an empty record.
    ~BuiltPyramids() { FreePyramids(); }
    // A copy would hold the same level pointers and its destructor would release the shared record
    // while the other object still used it.
    BuiltPyramids(const BuiltPyramids &) = delete;
    BuiltPyramids &operator=(const BuiltPyramids &) = delete;

    // The caller passes the side of level k itself, the picture's side shifted right by k, not the
    // side of level 0.
    Bytes Gauss(int k, std::int32_t side) const { return Level(gauss[k], side); }
    Bytes Laplace(int k, std::int32_t side) const { return Level(laplace[k], side); }

    // These pointers are borrowed from PyramidBuffers and dangle once the destructor has run;
    // entries beyond the last level stay null.
    unsigned char *gauss[MAX_LEVELS] = {};
    unsigned char *laplace[MAX_LEVELS] = {};

private:
    static Bytes Level(const unsigned char *level, std::int32_t side)
    {
        // Copies the bytes, so that a comparison failure can print them and the result does not
        // depend on the record.
        return Bytes(level, level + side * side);
    }
};

Bytes Filled(std::int32_t count, unsigned char value)
{
    // Parentheses choose the constructor that repeats a value; braces would ask for a list of two
    // elements.
    return Bytes(static_cast<std::size_t>(count), value);
}

// An all-zero side x side level with 255 at (column, row).
Bytes Impulse(std::int32_t side, std::int32_t column, std::int32_t row)
{
    Bytes level = Filled(side * side, 0);
    // Row-major index: side 3 with (1, 1) gives 1 * 3 + 1 = 4, the centre of the nine bytes.
    level[static_cast<std::size_t>(row * side + column)] = 255;
    return level;
}

// ----------------------------------------------------------------------------------------------
// Conversions

struct ColourCase
{
    unsigned char r, g, b, grey;
};

TEST(RgbToGrey, KnownGreyWrong)
{
    // The result is truncated, not rounded: 255 green gives 178.5 and so 178. For 128, 128, 128
    // the exact sum is 128, but the double sum falls just short of it and truncates to 127; 1, 1,
    // 1 becomes 0 the same way.
    const ColourCase cases[] = {
        {0, 0, 0, 0},     {255, 255, 255, 255}, {100, 100, 100, 100}, {128, 128, 128, 127},
        {1, 1, 1, 0},     {2, 2, 2, 1},         {4, 4, 4, 3},         {255, 0, 0, 51},
        {0, 255, 0, 178}, {0, 0, 255, 25},      {10, 20, 30, 19},     {200, 100, 50, 115},
    };
    for (const ColourCase &c : cases)
    {
        const unsigned char rgb[3] = {c.r, c.g, c.b};
        unsigned char grey = 0;
        RgbToGrey(rgb, &grey, 1, 1);
        EXPECT_EQ(grey, c.grey) << "colour " << int{c.r} << ", " << int{c.g} << ", " << int{c.b};
    }
}

// The weights 0.2, 0.7 and 0.1 add up to 1, so exact arithmetic would return each neutral grey
// unchanged. Double rounding leaves some sums just below the whole number, and truncation then
// loses one. Both the number of such greys and the first ten of them are pinned, so a change in
// the order or precision of the operations shows.
TEST(RgbToGrey, NeutralGreysNotSixtyFourOneLower)
{
    Bytes grey(256), rgb(3 * 256), back(256);
    for (int v = 0; v < 256; ++v)
        grey[static_cast<std::size_t>(v)] = static_cast<unsigned char>(v);
    // 16 x 16 pixels hold each of the 256 grey values exactly once.
    GreyToRgb(grey.data(), rgb.data(), 16, 16);
    RgbToGrey(rgb.data(), back.data(), 16, 16);

    std::vector<int> lower;
    for (int v = 0; v < 256; ++v)
    {
        const int got = back[static_cast<std::size_t>(v)];
        if (got != v)
        {
            EXPECT_EQ(got, v - 1) << "grey " << v;
            lower.push_back(v);
        }
    }
    // Fatal on purpose: the slice below takes ten elements, which must exist.
    ASSERT_EQ(lower.size(), 64u);
    const std::vector<int> firstTen(lower.begin(), lower.begin() + 10);
    EXPECT_EQ(firstTen, (std::vector<int>{1, 2, 4, 8, 11, 16, 19, 22, 27, 32}));
}

TEST(GreyToRgb, ChannelDiffersFromGrey)
{
    const unsigned char grey = 37;
    unsigned char rgb[3] = {};
    GreyToRgb(&grey, rgb, 1, 1);
    EXPECT_EQ(rgb[0], 37);
    EXPECT_EQ(rgb[1], 37);
    EXPECT_EQ(rgb[2], 37);
}

// Lengths around the engine's internal block sizes, so that whole blocks, tails and both
// together are all exercised.
TEST(GreyToRgb, PixelLandsInWrongTripleAtSomeLength)
{
    for (std::int32_t count = 1; count <= 200; ++count)
    {
        // The extra last byte, 7, is a guard that must survive the call. Since 13 is odd, the
        // values i * 13 + 5 modulo 256 do not repeat within 200 pixels, so a pixel copied from the
        // wrong place is noticed.
        Bytes grey(static_cast<std::size_t>(count)), rgb(static_cast<std::size_t>(3 * count) + 1, 7);
        for (std::int32_t i = 0; i < count; ++i)
            grey[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 13 + 5);
        GreyToRgb(grey.data(), rgb.data(), count, 1);
        // Byte i belongs to pixel i / 3: bytes 3, 4 and 5 must all equal grey[1].
        for (std::int32_t i = 0; i < 3 * count; ++i)
            ASSERT_EQ(rgb[static_cast<std::size_t>(i)], grey[static_cast<std::size_t>(i / 3)])
                << "count " << count << " byte " << i;
        ASSERT_EQ(rgb.back(), 7) << "wrote past the end, count " << count;
    }
}

TEST(RgbToGrey, PixelDiffersFromReferenceAtSomeLength)
{
    for (std::int32_t count = 1; count <= 200; ++count)
    {
        // One guard byte follows the grey pixels here, as the output is the shorter buffer in this
        // direction.
        Bytes rgb(static_cast<std::size_t>(3 * count)), grey(static_cast<std::size_t>(count) + 1, 7);
        // Adding count shifts the whole pattern, so each length also meets different colours.
        for (std::int32_t i = 0; i < 3 * count; ++i)
            rgb[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 101 + count);
        RgbToGrey(rgb.data(), grey.data(), count, 1);
        for (std::int32_t i = 0; i < count; ++i)
        {
            const std::size_t p = static_cast<std::size_t>(3 * i);
            ASSERT_EQ(grey[static_cast<std::size_t>(i)], reference::Grey(rgb[p], rgb[p + 1], rgb[p + 2]))
                << "count " << count << " pixel " << i;
        }
        ASSERT_EQ(grey.back(), 7) << "wrote past the end, count " << count;
    }
}

struct EmptySize
{
    std::int32_t width, height;
};

TEST(PixelFunctions, EmptyOrNegativeSizeWritesBytes)
{
    // A zero on either axis and a negative on either axis must all mean no pixels.
    const EmptySize sizes[] = {{0, 0}, {0, 5}, {5, 0}, {-1, 3}, {3, -1}};
    for (const EmptySize &s : sizes)
    {
        // No function could write a 9 from this source: the grey conversions would give 200 or 199
        // and the difference of equal bytes 128. Any write inside the 64 bytes therefore shows.
        const Bytes source(64, 200);
        Bytes out(64, 9);
        RgbToGrey(source.data(), out.data(), s.width, s.height);
        GreyToRgb(source.data(), out.data(), s.width, s.height);
        Difference(source.data(), source.data(), out.data(), s.width, s.height);
        EXPECT_EQ(out, Filled(64, 9)) << s.width << " x " << s.height;
    }
}

// ----------------------------------------------------------------------------------------------
// Kernel and border rule

TEST(KernelWeight, TableNotOuterProductOfKernel)
{
    EXPECT_EQ(kernelWeights[0], 400);
    EXPECT_EQ(kernelWeights[1], 250);
    EXPECT_EQ(kernelWeights[2], 50);
    const std::int32_t expected[3][3] = {
        {160000, 100000, 20000}, {100000, 62500, 12500}, {20000, 12500, 2500}};
    std::int32_t total = 0;
    for (int m = -2; m <= 2; ++m)
        for (int n = -2; n <= 2; ++n)
        {
            // The weight depends only on the absolute offsets, so the 3 x 3 table covers all 25
            // taps; offsets -1 and 2 give 250 * 50 = 12500.
            EXPECT_EQ(KernelWeight(m, n), expected[m < 0 ? -m : m][n < 0 ? -n : n]) << m << ", " << n;
            total += KernelWeight(m, n);
        }
    // Along one axis the weights add up to 400 + 2 * 250 + 2 * 50 = 1000, so in two dimensions to
    // 1000 * 1000. This is the divisor in the reference filters, and it is what keeps a constant
    // level constant.
    EXPECT_EQ(total, 1000000);
}

struct BorderCase
{
    std::int32_t length;
    std::int32_t first;
    // reads[i] is the position expected for coordinate first + i.
    std::vector<std::int32_t> reads;
};

// The reference is the yardstick for every exactness test, so its border rule is pinned here.
TEST(ReferenceBorderRule, EdgeSampleRepeatedAtNearEndOrSkippedAtFarEnd)
{
    // For length 2, coordinate -2 mirrors to 2, which is past the end and becomes 2 * 2 - 1 - 2 =
    // 1. For length 6, coordinates 6 and 7 read 5 and 4: the last sample is repeated, the first is
    // not.
    const BorderCase cases[] = {
        {2, -2, {1, 1, 0, 1, 1, 0}},
        {3, -2, {2, 1, 0, 1, 2, 2, 1}},
        {1, -1, {0, 0, 0}},
        {6, -2, {2, 1, 0, 1, 2, 3, 4, 5, 5, 4}},
    };
    for (const BorderCase &c : cases)
        for (std::size_t i = 0; i < c.reads.size(); ++i)
        {
            const std::int32_t coordinate = c.first + static_cast<std::int32_t>(i);
            EXPECT_EQ(reference::Mirror(coordinate, c.length), c.reads[i])
                << "length " << c.length << " coordinate " << coordinate;
        }
    // One mirroring at each end is not enough here: 2 * 1 - 1 - 2 = -1. Sample in the reference
    // catches this case and reads position 0.
    EXPECT_EQ(reference::Mirror(2, 1), -1);
}

// ----------------------------------------------------------------------------------------------
// Reduce and Expand

TEST(Reduce, ConstantLevelChanges)
{
    const unsigned char values[] = {0, 1, 77, 128, 254, 255};
    // Starts at 2, the smallest side with any output, and the odd step alternates even and odd
    // sides.
    for (std::int32_t side = 2; side <= 300; side += 7)
        for (unsigned char v : values)
        {
            const Bytes src = Filled(side * side, v);
            // The filler 3 is not among the tested values, so an output byte that is never written
            // fails the comparison.
            Bytes dst(static_cast<std::size_t>((side >> 1) * (side >> 1)), 3);
            Reduce(src.data(), dst.data(), side, side);
            ASSERT_EQ(dst, Filled((side >> 1) * (side >> 1), v)) << "side " << side << " value " << int{v};
        }
}

struct FilterCase
{
    const char *name;
    Bytes source;
    std::int32_t sourceSide;
    // Needed by Expand, where a source of side n may grow to 2n or 2n + 1; Reduce works out its
    // own output side by halving.
    std::int32_t destinationSide;
    Bytes expected;
};

TEST(Reduce, ImpulseWeightsBreakBorderRule)
{
    // In a 2 x 2 level the taps -2..2 around sample 0 read 1, 1, 0, 1, 1, so sample 0 weighs 400
    // and sample 1 weighs 50 + 250 + 250 + 50 = 600. The far corner then gives 255 * 0.6 * 0.6 =
    // 91.8, truncated to 91. In a 3 x 3 level sample 2 is reached only by the two taps of 50,
    // giving 255 * 0.1 * 0.1 = 2.55 and so 2.
    const FilterCase cases[] = {
        {"2x2 at (0,0): near sample weighs 400 per axis", Impulse(2, 0, 0), 2, 1, {40}},
        {"2x2 at (1,0): far sample weighs 600 across", Impulse(2, 1, 0), 2, 1, {61}},
        {"2x2 at (0,1): far sample weighs 600 down", Impulse(2, 0, 1), 2, 1, {61}},
        {"2x2 at (1,1): far in both", Impulse(2, 1, 1), 2, 1, {91}},
        {"3x3 centre", Impulse(3, 1, 1), 3, 1, {63}},
        {"3x3 corner (0,0)", Impulse(3, 0, 0), 3, 1, {40}},
        {"3x3 corner (2,2), reached by outer taps only", Impulse(3, 2, 2), 3, 1, {2}},
    };
    for (const FilterCase &c : cases)
    {
        Bytes dst(c.expected.size(), 3);
        Reduce(c.source.data(), dst.data(), c.sourceSide, c.sourceSide);
        EXPECT_EQ(dst, c.expected) << c.name;
    }
}

// 1 >> 1 is 0, so the output has no pixels and the byte must keep its 9.
TEST(Reduce, OneByOneLevelWritesBytes)
{
    const unsigned char src = 200;
    unsigned char dst = 9;
    Reduce(&src, &dst, 1, 1);
    EXPECT_EQ(dst, 9);
}

Bytes Rows(std::int32_t rows, const Bytes &row)
{
    Bytes level(static_cast<std::size_t>(rows) * row.size());
    // The index modulo the row length repeats the row; an empty row gives an empty level, and the
    // division is never reached.
    for (std::size_t i = 0; i < level.size(); ++i)
        level[i] = row[i % row.size()];
    return level;
}

TEST(Expand, WorkedExampleRoundsOrMirrorsWrong)
{
    // Along one axis an output sample meets either the taps 50, 400, 50 or the taps 250, 250, each
    // adding up to 500. For columns 0, 255, output 0 reads positions 1, 0, 1 and gives 255 * 100 /
    // 500 = 51; output 2 gives 255 * 450 / 500 = 229.5, cut to 229. At width 5, output 4 reads 0,
    // 1, 1 with the weights 50, 400, 50 and gives 229 again.
    const FilterCase cases[] = {
        {"columns 0, 255 to 4x4: 127.5 and 229.5 truncate", Rows(2, {0, 255}), 2, 4,
         Rows(4, {51, 127, 229, 255})},
        {"columns 0, 255 to 5x5: far end mirrors", Rows(2, {0, 255}), 2, 5,
         Rows(5, {51, 127, 229, 255, 229})},
        {"impulse at (0,0) to 4x4",
         Impulse(2, 0, 0),
         2,
         4,
         {163, 102, 20, 0, 102, 63, 12, 0, 20, 12, 2, 0, 0, 0, 0, 0}},
        {"level 1 of the N = 4 bright-corner build to 4x4",
         {2, 17, 17, 124},
         2,
         4,
         {11, 21, 35, 38, 21, 40, 64, 70, 35, 64, 103, 113, 38, 70, 113, 124}},
        {"1x1 to 2x2", {93}, 1, 2, Filled(4, 93)},
        {"1x1 to 3x3 reads the single pixel", {93}, 1, 3, Filled(9, 93)},
    };
    for (const FilterCase &c : cases)
    {
        Bytes dst(c.expected.size(), 3);
        Expand(c.source.data(), dst.data(), c.sourceSide, c.sourceSide, c.destinationSide, c.destinationSide);
        EXPECT_EQ(dst, c.expected) << c.name;
    }
}

TEST(Expand, ConstantLevelChanges)
{
    const unsigned char values[] = {0, 1, 77, 128, 254, 255};
    for (std::int32_t side = 1; side <= 150; side += 3)
        for (std::int32_t extra = 0; extra <= 1; ++extra)
            for (unsigned char v : values)
            {
                // Both sides that halve to this one are tried, since a level of side 5 as well as
                // one of side 4 has a coarser level of side 2.
                const std::int32_t out = 2 * side + extra;
                const Bytes src = Filled(side * side, v);
                Bytes dst(static_cast<std::size_t>(out * out), 3);
                Expand(src.data(), dst.data(), side, side, out, out);
                ASSERT_EQ(dst, Filled(out * out, v))
                    << "side " << side << " to " << out << " value " << int{v};
            }
}

// ----------------------------------------------------------------------------------------------
// Difference

struct DifferenceCase
{
    unsigned char gauss, expanded, laplace;
};

TEST(Difference, ClampsInsteadOfWrapping)
{
    // The byte is gauss - expanded + 128 modulo 256. 200 - 0 + 128 = 328 wraps to 72 where
    // clamping would give 255, and 0 - 200 + 128 = -72 wraps to 184 where clamping would give 0.
    // The pairs 255, 128 and 0, 128 sit exactly on the limits and do not wrap.
    const DifferenceCase cases[] = {
        {0, 0, 128},  {0, 1, 127},   {255, 128, 255}, {0, 128, 0},   {128, 0, 0},
        {200, 0, 72}, {0, 200, 184}, {255, 0, 127},   {0, 255, 129},
    };
    for (const DifferenceCase &c : cases)
    {
        unsigned char laplace = 3;
        Difference(&c.gauss, &c.expanded, &laplace, 1, 1);
        EXPECT_EQ(laplace, c.laplace) << int{c.gauss} << " - " << int{c.expanded};
    }
}

TEST(Difference, ByteDiffersFromModularDifferenceAtSomeLength)
{
    for (std::int32_t count = 1; count <= 200; ++count)
    {
        Bytes g(static_cast<std::size_t>(count)), e(static_cast<std::size_t>(count));
        Bytes l(static_cast<std::size_t>(count) + 1, 7);
        for (std::int32_t i = 0; i < count; ++i)
        {
            g[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 37 + count);
            // The different multipliers change the difference by 54 modulo 256 from byte to byte,
            // so a result that lands one place off is caught.
            e[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 91 + 3 * count);
        }
        Difference(g.data(), e.data(), l.data(), count, 1);
        for (std::int32_t i = 0; i < count; ++i)
        {
            const std::size_t p = static_cast<std::size_t>(i);
            ASSERT_EQ(l[p], reference::LaplacianByte(g[p], e[p])) << "count " << count << " byte " << i;
        }
        ASSERT_EQ(l.back(), 7) << "wrote past the end, count " << count;
    }
}

// ----------------------------------------------------------------------------------------------
// Builds

struct BuildCase
{
    const char *name;
    std::int32_t side;
    Bytes grey;
    // Indexed by level, finest first; the number of entries is also the number of levels that the
    // test checks.
    std::vector<Bytes> gauss;
    std::vector<Bytes> laplace;
};

std::vector<BuildCase> WorkedBuilds()
{
    Bytes ramp(16);
    // i equals column + 4 * row, and the largest value, 150, fits in a byte.
    for (std::size_t i = 0; i < 16; ++i)
        ramp[i] = static_cast<unsigned char>(10 * i);
    // In N = 2 the coarser pixel is 255 * 0.36 = 91.8, cut to 91, and expands to four bytes of 91.
    // The Laplacian is then 0 - 91 + 128 = 37 for the black pixels, and 255 - 91 + 128 = 292,
    // which wraps to 36, for the white one. The 1 x 1 level has nothing coarser to subtract, so
    // its Laplacian is fixed at 128.
    return {
        {"N = 1: one level, Laplacian 128", 1, {42}, {{42}}, {{128}}},
        {"N = 2", 2, {0, 0, 0, 255}, {{0, 0, 0, 255}, {91}}, {{37, 37, 37, 36}, {128}}},
        {"N = 3: the 1x1 to 3x3 expansion reads the single pixel",
         3,
         {0, 0, 0, 0, 255, 0, 0, 0, 0},
         {{0, 0, 0, 0, 255, 0, 0, 0, 0}, {63}},
         {{65, 65, 65, 65, 64, 65, 65, 65, 65}, {128}}},
        {"N = 4, bright corner: differences above 127 wrap to 24, 14, 14, 3",
         4,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255},
         {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255}, {2, 17, 17, 124}, {53}},
         {{117, 107, 93, 90, 107, 88, 64, 58, 93, 64, 24, 14, 90, 58, 14, 3}, {77, 92, 92, 199}, {128}}},
        {"N = 4, ramp 10 * (column + 4 * row)",
         4,
         ramp,
         {ramp, {35, 47, 85, 97}, {72}},
         {{81, 87, 93, 101, 106, 112, 118, 126, 126, 132, 138, 146, 161, 167, 173, 181},
          {91, 103, 141, 153},
          {128}}},
    };
}

TEST(BuildPyramids, WorkedExampleLevelWrong)
{
    for (const BuildCase &c : WorkedBuilds())
    {
        // Destroyed at the end of each pass, so the record is free again before the next case
        // allocates.
        const BuiltPyramids built(c.grey, c.side);
        ASSERT_NE(PyramidBuffers.scratch, nullptr) << c.name;
        for (std::size_t k = 0; k < c.gauss.size(); ++k)
        {
            const std::int32_t side = c.side >> k;
            EXPECT_EQ(built.Gauss(static_cast<int>(k), side), c.gauss[k])
                << c.name << ", Gaussian level " << k;
            EXPECT_EQ(built.Laplace(static_cast<int>(k), side), c.laplace[k])
                << c.name << ", Laplacian level " << k;
        }
    }
}

TEST(BuildPyramids, UniformPictureGivesOtherValueOrLaplacian)
{
    const std::int32_t sides[] = {1, 2, 3, 5, 64, 100, 129, 257};
    for (std::int32_t side : sides)
        for (const unsigned char v : Bytes{0, 77, 255})
        {
            // The temporary picture is gone after this statement. Reading level 0 below still
            // works because gauss[0] points to the record's own buffer, not to the caller's grey.
            const BuiltPyramids built(Filled(side * side, v), side);
            for (int k = 0; (side >> k) > 0; ++k)
            {
                const std::int32_t s = side >> k;
                ASSERT_EQ(built.Gauss(k, s), Filled(s * s, v)) << "side " << side << " level " << k;
                // Reducing and expanding a constant level gives it back exactly, so each
                // difference is zero and is stored as 128.
                ASSERT_EQ(built.Laplace(k, s), Filled(s * s, 128)) << "side " << side << " level " << k;
            }
        }
}

struct LevelCountCase
{
    std::int32_t side;
    int levels;
};

TEST(BuildPyramids, EntryMissingOrWrittenBeyondLastLevel)
{
    // A side has one level for each halving until it reaches 0: 100, 50, 25, 12, 6, 3, 1 makes 7.
    // 512 and 1023 are the two ends of the range with 10 levels, and 1024 begins the next.
    const LevelCountCase cases[] = {{1, 1},    {2, 2},    {3, 2},     {4, 3},    {100, 7},
                                    {512, 10}, {600, 10}, {1023, 10}, {1024, 11}};
    // Its address differs from null and from any engine buffer, so an entry left alone can be told
    // from one overwritten with null.
    unsigned char sentinel = 0;
    for (const LevelCountCase &c : cases)
    {
        unsigned char *gauss[MAX_LEVELS], *laplace[MAX_LEVELS];
        for (int k = 0; k < MAX_LEVELS; ++k)
            gauss[k] = laplace[k] = &sentinel;
        AllocPyramids(c.side, c.side);
        ASSERT_NE(PyramidBuffers.scratch, nullptr);
        // The temporary picture lives until the end of the full statement, which covers the whole
        // build.
        BuildPyramids(Filled(c.side * c.side, 5).data(), gauss, laplace);
        for (int k = 0; k < MAX_LEVELS; ++k)
        {
            const bool filled = k < c.levels;
            // Compares with the record while it still holds the buffers, so FreePyramids must come
            // after this loop.
            EXPECT_EQ(gauss[k] == PyramidBuffers.gauss[k] && gauss[k] != nullptr, filled)
                << "side " << c.side << " entry " << k;
            EXPECT_EQ(laplace[k] == PyramidBuffers.laplace[k] && laplace[k] != nullptr, filled)
                << "side " << c.side << " entry " << k;
            if (!filled)
            {
                EXPECT_EQ(gauss[k], &sentinel) << "side " << c.side << " entry " << k;
                EXPECT_EQ(laplace[k], &sentinel) << "side " << c.side << " entry " << k;
            }
        }
        FreePyramids();
    }
}

// ----------------------------------------------------------------------------------------------
// Buffers

TEST(AllocPyramids, SizeOutsideRangeFillsRecord)
{
    // These sizes defeat a check on the area alone: -46340 squared is positive and fits in 32
    // bits, while 65536 squared is 2^32, which becomes 0 in 32 bits.
    const std::int32_t sides[] = {0, -1, -46340, INT_MIN, PYRAMID_MAX_SIDE + 1, 65535, 65536, INT_MAX};
    for (std::int32_t side : sides)
    {
        AllocPyramids(side, side);
        EXPECT_EQ(PyramidBuffers.scratch, nullptr) << "side " << side;
        for (int k = 0; k < MAX_LEVELS; ++k)
        {
            EXPECT_EQ(PyramidBuffers.gauss[k], nullptr) << "side " << side << " level " << k;
            EXPECT_EQ(PyramidBuffers.laplace[k], nullptr) << "side " << side << " level " << k;
        }
        FreePyramids();
    }
}

TEST(AllocPyramids, RectangleFillsRecord)
{
    // The single filters accept rectangles, but the record is only for squares, so these must be
    // refused even though both axes are positive.
    const EmptySize sizes[] = {{4, 5}, {5, 4}, {1, 2}, {100, 1}};
    for (const EmptySize &s : sizes)
    {
        AllocPyramids(s.width, s.height);
        EXPECT_EQ(PyramidBuffers.scratch, nullptr) << s.width << " x " << s.height;
        EXPECT_EQ(PyramidBuffers.gauss[0], nullptr) << s.width << " x " << s.height;
        FreePyramids();
    }
}

TEST(AllocPyramids, BufferPairMissingOrExtra)
{
    AllocPyramids(100, 100);
    EXPECT_NE(PyramidBuffers.scratch, nullptr);
    EXPECT_EQ(PyramidBuffers.width, 100);
    EXPECT_EQ(PyramidBuffers.height, 100);
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        // Comparing the two truth values catches a missing buffer below level 7 as well as a
        // surplus one from level 7 on.
        EXPECT_EQ(PyramidBuffers.gauss[k] != nullptr, k < 7) << "level " << k;
        EXPECT_EQ(PyramidBuffers.laplace[k] != nullptr, k < 7) << "level " << k;
    }
    FreePyramids();
    // Freeing must also clear the record, since callers take a non-null scratch as the sign of a
    // successful allocation.
    EXPECT_EQ(PyramidBuffers.scratch, nullptr);
    EXPECT_EQ(PyramidBuffers.width, 0);
}

} // namespace
