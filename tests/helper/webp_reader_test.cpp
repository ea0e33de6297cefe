// The helper's WebP reader decodes a rectangle of a picture with libwebp's cropping, incrementally:
// its pixels must be byte for byte those of a whole decode by libwebp, lossy (whose chroma
// upsampling reaches past a crop's edges) or lossless, with transparency or animated, and for
// rectangles at odd places, against the picture's edges included.
#include "region_fixtures.h"
#include "webp_reader.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <wx/image.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// libwebp's own tools, with ImageMagick for the transparency and the frames.
const FileKind kKinds[] = {
    {"lossy", "cwebp -quiet -q 80 %s.ppm -o %s.webp"},
    {"lossy_sharp_yuv", "cwebp -quiet -q 95 -sharp_yuv -f 60 %s.ppm -o %s.webp"},
    {"lossless", "cwebp -quiet -lossless %s.ppm -o %s.webp"},
    {"lossy_alpha", "convert %s.ppm -alpha set -channel A -fx '(i%%5)/4' +channel PNG32:%s.a.png && "
                    "cwebp -quiet -q 80 %s.a.png -o %s.webp"},
    {"animated_lossy", "convert %s.ppm PNG24:%s.1.png && convert %s.ppm -negate PNG24:%s.2.png && "
                       "img2webp -lossy -q 80 %s.1.png %s.2.png -o %s.webp > /dev/null"},
};

// Odd sizes, so that the square's offsets are odd and the macroblocks partial; one pixel wide
// and one high.
const PictureSize kSizes[] = {{173, 91}, {91, 173}, {64, 64}, {257, 37},
                              {1, 33},   {33, 1},   {5, 3},   {301, 517}};

// The whole picture as libwebp decodes it, of an animation the first frame on its canvas.
wxImage WholeDecode(const std::vector<unsigned char> &bytes)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return {};
    wxImage image(features.width, features.height, false);
    const std::size_t pixels =
        static_cast<std::size_t>(features.width) * static_cast<std::size_t>(features.height);
    if (!features.has_animation)
    {
        if (WebPDecodeRGBInto(bytes.data(), bytes.size(), image.GetData(), pixels * 3, features.width * 3) ==
            nullptr)
            return {};
        return image;
    }
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    const WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    std::uint8_t *rgba = nullptr;
    int timestamp = 0;
    const bool decoded = decoder != nullptr && WebPAnimDecoderGetNext(decoder, &rgba, &timestamp);
    for (std::size_t i = 0; decoded && i < pixels; ++i)
        std::memcpy(image.GetData() + i * 3, rgba + i * 4, 3);
    WebPAnimDecoderDelete(decoder);
    return decoded ? image : wxImage();
}

class WebpKinds : public ::testing::TestWithParam<FileKind>
{
};

TEST_P(WebpKinds, RegionDiffersFromWholeDecode)
{
    const std::string name = GetParam().name;
    for (const PictureSize size : kSizes)
    {
        const std::vector<unsigned char> bytes = MadeFile(GetParam(), size, "webp");
        ASSERT_FALSE(bytes.empty()) << "could not make the picture";
        RegionInfo info;
        ExpectRegionsOfWholeDecode(bytes, size, WholeDecode(bytes), OpenWebpReader, info);
        EXPECT_EQ(info.heldWhole, name == "lossy_alpha" || name == "animated_lossy");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebpKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FileKind> &p) {
                             return std::string(p.param.name);
                         });

// Each band reported must already be in the buffer, rows only grow, and the last band is left to
// the decode's end.
TEST(WebpBands, RowsReportedBeforeTheyAreDecoded)
{
    const PictureSize size{1203, 1901};
    const std::vector<unsigned char> bytes = MadeFile(kKinds[0], size, "webp");
    ASSERT_FALSE(bytes.empty());
    const PictureRegion square{0, (size.h - size.w) / 2, size.w, size.w};
    EXPECT_GE(BandsReported(bytes, WholeDecode(bytes), square, OpenWebpReader).size(), 2U);
}

// Of a file cut short, a region whose data is cut is refused; one above the cut is decoded exactly,
// since the decoder stops after the region's last row.
TEST(WebpDamage, CutShortRegionShownOrRowsAboveItRefused)
{
    const PictureSize size{64, 200};
    for (const FileKind &kind : {kKinds[0], kKinds[2]})
    {
        const std::vector<unsigned char> bytes = MadeFile(kind, size, "webp");
        ASSERT_FALSE(bytes.empty());
        const wxImage whole = WholeDecode(bytes);
        const PictureRegion top{0, 0, 64, 64}, bottom{0, 136, 64, 64};
        std::vector<unsigned char> got(64 * 64 * 3);
        std::string error;
        const std::size_t cut = bytes.size() - 20;
        EXPECT_FALSE(ReadRegionOf(OpenWebpReader, bytes.data(), cut, bottom, got.data(), error)) << kind.name;
        EXPECT_FALSE(error.empty());
        error.clear();
        ASSERT_TRUE(ReadRegionOf(OpenWebpReader, bytes.data(), cut, top, got.data(), error))
            << kind.name << error;
        EXPECT_EQ(FirstDifferentPixel(whole, top, got.data()), got.size() / 3) << kind.name;
    }
}
} // namespace
