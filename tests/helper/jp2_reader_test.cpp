// The helper's JPEG 2000 reader decodes a rectangle of a picture through OpenJPEG's decode area:
// its pixels must be byte for byte those of a whole decode, tiled and lossy (whose wavelet reaches
// past a rectangle's edges) or with subsampled chroma (whose samples cover two pixels each way),
// for rectangles at odd places, against the picture's edges included, one after another from one
// reader. The tiles that a codestream claims, and the code-blocks of those that a region touches,
// are weighed before OpenJPEG lays them out, and memory running out is told from damage.
#include "jp2_fixture.h"
#include "jp2_reader.h"
#include "region_fixtures.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <wx/image.h>
#include <wx/imagpnm.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Detail in every channel, so that a shifted row, column or chroma sample shows.
std::vector<Jp2Plane> Detailed(int w, int h, OPJ_UINT32 chromaStep)
{
    std::vector<Jp2Plane> planes(3);
    for (std::size_t c = 0; c < 3; ++c)
    {
        const int step = c == 0 ? 1 : static_cast<int>(chromaStep);
        const int cw = SubsampledSide(w, static_cast<OPJ_UINT32>(step)),
                  ch = SubsampledSide(h, static_cast<OPJ_UINT32>(step));
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                planes[c].push_back(
                    static_cast<int>((static_cast<unsigned>(x * 7 + y * 13 + static_cast<int>(c) * 50) ^
                                      static_cast<unsigned>(x * y)) &
                                     0xFF));
    }
    return planes;
}

struct Kind
{
    const char *name;
    Jp2Coding coding;
};

void PrintTo(const Kind &kind, std::ostream *os)
{
    *os << kind.name;
}

Jp2Coding TiledLossy()
{
    Jp2Coding coding;
    coding.jp2 = false;
    coding.lossless = false;
    coding.tile = 32;
    coding.resolutions = 4;
    coding.order = OPJ_RPCL;
    return coding;
}

Jp2Coding Subsampled(bool lossless)
{
    Jp2Coding coding;
    coding.lossless = lossless;
    coding.space = OPJ_CLRSPC_SYCC;
    coding.chromaStep = 2;
    return coding;
}

const Kind kKinds[] = {
    {"tiled_lossy_rgb", TiledLossy()},
    {"sycc_420_lossless", Subsampled(true)},
    {"sycc_420_lossy", Subsampled(false)},
};

// Odd sizes, so that the square's offsets are odd and tiles and chroma samples partial.
const PictureSize kSizes[] = {{173, 91}, {91, 173}, {64, 64}, {1, 33}, {33, 1}, {5, 3}};

// What OpenJPEG's own opj_decompress makes of the whole picture, sYCC turned into RGB.
wxImage WholeDecode(const std::string &bytes, bool jp2)
{
    const std::string base = ScratchDir() + "/whole", named = base + (jp2 ? ".jp2" : ".j2k"),
                      ppm = base + ".ppm";
    std::ofstream(named, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (std::system(("opj_decompress -quiet -i " + named + " -o " + ppm + " >/dev/null 2>&1").c_str()) != 0)
        return {};
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNM) == nullptr)
        wxImage::AddHandler(new wxPNMHandler);
    wxImage image;
    image.LoadFile(ppm, wxBITMAP_TYPE_PNM);
    return image;
}

class Jp2Kinds : public ::testing::TestWithParam<Kind>
{
};

TEST_P(Jp2Kinds, RegionDiffersFromWholeDecode)
{
    const Jp2Coding &coding = GetParam().coding;
    for (const PictureSize size : kSizes)
    {
        const std::string bytes =
            EncodeJp2(Detailed(size.w, size.h, coding.chromaStep), size.w, size.h, coding);
        ASSERT_FALSE(bytes.empty()) << "could not make the picture";
        const wxImage whole = WholeDecode(bytes, coding.jp2);
        ASSERT_TRUE(whole.IsOk());
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
        const std::unique_ptr<PictureReader> reader = OpenJp2Reader(data, bytes.size());
        RegionInfo info;
        std::string error;
        ASSERT_TRUE(reader->StatedSize(info, error)) << error;
        EXPECT_FALSE(info.heldWhole);
        ASSERT_TRUE(reader->Decode(info, error)) << error;
        ASSERT_EQ(info.width, size.w);
        ASSERT_EQ(info.height, size.h);
        const int side = std::min(size.w, size.h);
        const PictureRegion regions[] = {{(size.w - side) / 2, (size.h - side) / 2, side, side},
                                         {size.w / 3 | 1, size.h / 3 | 1, size.w - (size.w / 3 | 1), 1},
                                         {size.w - 1, size.h - 1, 1, 1},
                                         {0, 0, size.w, size.h},
                                         {size.w / 2 | 1, 0, 1, size.h}};
        for (const PictureRegion &r : regions)
        {
            if (!RegionInside(r, size.w, size.h))
                continue;
            std::vector<unsigned char> rgb(static_cast<std::size_t>(r.width) *
                                           static_cast<std::size_t>(r.height) * 3);
            std::vector<std::string> warnings;
            ASSERT_TRUE(reader->ReadRegion(r, rgb.data(), warnings, error, nullptr)) << error;
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) +
                                       static_cast<std::size_t>(x)) *
                                          3 +
                                      static_cast<std::size_t>(c)],
                                  whole.GetData()[(static_cast<std::size_t>(r.y + y) *
                                                       static_cast<std::size_t>(size.w) +
                                                   static_cast<std::size_t>(r.x + x)) *
                                                      3 +
                                                  static_cast<std::size_t>(c)])
                            << size.w << "x" << size.h << " region at " << r.x << "," << r.y << " " << r.width
                            << "x" << r.height << ": pixel " << x << "," << y << " channel " << c;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Jp2Kinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind> &p) { return std::string(p.param.name); });

