// The engine against the plain reference, bit for bit: every colour, and every level of both
// pyramids of random pictures over a wide range of sides, built in buffers holding stale bytes.
#include "pyramid.h"
#include "pyramid_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

// A side x side picture of random bytes, or of random 0 and 255 only: the second drives every
// filter sum to its extremes, where a too-narrow intermediate would overflow.
Bytes RandomPicture(std::int32_t side, bool extremesOnly)
{
    std::mt19937 random(static_cast<std::uint32_t>(side) * 2654435761u + (extremesOnly ? 1u : 0u));
    Bytes picture(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (unsigned char &p : picture)
    {
        const std::uint32_t bits = static_cast<std::uint32_t>(random());
        p = static_cast<unsigned char>(extremesOnly ? ((bits & 1u) != 0 ? 255 : 0) : bits & 0xffu);
    }
    return picture;
}

std::size_t Area(std::int32_t side)
{
    return static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
}

// Fills the scratch and every level buffer of the record with one byte, so that a build that
// reads a byte before writing it shows in its results whatever the allocator handed back.
void FillBuffers(unsigned char value)
{
    const std::int32_t side = PyramidBuffers.width;
    std::memset(PyramidBuffers.scratch, value,
                static_cast<std::size_t>(PYRAMID_SCRATCH_ROWS) * static_cast<std::size_t>(side));
    for (int k = 0; (side >> k) > 0; ++k)
    {
        std::memset(PyramidBuffers.gauss[k], value, Area(side >> k));
        std::memset(PyramidBuffers.laplace[k], value, Area(side >> k));
    }
}

// Builds the engine's pyramids of grey into buffers filled with 0 and then with 255 beforehand,
// and compares every level with the reference both times: a stale byte that reaches the levels
// cannot give the right value in both.
void ExpectSameAsReference(const Bytes &grey, std::int32_t side, const std::string &what)
{
    reference::Pyramids expected;
    reference::Build(grey.data(), side, expected);

    for (const int stale : {0, 255})
    {
        const std::string context = what + ", buffers filled with " + std::to_string(stale);
        unsigned char *gauss[MAX_LEVELS] = {}, *laplace[MAX_LEVELS] = {};
        AllocPyramids(side, side);
        ASSERT_NE(PyramidBuffers.scratch, nullptr) << context;
        FillBuffers(static_cast<unsigned char>(stale));
        BuildPyramids(grey.data(), gauss, laplace);
        for (std::size_t k = 0; k < expected.gauss.size(); ++k)
        {
            const std::size_t bytes = expected.gauss[k].size();
            EXPECT_EQ(Bytes(gauss[k], gauss[k] + bytes), expected.gauss[k])
                << context << ", Gaussian level " << k;
            EXPECT_EQ(Bytes(laplace[k], laplace[k] + bytes), expected.laplace[k])
                << context << ", Laplacian level " << k;
        }
        FreePyramids();
    }
}

class EverySide : public testing::TestWithParam<std::int32_t>
{
};

TEST_P(EverySide, RandomPictureLevelDiffersFromReference)
{
    const std::int32_t side = GetParam();
    ExpectSameAsReference(RandomPicture(side, false), side, "random bytes, side " + std::to_string(side));
}

TEST_P(EverySide, BlackAndWhitePictureLevelDiffersFromReference)
{
    const std::int32_t side = GetParam();
    ExpectSameAsReference(RandomPicture(side, true), side, "random 0/255, side " + std::to_string(side));
}

std::vector<std::int32_t> Sides()
{
    std::vector<std::int32_t> sides;
    // Every small side, where the borders meet or overlap.
    for (std::int32_t s = 1; s <= 70; ++s)
        sides.push_back(s);
    // The sides at which the filters' fast interior loops first take over, and where a row holds
    // one tile and a bit.
    for (std::int32_t s = 126; s <= 140; ++s)
        sides.push_back(s);
    for (std::int32_t s = 255; s <= 263; ++s)
        sides.push_back(s);
    // Larger odd, even and 2^k +- 1 sides.
    for (std::int32_t s : {500, 511, 512, 513, 1000, 1023, 1024, 1025})
        sides.push_back(s);
    return sides;
}

INSTANTIATE_TEST_SUITE_P(Sides, EverySide, testing::ValuesIn(Sides()));

// The viewer only ever passes squares, but the filters take width and height apart; mixing
// them up, or reading past a short axis, shows here (and under AddressSanitizer).
TEST(Filters, RectangleMixesUpWidthAndHeight)
{
    std::vector<std::int32_t> sides;
    for (std::int32_t s = 1; s <= 24; ++s)
        sides.push_back(s);
    for (std::int32_t s : {37, 70, 133, 150})
        sides.push_back(s);
    for (std::int32_t width : sides)
        for (std::int32_t height : sides)
        {
            const Bytes square = RandomPicture(width > height ? width : height, false);
            const Bytes src(square.begin(), square.begin() + width * height);
            const std::string size = std::to_string(width) + " x " + std::to_string(height);

            const std::size_t reduced = static_cast<std::size_t>((width >> 1) * (height >> 1));
            Bytes expected(reduced + 1, 7), got(reduced + 1, 7);
            reference::Reduce(src.data(), expected.data(), width, height);
            Reduce(src.data(), got.data(), width, height);
            ASSERT_EQ(got, expected) << "Reduce of " << size;

            for (std::int32_t extra = 0; extra < 4; ++extra)
            {
                const std::int32_t outWidth = 2 * width + (extra & 1), outHeight = 2 * height + (extra >> 1);
                const std::size_t expandedBytes = static_cast<std::size_t>(outWidth * outHeight);
                Bytes wanted(expandedBytes + 1, 7), made(expandedBytes + 1, 7);
                reference::Expand(src.data(), wanted.data(), width, height, outWidth, outHeight);
                Expand(src.data(), made.data(), width, height, outWidth, outHeight);
                ASSERT_EQ(made, wanted) << "Expand of " << size << " to " << outWidth << " x " << outHeight;
            }
        }
}

TEST(BuildPyramids, WritesToTheCallersGreyBuffer)
{
    const Bytes grey = RandomPicture(301, false);
    const Bytes copy = grey;
    unsigned char *gauss[MAX_LEVELS] = {}, *laplace[MAX_LEVELS] = {};
    AllocPyramids(301, 301);
    ASSERT_NE(PyramidBuffers.scratch, nullptr);
    BuildPyramids(grey.data(), gauss, laplace);
    FreePyramids();
    EXPECT_EQ(grey, copy);
}

// ----------------------------------------------------------------------------------------------
// Built while the picture arrives

// Builds the pyramids of grey as BuildPyramidRows sees a decode deliver it: the rows in bands of
// the given heights (the last repeated until the picture is whole), each rows not yet delivered
// holding a stale byte, into buffers holding another. After every band, each row that the progress
// calls final must already be the reference's, as the viewer shows those rows at once; at the end
// every level must be the reference's. inLevelZero: the rows arrive where the
// viewer puts them, in the record's own level 0, which the build then reads in place.
void ExpectBandsSameAsReference(const Bytes &grey, std::int32_t side, const std::vector<std::int32_t> &bands,
                                const std::string &what, bool inLevelZero = false)
{
    reference::Pyramids expected;
    reference::Build(grey.data(), side, expected);
    const auto area = static_cast<std::ptrdiff_t>(Area(side));
    Bytes arrivingApart(static_cast<std::size_t>(area), 0x5a);
    unsigned char *gauss[MAX_LEVELS] = {}, *laplace[MAX_LEVELS] = {};
    AllocPyramids(side, side);
    ASSERT_NE(PyramidBuffers.scratch, nullptr) << what;
    FillBuffers(0xa5);
    unsigned char *const arriving = inLevelZero ? PyramidBuffers.gauss[0] : arrivingApart.data();
    PyramidProgress progress = {};
    std::int32_t rows = 0;
    for (std::size_t band = 0; rows < side; ++band)
    {
        const std::int32_t next = std::min(side, rows + bands[std::min(band, bands.size() - 1)]);
        std::copy(grey.begin() + rows * side, grey.begin() + next * side, arriving + rows * side);
        rows = next;
        BuildPyramidRows(arriving, rows, progress, gauss, laplace);
        const std::string context = what + ", " + std::to_string(rows) + " rows in";
        for (std::size_t k = 0; k < expected.gauss.size(); ++k)
        {
            const std::int32_t levelSide = side >> k;
            const std::int32_t gaussRows = progress.gaussRows[k], laplaceRows = progress.laplaceRows[k];
            ASSERT_TRUE(gaussRows >= 0 && gaussRows <= levelSide && laplaceRows >= 0 &&
                        laplaceRows <= gaussRows)
                << context << ", level " << k << ": " << gaussRows << " and " << laplaceRows << " rows";
            const auto gaussBytes = static_cast<std::ptrdiff_t>(gaussRows) * levelSide;
            const auto laplaceBytes = static_cast<std::ptrdiff_t>(laplaceRows) * levelSide;
            ASSERT_EQ(Bytes(gauss[k], gauss[k] + gaussBytes),
                      Bytes(expected.gauss[k].begin(), expected.gauss[k].begin() + gaussBytes))
                << context << ", Gaussian level " << k;
            ASSERT_EQ(Bytes(laplace[k], laplace[k] + laplaceBytes),
                      Bytes(expected.laplace[k].begin(), expected.laplace[k].begin() + laplaceBytes))
                << context << ", Laplacian level " << k;
        }
    }
    for (std::size_t k = 0; k < expected.gauss.size(); ++k)
    {
        EXPECT_EQ(progress.gaussRows[k], side >> k) << what << ", level " << k << " left unfinished";
        EXPECT_EQ(progress.laplaceRows[k], side >> k) << what << ", level " << k << " left unfinished";
    }
    FreePyramids();
}

TEST(BuildPyramidRows, RowCalledFinalBeforeItsSourceRowsArrived)
{
    const std::vector<std::vector<std::int32_t>> bandings = {{1}, {2}, {3}, {5, 1, 7}, {64}, {1000}};
    for (std::int32_t side : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 31, 33, 130, 257, 300})
        for (const std::vector<std::int32_t> &bands : bandings)
        {
            std::string heights;
            for (std::int32_t b : bands)
                heights += " " + std::to_string(b);
            ExpectBandsSameAsReference(RandomPicture(side, false), side, bands,
                                       "side " + std::to_string(side) + ", bands of" + heights);
        }
}

