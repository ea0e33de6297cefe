// The TIFF reader's floating-point samples: each depth's bits as the numbers they stand for, in
// either byte order; the numbers as bytes, those beyond 0..1, infinities and NaN included; the
// region and its bands against the whole picture; what a strip holds; damaged files.
#include "region_fixtures.h"
#include "tiff_float.h"
#include "tiff_float_fixture.h"
#include "tiff_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN is unequal even to itself, so it can stand in these tables as an input with an expected byte
// but not as an expected number; the tests of bits use isnan for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ByteCase
{
    double v;
    unsigned char byte;
};

// A byte n begins at (n - 0.5) / 255, which the pairs 1e-6 to either side of a boundary pin down:
// 0.499999 once scaled gives 0, and 0.500001 gives 1. 1.0000001 scales to just over 255 and must
// be held there, not wrap round to 0.
const ByteCase kByteCases[] = {
    {0, 0},
    {1, 255},
    {0.5, 128}, // 127.5 rounds away from zero
    {kNaN, 0},
    {-kNaN, 0},
    {kInf, 255},
    {-kInf, 0},
    {1e30, 255},
    {-1e30, 0},
    {-5, 0},
    {-0.0, 0},
    {1.0000001, 255},
    {(0.5 - 1e-6) / 255, 0},
    {(0.5 + 1e-6) / 255, 1},
    {(254.5 - 1e-6) / 255, 254},
    {(254.5 + 1e-6) / 255, 255},
    {100.0 / 255, 100},
    // Exactly halfway once scaled: away from zero, as lround rounds, not to the even byte.
    {2.5 / 255, 3},
    {126.5 / 255, 127},
    {std::numeric_limits<double>::denorm_min(), 0},
};

// The tests' names say what has gone wrong when they fail, not what they expect.
TEST(FloatSampleBytes, SampleBroughtToWrongByte)
{
    for (const ByteCase &c : kByteCases)
        EXPECT_EQ(int{FloatSampleByte(c.v)}, int{c.byte}) << c.v;
}

struct BitsCase
{
    // Wide enough for either depth: a half sits in the low 16 bits, a 24-bit float in the low 24.
    std::uint32_t bits;
    double v;
};

// A half has a sign bit, 5 exponent bits biased by 15 and 10 fraction bits. 0x3555 has exponent 13
// and fraction 341, so it is (1 + 341/1024) / 4 = 1365/4096. 0x03FF is the largest subnormal and
// 0x0400 the smallest normal number, where the rule for the implied leading one changes.
const BitsCase kHalves[] = {
    {0x0000, 0},        {0x8000, -0.0},          {0x3C00, 1},     {0xBC00, -1},
    {0x3800, 0.5},      {0x3555, 1365.0 / 4096}, {0x7BFF, 65504}, {0x0400, 0x1p-14},
    {0x0001, 0x1p-24},  {0x03FF, 0x3FFp-24},     {0x7C00, kInf},  {0xFC00, -kInf},
    {0x4248, 3.140625},
};

// Here there are 7 exponent bits biased by 63 and 16 fraction bits. 0x3E8000 has exponent 62 and
// half of the fraction range, so it is 1.5 / 2 = 0.75; 0x000001 is the smallest subnormal, 2^-62 /
// 2^16 = 2^-78.
const BitsCase kFloat24s[] = {
    {0x000000, 0},       {0x800000, -0.0}, {0x3F0000, 1},          {0xBF0000, -1},
    {0x3E8000, 0.75},    {0x3E0000, 0.5},  {0x7EFFFF, 0x1FFFFp47}, {0x010000, 0x1p-62},
    {0x000001, 0x1p-78}, {0x7F0000, kInf}, {0xFF0000, -kInf},      {0x3F8000, 1.5},
};

TEST(FloatSampleBits, HalfTakenForWrongNumber)
{
    for (const BitsCase &c : kHalves)
    {
        const double v = HalfValue(static_cast<std::uint16_t>(c.bits));
        EXPECT_EQ(v, c.v) << std::hex << c.bits;
        // -0.0 compares equal to 0, so a lost sign on zero shows only here.
        EXPECT_EQ(std::signbit(v), std::signbit(c.v)) << std::hex << c.bits;
    }
    EXPECT_TRUE(std::isnan(HalfValue(0x7E00)));
    // The sign is set and only the lowest fraction bit is: any nonzero fraction under a full
    // exponent makes a NaN, and a look at the top fraction bit alone would take this one for minus
    // infinity.
    EXPECT_TRUE(std::isnan(HalfValue(0xFC01)));
}

