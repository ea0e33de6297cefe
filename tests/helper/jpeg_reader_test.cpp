// The helper's JPEG reader decodes a rectangle of a picture: its pixels must be byte for byte those
// of a whole decode through the toolkit's handler, for every way a JPEG can be made (chroma
// subsampling, grey, CMYK, progressive, restart intervals) and for rectangles at odd places,
// against the picture's edges included.
#include "jpeg_reader.h"
#include "region_fixtures.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <string>
#include <vector>

namespace
{
using Kind = FileKind;

const Kind kKinds[] = {
    {"sampling_444", "cjpeg -quality 90 -sample 1x1 %s.ppm > %s.jpg"},
    {"sampling_422", "cjpeg -quality 90 -sample 2x1 %s.ppm > %s.jpg"},
    {"sampling_420", "cjpeg -quality 90 -sample 2x2 %s.ppm > %s.jpg"},
    {"sampling_440", "cjpeg -quality 90 -sample 1x2 %s.ppm > %s.jpg"},
    {"sampling_411", "cjpeg -quality 90 -sample 4x1 %s.ppm > %s.jpg"},
    {"grey", "cjpeg -quality 90 -grayscale %s.ppm > %s.jpg"},
    {"progressive_420", "cjpeg -quality 85 -sample 2x2 -progressive %s.ppm > %s.jpg"},
    {"restart_every_row_420", "cjpeg -quality 85 -sample 2x2 -restart 1 %s.ppm > %s.jpg"},
    {"restart_every_5_blocks_422", "cjpeg -quality 85 -sample 2x1 -restart 5B %s.ppm > %s.jpg"},
    {"cmyk", "convert %s.ppm -colorspace CMYK -quality 90 %s.jpg"},
};

// Odd sizes, so that the last iMCU is partial and the square's offsets are odd.
const PictureSize kSizes[] = {{173, 91}, {91, 173}, {64, 64}, {257, 37}, {1, 33}, {33, 1}};

wxImage WholeDecode(const std::vector<unsigned char> &bytes)
{
    if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr)
        wxImage::AddHandler(new wxJPEGHandler);
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    image.LoadFile(stream, wxBITMAP_TYPE_JPEG);
    return image;
}

class JpegKinds : public ::testing::TestWithParam<Kind>
{
};

TEST_P(JpegKinds, RegionDiffersFromWholeDecode)
{
    for (const PictureSize size : kSizes)
    {
        const std::vector<unsigned char> bytes = MadeFile(GetParam(), size, "jpg");
        ASSERT_FALSE(bytes.empty()) << "could not make the picture";
        RegionInfo info;
        ExpectRegionsOfWholeDecode(bytes, size, WholeDecode(bytes), OpenJpegReader, info);
        EXPECT_EQ(info.heldWhole, std::string(GetParam().name) == "progressive_420");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind> &p) { return std::string(p.param.name); });
// Each band reported must already be in the buffer, rows only grow, and the last band is left to
// the decode's end.
TEST(JpegBands, RowsReportedBeforeTheyAreDecoded)
{
    const PictureSize size{1203, 1901}; // bands of 290 rows of the square
    const std::vector<unsigned char> bytes = MadeFile(kKinds[2], size, "jpg");
    ASSERT_FALSE(bytes.empty());
    const PictureRegion square{0, (size.h - size.w) / 2, size.w, size.w};
    EXPECT_EQ(BandsReported(bytes, WholeDecode(bytes), square, OpenJpegReader),
              (std::vector<std::int32_t>{290, 580, 870, 1160}));
}
} // namespace
