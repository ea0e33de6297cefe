// The helper's TIFF reader decodes a rectangle of a picture: its pixels must be byte for byte those
// of a whole decode through the toolkit's handler, for strips and tiles, contiguous and separate
// planes, every common compression, grey, bilevel, palette, 16-bit and transparent pictures, and
// the orientations that libtiff applies in part; and for rectangles at odd places, against the
// picture's edges included.
#include "file_bytes.h"
#include "region_fixtures.h"
#include "tiff_reader.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <string>
#include <vector>

namespace
{
// ImageMagick's convert. The banded kinds state their strips' or tiles' rows, which decide
// whether a picture of few rows is held whole.
struct TiffKind
{
    FileKind file;
    std::uint32_t rowsHeld; // 0: read whole
};

void PrintTo(const TiffKind &kind, std::ostream *os)
{
    *os << kind.file.name;
}

const TiffKind kKinds[] = {
    {{"rgb_8", "convert %s.ppm -compress None -define tiff:rows-per-strip=8 TIFF:%s.tif"}, 8},
    {{"rgb_8_lzw", "convert %s.ppm -compress LZW -define tiff:rows-per-strip=5 TIFF:%s.tif"}, 5},
    {{"rgb_16_zip", "convert %s.ppm -depth 16 -compress Zip -define tiff:rows-per-strip=8 TIFF:%s.tif"}, 8},
    {{"grey_8", "convert %s.ppm -colorspace Gray -type Grayscale -define tiff:rows-per-strip=8 TIFF:%s.tif"},
     8},
    {{"bilevel_1", "convert %s.ppm -monochrome -define tiff:rows-per-strip=8 TIFF:%s.tif"}, 8},
    {{"palette_8", "convert %s.ppm -type Palette -define tiff:rows-per-strip=8 TIFF:%s.tif"}, 8},
    {{"rgba_8", "convert %s.ppm -alpha set -channel A -fx '(i%%5)/4' +channel -define tiff:rows-per-strip=8 "
                "TIFF:%s.tif"},
     8},
    {{"jpeg_ycbcr", "convert %s.ppm -compress JPEG -quality 90 -define tiff:rows-per-strip=16 TIFF:%s.tif"},
     16},
    {{"tiled_16_lzw", "convert %s.ppm -compress LZW -define tiff:tile-geometry=16x16 TIFF:%s.tif"}, 16},
    {{"planes_separate", "convert %s.ppm -interlace Plane -define tiff:rows-per-strip=8 TIFF:%s.tif"}, 8},
    {{"one_strip_lzw", "convert %s.ppm -compress LZW -define tiff:rows-per-strip=100000 TIFF:%s.tif"},
     100000},
    {{"mirrored_and_upside_down", "convert %s.ppm -orient BottomRight TIFF:%s.tif"}, 0},
    {{"turned_quarter", "convert %s.ppm -orient RightTop TIFF:%s.tif"}, 0},
};

// Odd sizes, so that the square's offsets are odd and strips and tiles partial; one pixel wide and
// one high.
const PictureSize kSizes[] = {{173, 91}, {91, 173}, {64, 64}, {257, 37}, {1, 33}, {33, 1}, {5, 3}};

wxImage WholeDecode(const std::vector<unsigned char> &bytes)
{
    if (wxImage::FindHandler(wxBITMAP_TYPE_TIFF) == nullptr)
        wxImage::AddHandler(new wxTIFFHandler);
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    image.LoadFile(stream, wxBITMAP_TYPE_TIFF);
    return image;
}

class TiffKinds : public ::testing::TestWithParam<TiffKind>
{
};

TEST_P(TiffKinds, RegionDiffersFromWholeDecode)
{
    const TiffKind &kind = GetParam();
    for (const PictureSize size : kSizes)
    {
        const std::vector<unsigned char> bytes = MadeFile(kind.file, size, "tif");
        ASSERT_FALSE(bytes.empty()) << "could not make the picture";
        RegionInfo info;
        ExpectRegionsOfWholeDecode(bytes, size, WholeDecode(bytes), OpenTiffReader, info);
        const std::uint32_t rows = std::min<std::uint32_t>(kind.rowsHeld, static_cast<std::uint32_t>(size.h));
        EXPECT_EQ(info.heldWhole, kind.rowsHeld == 0 || rows * 4 > static_cast<std::uint32_t>(size.h))
            << size.w << " x " << size.h;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TiffKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<TiffKind> &p) {
                             return std::string(p.param.file.name);
                         });

// libtiff 4.5 refuses an uncompressed tile whose bytes are not a whole number of kilobytes when
// it reads the file through its procedures rather than in place, as the toolkit's handler does:
// the reader must still show such a picture, as other viewers do.
TEST(TiffTiles, UncompressedTileOfOddBytesRefused)
{
    for (const PictureSize size : {PictureSize{80, 48}, PictureSize{2400, 32}, PictureSize{2048, 16}})
    {
        wxImage picture(size.w, size.h, false);
        unsigned char *d = picture.GetData();
        for (int i = 0; i < size.w * size.h * 3; ++i)
            d[i] = static_cast<unsigned char>(i * 7 + i / 3);
        const std::string tiff = OneTileTiff(picture.GetData(), static_cast<std::uint32_t>(size.w),
                                             static_cast<std::uint32_t>(size.h));
        RegionInfo info;
        ExpectRegionsOfWholeDecode(std::vector<unsigned char>(tiff.begin(), tiff.end()), size, picture,
                                   OpenTiffReader, info);
    }
}

TEST(TiffBands, RowsReportedBeforeTheyAreDecoded)
{
    const PictureSize size{1203, 1901}; // bands of 290 rows, whole strips of 5
    const std::vector<unsigned char> bytes = MadeFile(kKinds[1].file, size, "tif");
    ASSERT_FALSE(bytes.empty());
    const PictureRegion square{0, (size.h - size.w) / 2, size.w, size.w};
    const std::vector<std::int32_t> bands = BandsReported(bytes, WholeDecode(bytes), square, OpenTiffReader);
    // The square starts on row 349, inside a strip: the first band ends on the strip boundary at 635.
    EXPECT_EQ(bands, (std::vector<std::int32_t>{286, 576, 866, 1156}));
}
} // namespace
