// The helper's Netpbm reader on bytes in memory, as the helper runs it: samples of known values in
// the variants that the toolkit reads wrong or not at all, and files that must be refused rather
// than filled in.
#include "pnm.h"
#include "region_fixtures.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
struct Picture
{
    std::int32_t width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// The reader's whole sequence as the helper runs it: the header, the pixels, then the whole
// picture as the region read.
bool Read(const std::string &bytes, Picture &picture, std::string &error)
{
    const std::unique_ptr<PictureReader> reader =
        OpenPnmReader(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    RegionInfo info;
    if (!reader->StatedSize(info, error) || !reader->Decode(info, error))
        return false;
    picture.width = info.width;
    picture.height = info.height;
    picture.rgb.resize(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) * 3);
    std::vector<std::string> warnings;
    return reader->ReadRegion({0, 0, info.width, info.height}, picture.rgb.data(), warnings, error, nullptr);
}

template <class T> std::string ParamName(const ::testing::TestParamInfo<T> &p)
{
    return p.param.name;
}

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

std::vector<unsigned char> Grey(std::initializer_list<int> samples)
{
    std::vector<unsigned char> rgb;
    for (int v : samples)
        rgb.insert(rgb.end(), 3, static_cast<unsigned char>(v));
    return rgb;
}

struct KnownPnm
{
    const char *name;
    std::string bytes;
    int w, h;
    std::vector<unsigned char> rgb;
};

const KnownPnm kKnownPnms[] = {
    // 16-bit samples keep their high byte, as a 16-bit PNG's do: 0x12FF gives 0x12, not 0x13.
    {"pgm_raw_16bit", "P5\n4 1\n65535\n" + Bytes({0x00, 0x00, 0x12, 0xFF, 0x80, 0x00, 0xFF, 0xFF}), 4, 1,
     Grey({0, 0x12, 0x80, 255})},
    {"pgm_plain_16bit", "P2\n4 1\n65535\n0 4863 32768 65535\n", 4, 1, Grey({0, 0x12, 0x80, 255})},
    {"ppm_raw_16bit",
     "P6\n2 1\n65535\n" + Bytes({0x12, 0xFF, 0x80, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFF, 0x01, 0x00}),
     2,
     1,
     {0x12, 0x80, 255, 0, 0, 1}},
    {"ppm_plain_16bit", "P3\n2 1\n65535\n4863 32768 65535\n1 255 256\n", 2, 1, {0x12, 0x80, 255, 0, 0, 1}},
    // Other maximum values scale to 0..255 rounding to the nearest: 2 of 1000 is 1, 500 is 128.
    {"pgm_plain_maxval_15", "P2\n4 1\n15\n0 1 7 15\n", 4, 1, Grey({0, 17, 119, 255})},
    {"pgm_raw_maxval_15", "P5\n4 1\n15\n" + Bytes({0, 1, 7, 15}), 4, 1, Grey({0, 17, 119, 255})},
    {"pgm_plain_maxval_1000", "P2\n5 1\n1000\n0 2 500 998 1000\n", 5, 1, Grey({0, 1, 128, 254, 255})},
    {"ppm_raw_maxval_1000",
     "P6\n2 1\n1000\n" + Bytes({0, 0, 0, 2, 1, 244, 3, 230, 3, 232, 0, 1}),
     2,
     1,
     {0, 1, 128, 254, 255, 0}},
    {"ppm_raw_maxval_100", "P6\n1 1\n100\n" + Bytes({10, 50, 100}), 1, 1, {26, 128, 255}},
    // In a bitmap 1 is black; a raw bitmap's rows start on a byte, whatever the padding bits hold.
    {"pbm_plain_odd_width", "P1\n# a comment\n3 2\n1 0 1\n0 1 0\n", 3, 2, Grey({0, 255, 0, 255, 0, 255})},
    {"pbm_plain_without_separators", "P1\n5 1\n01101", 5, 1, Grey({255, 0, 0, 255, 0})},
    {"pbm_raw_odd_width", "P4\n10 2\n" + Bytes({0xA0, 0xFF, 0x5F, 0x00}), 10, 2,
     Grey({0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 255})},
    // Comments may stand between any two fields of a header, and one in place of its last byte.
    {"ppm_comments_everywhere",
     "P6 #a\n#b\n2#c\n 1 # d\n255#e\n" + Bytes({1, 2, 3, 4, 5, 6}),
     2,
     1,
     {1, 2, 3, 4, 5, 6}},
};

class PnmSamples : public ::testing::TestWithParam<KnownPnm>
{
};

TEST_P(PnmSamples, SampleDecodedToWrongByte)
{
    const KnownPnm &k = GetParam();
    ASSERT_EQ(k.rgb.size(), static_cast<std::size_t>(k.w * k.h * 3));
    Picture picture;
    std::string error;
    ASSERT_TRUE(Read(k.bytes, picture, error)) << error;
    ASSERT_EQ(picture.width, k.w);
    ASSERT_EQ(picture.height, k.h);
    EXPECT_EQ(picture.rgb, k.rgb);
}

INSTANTIATE_TEST_SUITE_P(Pnm, PnmSamples, ::testing::ValuesIn(kKnownPnms), ParamName<KnownPnm>);

struct BadPnm
{
    const char *name;
    std::string bytes;
    const char *phrase; // what the error must say
};

const BadPnm kBadPnms[] = {
    {"ppm_raw_truncated", "P6\n2 1\n255\n" + Bytes({1, 2, 3}), "ends before"},
    {"pgm_raw_16bit_truncated", "P5\n2 1\n65535\n" + Bytes({1, 2, 3}), "ends before"},
    {"pbm_raw_truncated", "P4\n10 2\n" + Bytes({0xA0, 0xFF, 0x5F}), "ends before"},
    {"pbm_plain_truncated", "P1\n3 2\n1 0 1\n0 1\n", "ends before"},
    {"ppm_plain_truncated", "P3\n2 1\n255\n1 2 3 4\n", "ends before"},
    {"pgm_plain_truncated_in_trailing_space", "P2\n3 1\n65535\n100 200        \n", "ends before"},
    {"header_cut_short", "P6\n2 1\n", "header"},
    {"pgm_plain_sample_above_maxval", "P2\n2 1\n15\n3 16\n", "above"},
    {"pgm_raw_sample_above_maxval", "P5\n2 1\n15\n" + Bytes({3, 16}), "above"},
    {"maxval_zero", "P2\n1 1\n0\n0\n", "maximum sample value"},
    {"maxval_over_16_bits", "P2\n1 1\n65536\n0\n", "maximum sample value"},
    {"zero_width", "P5\n0 5\n255\n", "no pixels"},
    {"letters_among_samples", "P2\n2 1\n255\n1 x\n", "other than numbers"},
};

class BadPnms : public ::testing::TestWithParam<BadPnm>
{
};

TEST_P(BadPnms, BadPnmShownAsPicture)
{
    const BadPnm &b = GetParam();
    Picture picture;
    std::string error;
    EXPECT_FALSE(Read(b.bytes, picture, error));
    std::transform(error.begin(), error.end(), error.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_NE(error.find(b.phrase), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Pnm, BadPnms, ::testing::ValuesIn(kBadPnms), ParamName<BadPnm>);

// A claimed size is read from the header alone, so that the helper can refuse a picture over its
// budget before any pixel is made.
TEST(PnmBudget, HugeClaimDecodedOrSizeLost)
{
    const std::string bytes = "P6\n#" + std::string(300, 'x') + "\n20000 30000\n255\n" + std::string(3, '\1');
    const std::unique_ptr<PictureReader> reader =
        OpenPnmReader(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    RegionInfo info;
    std::string error;
    ASSERT_TRUE(reader->StatedSize(info, error)) << error;
    EXPECT_EQ(info.width, 20000);
    EXPECT_EQ(info.height, 30000);
    EXPECT_TRUE(info.heldWhole);
}

// A picture decoded whole, as every Netpbm file is, reaches the viewer band by band as its square
// is copied out, as one decoded row by row does, rather than in one piece at the decode's end.
TEST(PnmBands, WholePictureTakenInOnePiece)
{
    const PictureSize size{1203, 1901}; // a square of 1203 rows of 3609 bytes: bands of 290 rows
    const std::vector<unsigned char> bytes = MadeFile({"ppm", "true"}, size, "ppm");
    ASSERT_FALSE(bytes.empty());
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNM) == nullptr)
        wxImage::AddHandler(new wxPNMHandler);
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    const wxImage whole(stream, wxBITMAP_TYPE_PNM);
    const PictureRegion square{0, (size.h - size.w) / 2, size.w, size.w};
    EXPECT_EQ(BandsReported(bytes, whole, square, OpenPnmReader),
              (std::vector<std::int32_t>{290, 580, 870, 1160}));
}
} // namespace
