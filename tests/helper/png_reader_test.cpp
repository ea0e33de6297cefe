// The helper's PNG reader decodes a rectangle of a picture: its pixels must be byte for byte those
// of a whole decode through the toolkit's handler, for every colour type and bit depth, with
// transparency (whose colours stay as stored), interlaced or not, and for rectangles at odd
// places, against the picture's edges included.
#include "file_bytes.h"
#include "png_reader.h"
#include "region_fixtures.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <sys/resource.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// ImageMagick's convert; each name says the colour type, depth and what else the file holds.
const FileKind kKinds[] = {
    {"rgb_8", "convert %s.ppm PNG24:%s.png"},
    {"rgb_16", "convert %s.ppm -depth 16 PNG48:%s.png"},
    {"rgba_8", "convert %s.ppm -alpha set -channel A -fx '(i%%5)/4' +channel PNG32:%s.png"},
    {"rgba_16", "convert %s.ppm -alpha set -channel A -fx '(i%%5)/4' +channel -depth 16 PNG64:%s.png"},
    {"rgb_8_colour_key", "convert %s.ppm -alpha set -channel A -fx 'i%%4==0?0:1' +channel "
                         "-define png:color-type=2 %s.png"},
    {"grey_1", "convert %s.ppm -colorspace Gray -monochrome -define png:color-type=0 "
               "-define png:bit-depth=1 %s.png"},
    {"grey_2", "convert %s.ppm -colorspace Gray -posterize 4 -depth 2 -define png:color-type=0 %s.png"},
    {"grey_8", "convert %s.ppm -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 %s.png"},
    {"grey_16", "convert %s.ppm -colorspace Gray -depth 16 -define png:color-type=0 %s.png"},
    {"grey_8_colour_key", "convert %s.ppm -colorspace Gray -alpha set -channel A -fx 'i%%4==0?0:1' +channel "
                          "-define png:color-type=0 %s.png"},
    {"grey_alpha_8", "convert %s.ppm -colorspace Gray -alpha set -channel A -fx '(j%%3)/2' +channel "
                     "-define png:color-type=4 %s.png"},
    {"palette_8", "convert %s.ppm -colors 200 PNG8:%s.png"},
    {"palette_4", "convert %s.ppm -colors 12 -define png:bit-depth=4 -define png:color-type=3 %s.png"},
    {"palette_8_transparent", "convert %s.ppm -alpha set -channel A -fx 'i%%4==0?0:1' +channel "
                              "-colors 30 PNG8:%s.png"},
    {"interlaced_rgb_8", "convert %s.ppm -interlace PNG PNG24:%s.png"},
    {"interlaced_rgba_16", "convert %s.ppm -alpha set -channel A -fx '(i%%5)/4' +channel -depth 16 "
                           "-interlace PNG PNG64:%s.png"},
    {"interlaced_grey_4", "convert %s.ppm -colorspace Gray -posterize 16 -depth 4 -define png:color-type=0 "
                          "-interlace PNG %s.png"},
    {"interlaced_palette_8", "convert %s.ppm -colors 60 -interlace PNG PNG8:%s.png"},
};

// Odd sizes, so that the square's offsets are odd and the interlacing's passes are partial; one
// pixel wide and one high, where some passes are empty.
const PictureSize kSizes[] = {{173, 91}, {91, 173}, {64, 64}, {257, 37}, {1, 33}, {33, 1}, {5, 3}};

wxImage WholeDecode(const std::vector<unsigned char> &bytes)
{
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    image.LoadFile(stream, wxBITMAP_TYPE_PNG);
    return image;
}

class PngKinds : public ::testing::TestWithParam<FileKind>
{
};

