// The helper's OpenEXR reader on bytes in memory: rectangles anywhere in wide pictures, scanline
// and tiled, must show the samples written; only the rows of the rectangle are decoded; and the
// steps say what they hold.
#include "exr_fixture.h"
#include "exr_reader.h"

#include <ImfBoxAttribute.h>
#include <ImfChromaticitiesAttribute.h>
#include <ImfCompressionAttribute.h>
#include <ImfDeepImageStateAttribute.h>
#include <ImfDoubleAttribute.h>
#include <ImfEnvmapAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFloatVectorAttribute.h>
#include <ImfIntAttribute.h>
#include <ImfKeyCodeAttribute.h>
#include <ImfLineOrderAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfPreviewImageAttribute.h>
#include <ImfRationalAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfStringVectorAttribute.h>
#include <ImfTileDescriptionAttribute.h>
#include <ImfTimeCodeAttribute.h>
#include <ImfVecAttribute.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Writes small OpenEXR pictures through the fixture, keeps their bytes in memory and compares what
// the reader returns with the pixels expected. Written makes a file and holds both its bytes and
// its expected image; ReadsRegion then takes a fresh reader through StatedSize, Decode and
// ReadRegion, in that order, and compares a rectangle sample by sample. The tests vary the layout,
// the rectangle, the length of the bytes and the header's attributes around that one check. This
// function loads a whole file, and gives an empty vector if it cannot be opened.
std::vector<unsigned char> Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The order of the fields matters: members are initialised as declared, so path exists before
// WriteExr uses it, and the file is written before Bytes reads it back.
struct Written
{
    std::string path;
    wxImage expected;
    std::vector<unsigned char> bytes;

    // The process id in the name keeps test processes that run at once from overwriting each
    // other's file. annotate may be null, and otherwise lets a test add to the header.
    Written(const char *name, int w, int h, const ExrLayout &layout,
            const std::function<void(Imf::Header &)> &annotate = nullptr)
        : path(std::string(::testing::TempDir()) + name + "_" + std::to_string(getpid()) + ".exr"),
          expected(WriteExr(path, w, h, layout, annotate)), bytes(Bytes(path))
    {
        // The bytes are in memory by now, so nothing is left on disk and a test may cut or change
        // them freely.
        std::remove(path.c_str());
    }
};

::testing::AssertionResult ReadsRegion(const std::vector<unsigned char> &bytes, const wxImage &expected,
                                       const PictureRegion &region, std::int32_t *bands = nullptr)
{
    // The reader is handed a pointer into bytes, which the caller keeps alive for the whole check.
    const std::unique_ptr<PictureReader> reader = OpenExrReader(bytes.data(), bytes.size());
    RegionInfo info;
    std::string error;
    std::vector<std::string> warnings;
    if (!reader->StatedSize(info, error) || !reader->Decode(info, error))
        return ::testing::AssertionFailure() << error;
    // heldWhole must be false as well: a reader that kept the whole picture would fail here even
    // with the right size.
    if (info.width != expected.GetWidth() || info.height != expected.GetHeight() || info.heldWhole)
        return ::testing::AssertionFailure()
               << info.width << "x" << info.height << " held whole " << info.heldWhole;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(region.width * region.height) * 3);
    // Counts the calls and ignores the number of rows passed; bands stays null for callers that do
    // not care.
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
                // The region's pixel is looked up at its place in the whole picture: for the
                // region at 9,3 in a picture 203 wide, its first sample is at (3 * 203 + 9) * 3 =
                // 1854, while in rgb it is at 0.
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

// Together these cover scanline and tiled files, half and float samples, and colour as well as a
// single Y channel.
const Kind kKinds[] = {
    {"scanline_zip", {Imf::ZIP_COMPRESSION, Imf::HALF, "RGB", false, -7, 5}},
    {"scanline_none_float", {Imf::NO_COMPRESSION, Imf::FLOAT, "RGB", false, 3, -2}},
    {"tiled_piz", {Imf::PIZ_COMPRESSION, Imf::HALF, "RGB", true, -7, 5}},
    {"tiled_zip_y", {Imf::ZIP_COMPRESSION, Imf::HALF, "Y", true, 11, 0}},
};

// All fit the 203 x 57 picture used below: its first and last pixel, one rectangle clear of every
// edge, one that ends on the bottom row (10 + 47 = 57) and a square of the full height.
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
    // ZIP packs 16 rows to a chunk, so 200 rows need 215 / 16 = 13 chunks, the last one partly
    // filled.
    const int w = 30, h = 200, rowsPerChunk = 16, chunks = (h + rowsPerChunk - 1) / rowsPerChunk;
    Written file("tall", w, h, {Imf::ZIP_COMPRESSION});
    // The table of chunk offsets comes before the first chunk, which its first entry names.
    auto le64 = [&](std::size_t at) {
        // Puts together eight bytes stored lowest first, so it starts from the highest, at + 7.
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | file.bytes[at + static_cast<std::size_t>(i)];
        return v;
    };
    // The magic number and the version take the first 8 bytes. From there the search moves on byte
    // by byte until a value equals the position just behind a table of 13 entries, table + 104,
    // which is where the first chunk begins.
    std::size_t table = 8;
    while (le64(table) != table + 8 * chunks)
        ++table;
    const PictureRegion square{0, (h - w) / 2, w, w};
    // The square covers rows 85 to 114, and 114 / 16 = 7 is the last chunk it touches, so chunk 8
    // is the first one it does not need.
    const std::size_t after = static_cast<std::size_t>((square.y + square.height - 1) / rowsPerChunk + 1);
    // Cuts the file where chunk 8 begins. The table still names chunks 8 to 12, so the reader must
    // accept offsets with no data behind them as long as the region does not reach them.
    file.bytes.resize(le64(table + 8 * after));
    EXPECT_TRUE(ReadsRegion(file.bytes, file.expected, square));
}