TEST(FloatSampleBits, Float24TakenForWrongNumber)
{
    for (const BitsCase &c : kFloat24s)
    {
        const double v = Float24Value(c.bits);
        EXPECT_EQ(v, c.v) << std::hex << c.bits;
        EXPECT_EQ(std::signbit(v), std::signbit(c.v)) << std::hex << c.bits;
    }
    EXPECT_TRUE(std::isnan(Float24Value(0x7F8000)));
    EXPECT_TRUE(std::isnan(Float24Value(0xFF0001)));
}

std::vector<unsigned char> FileBytes(const std::string &path)
{
    // Binary mode keeps line-end bytes as they are. A file that cannot be opened gives an empty
    // vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The values each sample of the files below cycles through, with the byte each must come to; all
// of them as exact in a half as in a double, or rounding to the same byte.
const ByteCase kStored[] = {{0, 0},    {1, 255},           {0.5, 128},      {0.25, 64},
                            {kNaN, 0}, {kInf, 255},        {-kInf, 0},      {1e30, 255},
                            {-5, 0},   {100.0 / 255, 100}, {37.0 / 255, 37}};
constexpr int kStoredCount = sizeof kStored / sizeof kStored[0];

int StoredAt(int x, int y, int c)
{
    // The steps 1, 3 and 5 share no factor with the 11 stored values, so neighbours across, down
    // and between samples take different entries. Pixel 2,1 sample 1 gives 2 + 3 + 5 = 10, the
    // last entry, and the pixel to its right wraps to 0.
    return (x + 3 * y + 5 * c) % kStoredCount;
}

struct DepthCase
{
    // Serves as both the scratch file's name and the test's name, so it must be unique and hold
    // only letters, digits and underscores, as GoogleTest requires.
    const char *name;
    FloatTiff tiff;
};

// GoogleTest finds this by argument lookup and prints the name for a failed case; without it the
// struct would be shown as raw bytes.
void PrintTo(const DepthCase &c, std::ostream *os)
{
    *os << c.name;
}

// The letters in the last argument follow the names: b big-endian, t tiles, p separate planes, g
// grey, a alpha, w minimum is white. Depth, compression and predictor are combined because undoing
// a predictor depends on the sample's width and byte order.
const DepthCase kDepths[] = {
    {"half_little", FloatTiffOf(16, COMPRESSION_NONE, PREDICTOR_NONE, "")},
    {"half_big", FloatTiffOf(16, COMPRESSION_NONE, PREDICTOR_NONE, "b")},
    {"half_big_lzw_float_predictor", FloatTiffOf(16, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, "b")},
    {"half_big_deflate_differences", FloatTiffOf(16, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, "b")},
    {"float24_little", FloatTiffOf(24, COMPRESSION_NONE, PREDICTOR_NONE, "")},
    {"float24_big", FloatTiffOf(24, COMPRESSION_NONE, PREDICTOR_NONE, "b")},
    {"float24_big_deflate_float_predictor",
     FloatTiffOf(24, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, "b")},
    {"float24_little_lzw_tiles", FloatTiffOf(24, COMPRESSION_LZW, PREDICTOR_NONE, "t")},
    {"float_little", FloatTiffOf(32, COMPRESSION_NONE, PREDICTOR_NONE, "")},
    {"float_big", FloatTiffOf(32, COMPRESSION_NONE, PREDICTOR_NONE, "b")},
    {"float_big_deflate_float_predictor_tiles_planes",
     FloatTiffOf(32, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, "btp")},
    {"float_big_lzw_differences_planes", FloatTiffOf(32, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, "bp")},
    {"half_big_grey_alpha_tiles", FloatTiffOf(16, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, "bgat")},
    {"float24_little_min_is_white_planes", FloatTiffOf(24, COMPRESSION_NONE, PREDICTOR_NONE, "wp")},
    {"float_little_rgb_alpha", FloatTiffOf(32, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, "a")},
    {"double_little", FloatTiffOf(64, COMPRESSION_NONE, PREDICTOR_NONE, "")},
    {"double_big", FloatTiffOf(64, COMPRESSION_NONE, PREDICTOR_NONE, "b")},
    {"double_big_lzw_float_predictor", FloatTiffOf(64, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, "b")},
    {"double_big_deflate_differences_tiles",
     FloatTiffOf(64, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, "bt")},
};

class FloatDepths : public ::testing::TestWithParam<DepthCase>
{
};

TEST_P(FloatDepths, SamplesReadAsWrongBytes)
{
    // Neither side is a multiple of 16, as a TIFF tile's sides must be, so the tiled files have
    // partly filled tiles at the right and bottom edges.
    const PictureSize size{37, 23};
    const FloatTiff &tiff = GetParam().tiff;
    const std::string path = ScratchDir() + "/" + GetParam().name + ".tif";
    ASSERT_TRUE(WriteFloatTiff(path, tiff, size.w, size.h,
                               [](int x, int y, int c) { return kStored[StoredAt(x, y, c)].v; }));
    // The reader gets only a pointer and a length, so the bytes are declared before it and outlive
    // it.
    const std::vector<unsigned char> bytes = FileBytes(path);
    const std::unique_ptr<PictureReader> reader = OpenTiffReader(bytes.data(), bytes.size());
    RegionInfo info;
    std::string error;
    ASSERT_TRUE(reader->Decode(info, error)) << error;
    ASSERT_EQ(info.width, size.w);
    ASSERT_EQ(info.height, size.h);
    // One reader serves all the regions in turn, so anything left over from one read that spoils
    // the next shows up too.
    for (const PictureRegion &r : RegionsOf(size))
    {
        std::vector<unsigned char> got(static_cast<std::size_t>(r.width * r.height * 3));
        std::vector<std::string> warnings;
        ASSERT_TRUE(reader->ReadRegion(r, got.data(), warnings, error, nullptr)) << error;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                for (int c = 0; c < 3; ++c)
                {
                    // The region's own x and y are shifted by its corner to find what was stored
                    // there. Grey files must give sample 0 in all three output bytes.
                    const int stored = kStored[StoredAt(r.x + x, r.y + y, tiff.grey ? 0 : c)].byte;
                    // For minimum-is-white files the turning over comes after the conversion to a
                    // byte: 37 becomes 218, and NaN, which converts to 0, becomes 255.
                    ASSERT_EQ(int{got[static_cast<std::size_t>(((y * r.width) + x) * 3 + c)]},
                              tiff.minIsWhite ? 255 - stored : stored)
                        << "pixel " << r.x + x << "," << r.y + y << " sample " << c << ", region " << r.x
                        << "," << r.y << " " << r.width << " x " << r.height;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, FloatDepths, ::testing::ValuesIn(kDepths),
                         [](const ::testing::TestParamInfo<DepthCase> &p) {
                             return std::string(p.param.name);
                         });

// The samples of a pattern whose bytes are v, written as v / 255.
double PatternSample(int x, int y, int c)
{
    // Each value is a whole byte v over 255, so the expected byte is known exactly: x 10, y 2,
    // sample 1 gives 10 * 4 + 2 * 7 = 54, stored as 54 / 255.
    return ((x * (3 + c) + y * (5 + 2 * c)) % 256) / 255.0;
}

wxImage PatternImage(int w, int h)
{
    wxImage img(w, h, false);
    // Rounding is needed because v / 255.0 * 255 may land just under v, and the cast alone would
    // then cut it to v - 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.SetRGB(x, y, static_cast<unsigned char>(std::lround(PatternSample(x, y, 0) * 255)),
                       static_cast<unsigned char>(std::lround(PatternSample(x, y, 1) * 255)),
                       static_cast<unsigned char>(std::lround(PatternSample(x, y, 2) * 255)));
    return img;
}

TEST(FloatBands, RowsReportedBeforeTheyAreDecoded)
{
    const PictureSize size{1203, 1901}; // bands of 290 rows, whole strips of 5
    FloatTiff f = FloatTiffOf(32, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, "");
    f.rowsPerStrip = 5;
    const std::string path = ScratchDir() + "/float_bands.tif";
    ASSERT_TRUE(WriteFloatTiff(path, f, size.w, size.h, PatternSample));
    // The square starts at row (1901 - 1203) / 2 = 349, which lies inside a strip of 5 rows.
    const PictureRegion square{0, (size.h - size.w) / 2, size.w, size.w};
    const std::vector<std::int32_t> bands =
        BandsReported(FileBytes(path), PatternImage(size.w, size.h), square, OpenTiffReader);
    // Rows are counted from the square's top. A first band of 290 would end at row 639, inside a
    // strip, so it stops at the boundary at 635, which is 286 rows in. Bands of 290 follow, and
    // the last 47 of the 1203 rows are not in the list.
    EXPECT_EQ(bands, (std::vector<std::int32_t>{286, 576, 866, 1156}));
}

TEST(FloatBands, LargeStripNotHeldWhole)
{
    // The picture has 100 rows, and it counts as held whole once a strip has more than a quarter
    // of them: 25 rows are exactly a quarter and do not, 26 do.
    const std::pair<std::uint32_t, bool> kStrips[] = {{7, false}, {25, false}, {26, true}, {100, true}};
    for (const auto &[rows, held] : kStrips)
    {
        FloatTiff f = FloatTiffOf(32, COMPRESSION_NONE, PREDICTOR_NONE, "");
        f.rowsPerStrip = rows;
        const std::string path = ScratchDir() + "/float_held_" + std::to_string(rows) + ".tif";
        ASSERT_TRUE(WriteFloatTiff(path, f, 20, 100, PatternSample));
        const std::vector<unsigned char> bytes = FileBytes(path);
        RegionInfo info;
        std::string error;
        // The reader is a temporary that is gone after this statement; info stays valid because it
        // belongs to the test.
        ASSERT_TRUE(OpenTiffReader(bytes.data(), bytes.size())->Decode(info, error)) << error;
        EXPECT_EQ(info.heldWhole, held) << rows << " rows a strip";
    }
}

struct BadCase
{
    const char *name;
    std::string bytes;
    bool readsInfo; // the directory is read; the strips are not
    // The whole message is compared, so a change of wording in the reader must be made here too.
    const char *error;
};

TEST(FloatBadFiles, BadFileRefusedWithoutReason)
{
    const BadCase kBad[] = {
        {"cut_short", FloatTiffClaiming(64, 64, COMPRESSION_NONE, 64 * 64 * 4, 100), true,
         "The TIFF file is damaged or cut short."},
        {"unknown_compression", FloatTiffClaiming(4, 4, 12345, 64, 64), false,
         "The TIFF file is compressed by a method (number 12345) that the reader does not know."},
        {"eight_bit_floats",
         [] {
             std::string t = FloatTiffClaiming(4, 4, COMPRESSION_NONE, 16, 16);
             // The directory's entries start at byte 10, after the 8-byte header and the 2-byte
             // count, and take 12 bytes each with the value at offset 8. The third entry's value
             // is thus at 10 + 24 + 8 = 42, and its low byte comes first.
             t[10 + 2 * 12 + 8] = 8; // BitsPerSample
             return t;
         }(),
         false,
         "The TIFF file holds floating-point samples of 8 bits; only those of 16, 24, 32 and 64 bits can be "
         "read."},
    };
    for (const BadCase &b : kBad)
    {
        const auto *data = reinterpret_cast<const unsigned char *>(b.bytes.data());
        const std::unique_ptr<PictureReader> reader = OpenTiffReader(data, b.bytes.size());
        RegionInfo info;
        std::string error;
        ASSERT_EQ(reader->Decode(info, error), b.readsInfo) << b.name << ": " << error;
        // Only a file whose directory was read can go on to its pixels; for the others, info holds
        // no size to build a buffer from.
        if (b.readsInfo)
        {
            std::vector<unsigned char> rgb(static_cast<std::size_t>(info.width * info.height * 3));
            std::vector<std::string> warnings;
            EXPECT_FALSE(
                reader->ReadRegion({0, 0, info.width, info.height}, rgb.data(), warnings, error, nullptr))
                << b.name;
        }
        // The one check serves both paths, since error holds the text of whichever call failed,
        // Decode or ReadRegion. A refusal that leaves error empty fails here.
        EXPECT_EQ(error, b.error) << b.name;
    }
}
} // namespace
