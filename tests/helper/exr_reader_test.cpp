// The helper's OpenEXR reader on bytes in memory: rectangles anywhere in wide pictures, scanline
// and tiled, must show the samples written; only the rows of the rectangle are decoded; and the
// steps say what they hold.
#include "exr_fixture.h"
#include "exr_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::vector<unsigned char> Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Written
{
    std::string path;
    wxImage expected;
    std::vector<unsigned char> bytes;

    Written(const char *name, int w, int h, const ExrLayout &layout)
        : path(std::string(::testing::TempDir()) + name + "_" + std::to_string(getpid()) + ".exr"),
          expected(WriteExr(path, w, h, layout)), bytes(Bytes(path))
    {
        std::remove(path.c_str());
    }
};

::testing::AssertionResult ReadsRegion(const std::vector<unsigned char> &bytes, const wxImage &expected,
                                       const PictureRegion &region, std::int32_t *bands = nullptr)
{
    const std::unique_ptr<PictureReader> reader = OpenExrReader(bytes.data(), bytes.size());
    RegionInfo info;
    std::string error;
    std::vector<std::string> warnings;
    if (!reader->StatedSize(info, error) || !reader->Decode(info, error))
        return ::testing::AssertionFailure() << error;
    if (info.width != expected.GetWidth() || info.height != expected.GetHeight() || info.heldWhole)
        return ::testing::AssertionFailure()
               << info.width << "x" << info.height << " held whole " << info.heldWhole;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(region.width * region.height) * 3);
    const auto onRows = [&](std::int32_t) {
        if (bands != nullptr)
            ++*bands;
    };
    if (!reader->ReadRegion(region, rgb.data(), warnings, error, onRows))
        return ::testing::AssertionFailure() << error;
    for (int y = 0; y < region.height; ++y)
        for (int x = 0; x < region.width; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const unsigned char got = rgb[static_cast<std::size_t>((y * region.width + x) * 3 + c)];
                const unsigned char want =
                    expected.GetData()[((region.y + y) * expected.GetWidth() + region.x + x) * 3 + c];
                if (got != want)
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << c
                                                         << " is " << int{got} << " instead of " << int{want};
            }
    return ::testing::AssertionSuccess();
}

struct Kind
{
    const char *name;
    ExrLayout layout;
};

const Kind kKinds[] = {
    {"scanline_zip", {Imf::ZIP_COMPRESSION, Imf::HALF, "RGB", false, -7, 5}},
    {"scanline_none_float", {Imf::NO_COMPRESSION, Imf::FLOAT, "RGB", false, 3, -2}},
    {"tiled_piz", {Imf::PIZ_COMPRESSION, Imf::HALF, "RGB", true, -7, 5}},
    {"tiled_zip_y", {Imf::ZIP_COMPRESSION, Imf::HALF, "Y", true, 11, 0}},
};

const PictureRegion kRegions[] = {
    {0, 0, 1, 1}, {9, 3, 30, 30}, {17, 10, 33, 47}, {202, 56, 1, 1}, {101, 0, 57, 57}};

TEST(ExrRegions, RegionPixelsWrong)
{
    for (const Kind &kind : kKinds)
    {
        const Written file(kind.name, 203, 57, kind.layout);
        for (const PictureRegion &region : kRegions)
            EXPECT_TRUE(ReadsRegion(file.bytes, file.expected, region))
                << kind.name << " at " << region.x << "," << region.y << " " << region.width << "x"
                << region.height;
    }
}

// The rows below the square are in chunks that a file cut after the square's last chunk lacks.
TEST(ExrRegions, RowsBelowSquareDecoded)
{
    const int w = 30, h = 200, rowsPerChunk = 16, chunks = (h + rowsPerChunk - 1) / rowsPerChunk;
    Written file("tall", w, h, {Imf::ZIP_COMPRESSION});
    // The table of chunk offsets comes before the first chunk, which its first entry names.
    auto le64 = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | file.bytes[at + static_cast<std::size_t>(i)];
        return v;
    };
    std::size_t table = 8;
    while (le64(table) != table + 8 * chunks)
        ++table;
    const PictureRegion square{0, (h - w) / 2, w, w};
    const std::size_t after = static_cast<std::size_t>((square.y + square.height - 1) / rowsPerChunk + 1);
    file.bytes.resize(le64(table + 8 * after));
    EXPECT_TRUE(ReadsRegion(file.bytes, file.expected, square));
}

TEST(ExrRegions, BandsUnreported)
{
    const Written file("bands", 100, 9000, {Imf::ZIP_COMPRESSION});
    std::int32_t bands = 0;
    EXPECT_TRUE(ReadsRegion(file.bytes, file.expected, {0, 0, 100, 9000}, &bands));
    // A band is about a megabyte of the library's pixels of 8 bytes, 1310 rows of 100: the last of
    // the seven bands goes unreported.
    EXPECT_EQ(bands, 6);
}
} // namespace