TEST(ExrRegions, BandsUnreported)
{
    const Written file("bands", 100, 9000, {Imf::ZIP_COMPRESSION});
    std::int32_t bands = 0;
    // Six full bands make 7860 rows and the seventh holds the other 1140; its end is told by
    // ReadRegion returning.
    EXPECT_TRUE(ReadsRegion(file.bytes, file.expected, {0, 0, 100, 9000}, &bands));
    // A band is about a megabyte of the library's pixels of 8 bytes, 1310 rows of 100: the last of
    // the seven bands goes unreported.
    EXPECT_EQ(bands, 6);
}

// The reader walks the headers before the library reads them, and must step over each attribute
// as the library does, or it takes a sound file for a cut one: an attribute of every type that the
// library knows, some of them after the pixels of a preview, a list of strings and of floats.
TEST(ExrAttributes, AttributeOfKnownTypeWalkedOffItsEnd)
{
    const auto annotate = [](Imf::Header &header) {
        const Imf::PreviewRgba preview[6] = {{1, 2, 3, 4},     {5, 6, 7, 8},     {9, 10, 11, 12},
                                             {13, 14, 15, 16}, {17, 18, 19, 20}, {21, 22, 23, 24}};
        // 3 x 2 pixels of four bytes behind two four-byte sizes: 32 bytes to step over.
        header.setPreviewImage(Imf::PreviewImage(3, 2, preview));
        header.insert("aBox2f", Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(0, 1), Imath::V2f(2, 3))));
        header.insert("aBox2i", Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(0, 1), Imath::V2i(2, 3))));
        header.insert("aChromaticities", Imf::ChromaticitiesAttribute(Imf::Chromaticities()));
        header.insert("aCompression", Imf::CompressionAttribute(Imf::PIZ_COMPRESSION));
        header.insert("aDeepImageState", Imf::DeepImageStateAttribute(Imf::DIS_TIDY));
        header.insert("aDouble", Imf::DoubleAttribute(0.5));
        header.insert("anEnvmap", Imf::EnvmapAttribute(Imf::ENVMAP_CUBE));
        header.insert("aFloat", Imf::FloatAttribute(0.25F));
        // The library writes attributes in the order of their names, not of insertion, so this one
        // and someStrings land behind the preview, and a wrong step over its pixels would garble
        // them.
        header.insert("someFloats", Imf::FloatVectorAttribute({1.5F, 2.5F, 3.5F}));
        header.insert("anInt", Imf::IntAttribute(7));
        header.insert("aKeyCode", Imf::KeyCodeAttribute(Imf::KeyCode(1, 2, 3, 4, 5, 4, 64)));
        header.insert("aLineOrder", Imf::LineOrderAttribute(Imf::DECREASING_Y));
        header.insert("anM33d", Imf::M33dAttribute(Imath::M33d()));
        header.insert("anM33f", Imf::M33fAttribute(Imath::M33f()));
        header.insert("anM44d", Imf::M44dAttribute(Imath::M44d()));
        header.insert("anM44f", Imf::M44fAttribute(Imath::M44f()));
        header.insert("aRational", Imf::RationalAttribute(Imf::Rational(24000, 1001)));
        header.insert("aString", Imf::StringAttribute("a few words"));
        // The empty string in the middle is a length of zero with no characters, which a walk over
        // the list must not take for its end.
        header.insert("someStrings", Imf::StringVectorAttribute({"one", "", "three"}));
        header.insert("aTileDescription", Imf::TileDescriptionAttribute(Imf::TileDescription(32, 16)));
        header.insert("aTimeCode", Imf::TimeCodeAttribute(Imf::TimeCode(1, 2, 3, 4)));
        header.insert("aV2d", Imf::V2dAttribute(Imath::V2d(1, 2)));
        header.insert("aV2f", Imf::V2fAttribute(Imath::V2f(1, 2)));
        header.insert("aV2i", Imf::V2iAttribute(Imath::V2i(1, 2)));
        header.insert("aV3d", Imf::V3dAttribute(Imath::V3d(1, 2, 3)));
        header.insert("aV3f", Imf::V3fAttribute(Imath::V3f(1, 2, 3)));
        header.insert("aV3i", Imf::V3iAttribute(Imath::V3i(1, 2, 3)));
    };
    const Written file("attributes", 40, 30, {Imf::ZIP_COMPRESSION}, annotate);
    // A walk that lost its place in the header would make StatedSize, Decode or ReadRegion fail,
    // so reading one region is enough to check them all.
    EXPECT_TRUE(ReadsRegion(file.bytes, file.expected, {5, 0, 30, 30}));
}
} // namespace