// The viewer turns the square grey straight into level 0 and builds the rest from there.
TEST(BuildPyramidRows, GreyInLevelZeroBuiltOtherwise)
{
    const std::vector<std::vector<std::int32_t>> bandings = {{1}, {3}, {5, 1, 7}, {1000}};
    for (std::int32_t side : {1, 2, 3, 5, 8, 17, 33, 257})
        for (const std::vector<std::int32_t> &bands : bandings)
            ExpectBandsSameAsReference(RandomPicture(side, false), side, bands,
                                       "side " + std::to_string(side) + ", in level 0", true);
}

// Taken out of the record, the levels are the caller's: the record keeps its scratch alone, which
// FreePyramids still releases, and the levels outlive it unchanged.
TEST(TakePyramidLevels, LevelsLeftInRecordOrChanged)
{
    const std::int32_t side = 45;
    const Bytes grey = RandomPicture(side, false);
    unsigned char *gauss[MAX_LEVELS] = {}, *laplace[MAX_LEVELS] = {};
    AllocPyramids(side, side);
    ASSERT_NE(PyramidBuffers.scratch, nullptr);
    BuildPyramids(grey.data(), gauss, laplace);
    unsigned char *taken[2][MAX_LEVELS] = {};
    std::fill(std::begin(taken[0]), std::end(taken[0]), gauss[0]);
    std::fill(std::begin(taken[1]), std::end(taken[1]), gauss[0]);
    TakePyramidLevels(taken[0], taken[1]);
    EXPECT_NE(PyramidBuffers.scratch, nullptr);
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        EXPECT_EQ(PyramidBuffers.gauss[k], nullptr) << "level " << k;
        EXPECT_EQ(PyramidBuffers.laplace[k], nullptr) << "level " << k;
        EXPECT_EQ(taken[0][k], k < 6 ? gauss[k] : nullptr) << "level " << k;
        EXPECT_EQ(taken[1][k], k < 6 ? laplace[k] : nullptr) << "level " << k;
    }
    FreePyramids();
    reference::Pyramids expected;
    reference::Build(grey.data(), side, expected);
    for (std::size_t k = 0; k < expected.gauss.size(); ++k)
    {
        const std::size_t bytes = expected.gauss[k].size();
        EXPECT_EQ(Bytes(taken[0][k], taken[0][k] + bytes), expected.gauss[k]) << "Gaussian level " << k;
        EXPECT_EQ(Bytes(taken[1][k], taken[1][k] + bytes), expected.laplace[k]) << "Laplacian level " << k;
        std::free(taken[0][k]);
        std::free(taken[1][k]);
    }
}

