// The helper's JPEG reader decodes a rectangle of a picture: its pixels must be byte for byte those
// of a whole decode through the toolkit's handler, for every way a JPEG can be made (chroma
// subsampling, grey, CMYK, progressive, restart intervals) and for rectangles at odd places,
// against the picture's edges included.
#include "jpeg_reader.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace
{
struct Kind
{
    const char *name;
    const char *command; // makes %s.jpg from %s.ppm
};

// cjpeg from libjpeg-turbo's tools; ImageMagick for what cjpeg does not make.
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

void PrintTo(const Kind &kind, std::ostream *os)
{
    *os << kind.name;
}

struct Size
{
    int w, h;
};

// Odd sizes, so that the last iMCU is partial and the square's offsets are odd.
const Size kSizes[] = {{173, 91}, {91, 173}, {64, 64}, {257, 37}, {1, 33}, {33, 1}};

std::string Scratch()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/tarnel-jpeg-XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

// A picture with detail at every scale and in every channel, so that a shifted row, column or
// chroma sample shows.
void WritePpm(const std::string &path, int w, int h)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const unsigned v = static_cast<unsigned>(x * 7 + y * 13) ^ static_cast<unsigned>(x * y);
            out.put(static_cast<char>(v & 0xFF));
            out.put(static_cast<char>((x * 255 / (w > 1 ? w - 1 : 1)) ^ (y & 8 ? 0x40 : 0)));
            out.put(static_cast<char>((y * 255 / (h > 1 ? h - 1 : 1)) ^ ((x / 3) & 1 ? 0x22 : 0)));
        }
}

std::vector<unsigned char> Made(const Kind &kind, Size size)
{
    const std::string base =
        Scratch() + "/" + kind.name + "_" + std::to_string(size.w) + "x" + std::to_string(size.h);
    WritePpm(base + ".ppm", size.w, size.h);
    char command[1024];
    std::snprintf(command, sizeof command, kind.command, base.c_str(), base.c_str());
    if (std::system(command) != 0)
        return {};
    std::ifstream in(base + ".jpg", std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

wxImage WholeDecode(const std::vector<unsigned char> &bytes)
{
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    image.LoadFile(stream, wxBITMAP_TYPE_JPEG);
    return image;
}

class JpegKinds : public ::testing::TestWithParam<Kind>
{
protected:
    static void SetUpTestSuite() { wxImage::AddHandler(new wxJPEGHandler); }
};

TEST_P(JpegKinds, RegionDiffersFromWholeDecode)
{
    for (const Size size : kSizes)
    {
        const std::vector<unsigned char> bytes = Made(GetParam(), size);
        ASSERT_FALSE(bytes.empty()) << "could not make the picture";
        const wxImage whole = WholeDecode(bytes);
        ASSERT_TRUE(whole.IsOk());
        JpegInfo info;
        std::string error;
        ASSERT_TRUE(ReadJpegInfo(bytes.data(), bytes.size(), info, error)) << error;
        ASSERT_EQ(info.width, size.w);
        ASSERT_EQ(info.height, size.h);

        const int side = std::min(size.w, size.h);
        const JpegRegion regions[] = {
            {(size.w - side) / 2, (size.h - side) / 2, side, side}, // the centred square
            {0, 0, size.w, size.h},                                 // everything
            {size.w - 1, size.h - 1, 1, 1},                         // the last pixel
            {size.w / 3, size.h / 5, (size.w + 2) / 3, (size.h + 1) / 2},
        };
        for (const JpegRegion &r : regions)
        {
            std::vector<unsigned char> got(static_cast<std::size_t>(r.width) *
                                           static_cast<std::size_t>(r.height) * 3);
            std::vector<std::string> warnings;
            ASSERT_TRUE(ReadJpegRegion(bytes.data(), bytes.size(), r, got.data(), warnings, error)) << error;
            const wxImage want = whole.GetSubImage(wxRect(r.x, r.y, r.width, r.height));
            const std::vector<unsigned char> wanted(want.GetData(), want.GetData() + got.size());
            std::size_t firstDifference = 0;
            while (firstDifference < got.size() && got[firstDifference] == wanted[firstDifference])
                ++firstDifference;
            EXPECT_EQ(firstDifference, got.size())
                << size.w << " x " << size.h << ", region " << r.x << "," << r.y << " " << r.width << " x "
                << r.height << ": first different byte at pixel " << firstDifference / 3;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind> &p) { return std::string(p.param.name); });
} // namespace