// A codestream's tile numbers name at most 65535 tiles, and OpenJPEG lays out a tile's coding
// parameters for each as it reads the header: more tiles than that are refused, and so are more
// tiles than of 64 x 64 pixels on average, beyond the first 1024, before OpenJPEG reads them.
// A tall picture's region comes in bands, each reported once its rows are converted, in colour
// and in grey.
TEST(Jp2Bands, BandsReportedWrong)
{
    const int w = 400, h = 2000;
    for (const bool grey : {false, true})
    {
        SCOPED_TRACE(grey ? "grey" : "colour");
        std::vector<Jp2Plane> planes = Detailed(w, h, 1);
        if (grey)
            planes.resize(1);
        const std::string bytes = EncodeJp2(planes, w, h, Jp2Coding{});
        ASSERT_FALSE(bytes.empty()) << "could not make the picture";
        const wxImage whole = WholeDecode(bytes, true);
        ASSERT_TRUE(whole.IsOk());
        const std::vector<unsigned char> data(bytes.begin(), bytes.end());
        EXPECT_EQ(BandsReported(data, whole, {0, 0, w, h}, OpenJp2Reader).size(),
                  static_cast<std::size_t>((h - 1) / BandRows(w * 3)));
    }
}

TEST(Jp2Tiles, TilesBeyondTheLimitStatedOrTheLimitRefused)
{
    struct Claim
    {
        std::uint32_t w, h, tile;
        bool stated;
    };
    const Claim claims[] = {{65535 * 64, 64, 64, true}, {65536 * 64, 64, 64, false}, {256, 256, 1, false},
                            {1024, 1, 1, true},         {1025, 1, 1, false},         {2048, 4096, 64, true},
                            {2048, 4096, 63, false}};
    for (const Claim &claim : claims)
    {
        const std::string bytes = CodestreamClaiming(claim.w, claim.h, claim.tile, claim.tile);
        const std::unique_ptr<PictureReader> reader =
            OpenJp2Reader(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        RegionInfo info;
        std::string error;
        EXPECT_EQ(reader->StatedSize(info, error), claim.stated) << claim.w << "x" << claim.h;
        if (!claim.stated)
        {
            EXPECT_NE(error.find("more tiles"), std::string::npos) << error;
        }
    }
}
// OpenJPEG lays out a record for each code-block of the tiles that the region touches, of the
// whole tile, before it decodes: a tile a few pixels across and millions long, or code-blocks of
// 4 x 4 samples, cost it gigabytes for a region of a few pixels, and are refused before it reads
// them; the coding of a sound picture is not. The first claim is a fuzzer's find, 138 bytes that
// took OpenJPEG past 2.9 GB.
TEST(Jp2CodeBlocks, BlocksOfTouchedTilesLaidOutOrSoundCodingRefused)
{
    struct Claim
    {
        std::uint32_t w, h;
        unsigned levels, block, tilePartBlock;
        bool refused;
    };
    const Claim claims[] = {
        {100663316, 4, 2, 6, 0, true}, {4, 100663316, 2, 6, 0, true}, {1024, 1024, 5, 2, 0, true},
        {1024, 1024, 5, 6, 2, true},   {1024, 1024, 5, 6, 0, false},  {1024, 1024, 5, 4, 0, false},
        {1024, 1024, 0, 3, 0, false},  {4096, 64, 5, 5, 0, false},    {3072, 3072, 5, 4, 0, false},
    };
    for (const Claim &claim : claims)
    {
        const std::string bytes =
            CodestreamCoded(claim.w, claim.h, claim.levels, claim.block, claim.tilePartBlock);
        const std::unique_ptr<PictureReader> reader =
            OpenJp2Reader(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        RegionInfo info;
        std::string error;
        ASSERT_TRUE(reader->StatedSize(info, error) && reader->Decode(info, error)) << error;
        const std::int32_t side = std::min(info.width, info.height);
        std::vector<unsigned char> rgb(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3);
        std::vector<std::string> warnings;
        reader->ReadRegion({(info.width - side) / 2, (info.height - side) / 2, side, side}, rgb.data(),
                           warnings, error, nullptr);
        EXPECT_EQ(error.find("blocks too small") != std::string::npos, claim.refused)
            << claim.w << "x" << claim.h << " in blocks of 2^" << claim.block << ": " << error;
    }
}

// OpenJPEG holds the region's samples and its working copy of them, four bytes a sample each: a
// decode that its memory cannot hold says so, not that the file is damaged. The child that decodes
// may map only a little more than it has mapped already; AddressSanitizer's shadow memory leaves
// no such bound.
TEST(Jp2Memory, MemoryRunningOutCalledDamage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#endif
    const int side = 2000;
    Jp2Coding lossy;
    lossy.lossless = false;
    const std::string bytes = EncodeJp2(Detailed(side, side, 1), side, side, lossy);
    ASSERT_FALSE(bytes.empty());
    std::vector<unsigned char> rgb(static_cast<std::size_t>(side) * side * 3);
    const int status = ExitWithinAddressSpace(rlim_t{8} << 20, [&] {
        const std::unique_ptr<PictureReader> reader =
            OpenJp2Reader(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        RegionInfo info;
        std::string error;
        std::vector<std::string> warnings;
        const bool read = reader->StatedSize(info, error) && reader->Decode(info, error) &&
                          reader->ReadRegion({0, 0, side, side}, rgb.data(), warnings, error, nullptr);
        return read ? 2 : error.find("not enough memory") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << (status == 2 ? "decoded within the limit" : "called damage");
}
} // namespace