TEST_P(PngKinds, RegionDiffersFromWholeDecode)
{
    for (const PictureSize size : kSizes)
    {
        const std::vector<unsigned char> bytes = MadeFile(GetParam(), size, "png");
        ASSERT_FALSE(bytes.empty()) << "could not make the picture";
        RegionInfo info;
        ExpectRegionsOfWholeDecode(bytes, size, WholeDecode(bytes), OpenPngReader, info);
        EXPECT_EQ(info.heldWhole, std::string(GetParam().name).rfind("interlaced", 0) == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FileKind> &p) {
                             return std::string(p.param.name);
                         });

// Each band reported must already be in the buffer, rows only grow, and the last band is left to
// the decode's end; an interlaced picture's rows are final from its last pass on, band by band.
TEST(PngBands, RowsReportedBeforeTheyAreDecoded)
{
    const PictureSize size{1203, 1901}; // a square of 1203 rows of 3609 bytes: bands of 290 rows
    for (const std::string name : {"rgb_8", "interlaced_rgb_8"})
    {
        const FileKind &kind = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                             [&](const FileKind &k) { return k.name == name; });
        const std::vector<unsigned char> bytes = MadeFile(kind, size, "png");
        ASSERT_FALSE(bytes.empty()) << kind.name;
        const PictureRegion square{0, (size.h - size.w) / 2, size.w, size.w};
        EXPECT_EQ(BandsReported(bytes, WholeDecode(bytes), square, OpenPngReader),
                  (std::vector<std::int32_t>{290, 580, 870, 1160}))
            << kind.name;
    }
}

// Of a file cut short, a region whose rows are cut is refused with libpng's reason, as the
// toolkit refuses the whole picture; one above the cut is decoded exactly, since the reader stops
// after the region's last row.
TEST(PngDamage, CutShortRegionShownOrRowsAboveItRefused)
{
    const PictureSize size{64, 200};
    const std::vector<unsigned char> bytes = MadeFile(kKinds[0], size, "png");
    ASSERT_FALSE(bytes.empty());
    const wxImage whole = WholeDecode(bytes);
    const PictureRegion top{0, 0, 64, 64}, bottom{0, 136, 64, 64};
    std::vector<unsigned char> got(64 * 64 * 3);
    std::string error;
    const std::size_t cut = bytes.size() / 2;
    EXPECT_FALSE(ReadRegionOf(OpenPngReader, bytes.data(), cut, bottom, got.data(), error));
    EXPECT_EQ(error.rfind("PNG: ", 0), 0U) << error;
    error.clear();
    ASSERT_TRUE(ReadRegionOf(OpenPngReader, bytes.data(), cut, top, got.data(), error)) << error;
    EXPECT_EQ(FirstDifferentPixel(whole, top, got.data()), got.size() / 3);
}

// libpng holds a text chunk whole before reading it, whatever length it claims: 1.6 GB for a file
// of 172 bytes. The reader skips every chunk that does not change its pixels, so a picture under a
// 32 MB comment decodes in a child that may map only a little more than it has mapped already;
// AddressSanitizer's shadow memory leaves no such bound.
TEST(PngMemory, CommentChunkHeldWhole)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#endif
    const PictureSize size{64, 64};
    std::vector<unsigned char> bytes = MadeFile(kKinds[0], size, "png");
    ASSERT_FALSE(bytes.empty());
    const wxImage whole = WholeDecode(bytes);
    const std::string comment = PngChunk("tEXt", std::string("Comment\0", 8) + std::string(32U << 20U, 'x'));
    const std::size_t afterHeader = 8 + 25;
    bytes.insert(bytes.begin() + afterHeader, comment.begin(), comment.end());
    const PictureRegion square{0, 0, size.w, size.h};
    std::vector<unsigned char> got(static_cast<std::size_t>(size.w * size.h) * 3);
    const int status = ExitWithinAddressSpace(rlim_t{8} << 20, [&] {
        std::string error;
        const bool read = ReadRegionOf(OpenPngReader, bytes.data(), bytes.size(), square, got.data(), error);
        return read && FirstDifferentPixel(whole, square, got.data()) == got.size() / 3 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "the picture under the comment was not read";
}
} // namespace