TEST(BuildPyramidRows, RepeatedRowCountChangesLevels)
{
    const std::int32_t side = 97;
    const Bytes grey = RandomPicture(side, true);
    unsigned char *gauss[MAX_LEVELS] = {}, *laplace[MAX_LEVELS] = {};
    AllocPyramids(side, side);
    ASSERT_NE(PyramidBuffers.scratch, nullptr);
    PyramidProgress progress = {};
    for (std::int32_t rows : {0, 0, 10, 10, 40, 40, 97, 97})
        BuildPyramidRows(grey.data(), rows, progress, gauss, laplace);
    reference::Pyramids expected;
    reference::Build(grey.data(), side, expected);
    for (std::size_t k = 0; k < expected.gauss.size(); ++k)
    {
        const std::size_t bytes = expected.gauss[k].size();
        EXPECT_EQ(Bytes(gauss[k], gauss[k] + bytes), expected.gauss[k]) << "Gaussian level " << k;
        EXPECT_EQ(Bytes(laplace[k], laplace[k] + bytes), expected.laplace[k]) << "Laplacian level " << k;
    }
    FreePyramids();
}

// ----------------------------------------------------------------------------------------------
// All 2^24 colours

// Runs fn(r, rgb, count) for each red value over a buffer of all 65536 green-blue pairs.
template <typename Fn> void ForAllColours(Fn fn)
{
    Bytes rgb(3 * 65536);
    for (int r = 0; r < 256; ++r)
    {
        for (std::size_t i = 0; i < 65536; ++i)
        {
            rgb[3 * i] = static_cast<unsigned char>(r);
            rgb[3 * i + 1] = static_cast<unsigned char>(i >> 8);
            rgb[3 * i + 2] = static_cast<unsigned char>(i & 0xffu);
        }
        fn(rgb);
    }
}

TEST(RgbToGrey, ColourDiffersFromUnfusedReference)
{
    Bytes grey(65536);
    std::int64_t mismatches = 0;
    ForAllColours([&](const Bytes &rgb) {
        RgbToGrey(rgb.data(), grey.data(), 256, 256);
        for (std::size_t i = 0; i < 65536; ++i)
            if (grey[i] != reference::Grey(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]))
            {
                if (++mismatches <= 5)
                    ADD_FAILURE() << "colour " << int{rgb[3 * i]} << ", " << int{rgb[3 * i + 1]} << ", "
                                  << int{rgb[3 * i + 2]} << " gives " << int{grey[i]};
            }
    });
    EXPECT_EQ(mismatches, 0);
}

// Pins the reference itself: the same weights in exact integers, or grouped the other way,
// disagree with it on known numbers of colours.
TEST(ReferenceGrey, CannotTellOtherWeightsOrGrouping)
{
    std::int64_t integerDiffers = 0, otherGroupingDiffers = 0;
    ForAllColours([&](const Bytes &rgb) {
        for (std::size_t i = 0; i < 65536; ++i)
        {
            const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            const int grey = reference::Grey(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
            if ((2 * r + 7 * g + b) / 10 != grey)
                ++integerDiffers;
            volatile double red = r * 0.2, green = g * 0.7, blue = b * 0.1;
            volatile double greenBlue = green + blue;
            volatile double sum = red + greenBlue;
            if (static_cast<int>(sum) != grey)
                ++otherGroupingDiffers;
        }
    });
    EXPECT_EQ(integerDiffers, 295237);
    EXPECT_EQ(otherGroupingDiffers, 158973);
}

} // namespace
