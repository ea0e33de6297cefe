// Hostile files: each is refused with a reason or shown, and the helper that read it goes on to
// read the next.
#include "decode_fixtures.h"

namespace
{
// ---------------------------------------------------------------------------------------------
// Hostile WebP, HEIF, AVIF and JPEG XL files: each is refused with a reason or shown, and the
// helper that read it goes on to read the next

std::string HeifMade(const std::string &name, const std::string &args)
{
    return ViaHeifEnc(Path(name), {16, 8}, args).IsOk() ? ReadFile(Path(name)) : std::string();
}

// Every ispe box, which states a picture's size (the coded one's, the cropped one's), set to claim
// w x h.
std::string HeifClaiming(std::string heif, std::uint32_t w, std::uint32_t h)
{
    for (std::size_t at = heif.find("ispe"); at != std::string::npos && at + 16 <= heif.size();
         at = heif.find("ispe", at + 16))
        heif.replace(at + 8, 8, Be32(w) + Be32(h));
    return heif;
}

std::string WebpVp8x(std::uint32_t w, std::uint32_t h)
{
    const std::string body = "WEBPVP8X" + Le32(10) + Le32(0) + Le32(w - 1).substr(0, 3) +
                             Le32(h - 1).substr(0, 3) + "VP8L" + Le32(5) + std::string("\x2f\0\0\0\0\0", 6);
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string WebpVp8l(std::uint32_t w, std::uint32_t h, bool alpha = false)
{
    const std::uint32_t bits = (w - 1) | (h - 1) << 14 | (alpha ? 1U << 28 : 0U);
    const std::string body = "WEBPVP8L" + Le32(6) + "\x2f" + Le32(bits) + std::string(1, '\0');
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string WebpVp8(std::uint32_t w, std::uint32_t h)
{
    const std::string frame =
        std::string("\x50\x01\x00\x9d\x01\x2a", 6) + Le16(w) + Le16(h) + std::string(20, '\0');
    const std::string body = "WEBPVP8 " + Le32(static_cast<std::uint32_t>(frame.size())) + frame;
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A PNG that claims w x h pixels of 8-bit RGB, its rows a few bytes of deflate that end at once.
std::string PngClaiming(std::uint32_t w, std::uint32_t h, bool interlaced)
{
    const std::string header =
        Be32(w) + Be32(h) + std::string("\x08\x02\x00\x00", 4) + std::string(1, interlaced ? '\x01' : '\x00');
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
           PngChunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + PngChunk("IEND", "");
}

struct Hostile
{
    const char *name;
    std::function<std::string()> bytes;
    const char *reason; // a phrase the reason must hold, or null when the file may also be shown
};

const Hostile kHostile[] = {
    // Of a PNG stored row after row only the square is held, so a panorama's claim is read and
    // fails on its data; an interlaced one is held whole.
    {"png_panorama_claims_24000_by_6000", [] { return PngClaiming(24000, 6000, false); }, nullptr},
    {"png_interlaced_claims_24000_by_30000", [] { return PngClaiming(24000, 30000, true); }, "too large"},
    {"png_claims_50000_square", [] { return PngClaiming(50000, 50000, false); }, "too large"},
    {"png_one_pixel_wide_claims_5000000_rows", [] { return PngClaiming(1, 5000000, false); }, nullptr},
    {"png_cut_in_square",
     [] {
         const std::string path = Path("cut_in_square.png");
         const std::string p =
             Save(Pattern(40, 30, 0), path, wxBITMAP_TYPE_PNG) ? ReadFile(path) : std::string();
         return p.substr(0, p.size() / 2);
     },
     nullptr},
    // Of a WebP only the square is held, unless its transparency must be held whole.
    // Of a TIFF read in bands only the square is held; one strip of compressed rows is held whole.
    {"tiff_panorama_claims_24000_by_6000", [] { return TiffClaiming(24000, 6000, 1); }, nullptr},
    {"tiff_compressed_strip_claims_24000_by_30000", [] { return TiffClaiming(24000, 30000, 5); },
     "too large"},
    {"tiff_one_pixel_wide_claims_5000000_rows", [] { return TiffClaiming(1, 5000000, 1); }, nullptr},
    {"webp_lossless_claims_16384_by_8193", [] { return WebpVp8l(16384, 8193); }, nullptr},
    {"webp_with_alpha_claims_16384_by_8193", [] { return WebpVp8l(16384, 8193, true); }, nullptr},
    {"webp_canvas_claims_50000_square", [] { return WebpVp8x(50000, 50000); }, "too large"},
    {"webp_canvas_claims_most", [] { return WebpVp8x(1 << 24, 1 << 24); }, "too large"},
    {"webp_lossless_claims_16384_square", [] { return WebpVp8l(16384, 16384); }, nullptr},
    {"webp_lossy_claims_16383_square", [] { return WebpVp8(16383, 16383); }, nullptr},
    {"webp_lossy_zero_width", [] { return WebpVp8(0, 10); }, nullptr},
    {"webp_lossy_zero_size", [] { return WebpVp8(0, 0); }, nullptr},
    {"webp_riff_only", [] { return std::string("RIFF\x04\0\0\0WEBP", 12); }, nullptr},
    {"webp_chunk_longer_than_file",
     [] {
         std::string w = EncodeWebp(Pattern(8, 8, 0), true);
         w.replace(16, 4, Le32(0x7FFFFFF0));
         return w;
     },
     nullptr},
    {"webp_riff_longer_than_file",
     [] {
         std::string w = EncodeWebp(Pattern(8, 8, 0), false);
         w.replace(4, 4, Le32(0xFFFFFFF0));
         return w;
     },
     nullptr},
    {"webp_animation_cut_in_second_frame",
     [] {
         const std::string a = EncodeAnimatedWebp({Pattern(8, 8, 0), Pattern(8, 8, 9)});
         return a.substr(0, a.size() - 10);
     },
     nullptr},
    {"webp_frame_of_garbage",
     [] { return std::string("RIFF\x1a\0\0\0WEBPVP8 \x0e\0\0\0", 20) + std::string(14, 'x'); }, nullptr},
    {"heic_claims_30000_square", [] { return HeifClaiming(HeifMade("huge.heic", ""), 30000, 30000); },
     "too large"},
    {"avif_claims_30000_square", [] { return HeifClaiming(HeifMade("huge.avif", "-A"), 30000, 30000); },
     "too large"},
    {"heic_claims_4g_square", [] { return HeifClaiming(HeifMade("wrap.heic", ""), 0xFFFFFFFF, 0xFFFFFFFF); },
     nullptr},
    {"heic_claims_zero_size", [] { return HeifClaiming(HeifMade("zero.heic", ""), 0, 0); }, nullptr},
    {"avif_claims_zero_size", [] { return HeifClaiming(HeifMade("zero.avif", "-A"), 0, 0); }, nullptr},
    {"heic_claims_smaller_than_coded", [] { return HeifClaiming(HeifMade("small.heic", ""), 2, 2); },
     nullptr},
    {"heic_cut_in_boxes", [] { return HeifMade("cut.heic", "").substr(0, 200); }, nullptr},
    {"avif_cut_in_picture",
     [] {
         const std::string a = HeifMade("cut.avif", "-A");
         return a.substr(0, a.size() - 20);
     },
     nullptr},
    // A bare codestream's size header: 30000 x 30000, more than any machine lets the helper hold
    // whole, then default metadata.
    {"jxl_claims_30000_square",
     [] { return std::string("\xFF\x0A\x7C\xA9\x23\x01", 6) + std::string(16, '\0'); }, "too large"},
    {"jxl_signature_only", [] { return std::string("\xFF\x0A", 2); }, nullptr},
    {"jxl_cut_in_picture",
     [] {
         const std::string j = EncodeJxl(Pattern(40, 30, 0), true);
         return j.substr(0, j.size() / 2);
     },
     nullptr},
    {"heif_file_type_box_only", [] { return Be32(24) + "ftypheic" + Be32(0) + "mif1heic"; }, nullptr},
    {"heif_file_type_box_longer_than_file", [] { return Be32(0xFFFFFFF0) + "ftypheic" + Be32(0) + "mif1"; },
     nullptr},
};

class HostileFiles : public ::testing::TestWithParam<Hostile>
{
};

TEST_P(HostileFiles, HostileFileCrashesHelperOrShowsGarbage)
{
    const Hostile &f = GetParam();
    const std::string bytes = f.bytes();
    ASSERT_FALSE(bytes.empty()) << "could not make " << f.name;
    Client c;
    const DecodedPicture got = c.Decode(Written(f.name, bytes));
    if (f.reason != nullptr || !got.ok)
    {
        EXPECT_TRUE(ReportedFailure(got));
        EXPECT_EQ(got.rgb, nullptr);
    }
    else
        EXPECT_TRUE(got.width > 0 && got.height > 0 && got.rgb != nullptr);
    if (f.reason != nullptr)
    {
        EXPECT_NE(got.reason.Lower().Find(f.reason), wxNOT_FOUND) << got.reason.utf8_str();
    }
    EXPECT_EQ(got.reason.Find("crashed"), wxNOT_FOUND) << got.reason.utf8_str();
    const pid_t helper = c.client.GetHelperPid();
    const std::string good = Path(std::string(f.name) + "_then.png");
    ASSERT_TRUE(Save(Pattern(3, 2, 5), good, wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(SamePixels(c.Decode(good), Pattern(3, 2, 5)));
    EXPECT_EQ(c.client.GetHelperPid(), helper) << "the helper did not survive the file";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFiles, ::testing::ValuesIn(kHostile), ParamName<Hostile>);

// A 1 KB HEIF whose primary picture states 64 x 64 but whose grid claims a canvas of 224
// megapixels: the helper refuses it without making the canvas, which once cost it 1.9 GB.
TEST(HeifGrid, CanvasBeyondStatedSizeAllocated)
{
    Client c;
    const DecodedPicture got = c.Decode(HOSTILE_HEIF_GRID_PATH);
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_LE(StatusKb(c.client.GetHelperPid(), "VmHWM:"), 128 * 1024);
}

// OpenEXR files of a hundred bytes whose headers claim gigabytes, which the library would make
// room for, and fill, before finding the file cut short: an attribute's value, and an attribute
// where the library reads one but the file's stated sizes put none: after a channel list, which
// the library reads to its end, and after a list of floats, of which it reads whole floats alone.
struct ExrClaim
{
    const char *name;
    std::string header; // the attributes after the magic number and the version
};

void PrintTo(const ExrClaim &c, std::ostream *os)
{
    *os << c.name;
}

const std::string kExrChannel = std::string("R\0", 2) + Le32(1) + std::string(4, '\0') + Le32(1) + Le32(1);
const std::string kExrComment = std::string("comments\0string\0", 16) + Le32(0x7FFFFFF0) + "a few bytes";

const ExrClaim kExrClaims[] = {
    {"string_value", kExrComment},
    {"after_channel_list_stated_short",
     std::string("channels\0chlist\0", 16) + Le32(0) + kExrChannel + '\0' + kExrComment},
    {"after_float_list_stated_unevenly", std::string("f\0floatvector\0", 14) + Le32(2) +
                                             std::string("c\0string\0", 9) + Le32(0x7FFFFFF0) + '\0' +
                                             Le32(0) + '\0'},
};

class ExrHeader : public ::testing::TestWithParam<ExrClaim>
{
};

TEST_P(ExrHeader, AttributeClaimingGigabytesAllocated)
{
    Client c;
    const DecodedPicture got =
        c.Decode(Written("claims.exr", std::string("\x76\x2f\x31\x01\x02\0\0\0", 8) + GetParam().header));
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_LE(StatusKb(c.client.GetHelperPid(), "VmHWM:"), 128 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Files, ExrHeader, ::testing::ValuesIn(kExrClaims), ParamName<ExrClaim>);

// A 16 x 16 TIFF of floating-point samples in one tile that claims to be 16384 pixels a side:
// the reader once made room for the whole tile, 3 GB, before finding the tile's data cut short.
TEST(TiffFloat, TileClaimingGigabytesAllocated)
{
    struct Entry
    {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t entries = 12, ifd = 8, threeShorts = ifd + 2 + entries * 12 + 4;
    const std::uint32_t formats = threeShorts + 6, data = formats + 6;
    const Entry tags[entries] = {
        {256, 4, 1, 16},    {257, 4, 1, 16},   {258, 3, 3, threeShorts}, {259, 3, 1, 1},
        {262, 3, 1, 2},     {277, 3, 1, 3},    {284, 3, 1, 1},           {322, 4, 1, 16384},
        {323, 4, 1, 16384}, {324, 4, 1, data}, {325, 4, 1, 16},          {339, 3, 3, formats},
    };
    std::string tiff = std::string("II*\0", 4) + Le32(ifd) + Le16(entries);
    for (const Entry &e : tags)
        tiff += Le16(e.tag) + Le16(e.type) + Le32(e.count) + Le32(e.value);
    tiff += Le32(0) + Le16(32) + Le16(32) + Le16(32) + Le16(3) + Le16(3) + Le16(3) + std::string(16, '\0');
    Client c;
    const DecodedPicture got = c.Decode(Written("tile.tif", tiff));
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_LE(StatusKb(c.client.GetHelperPid(), "VmHWM:"), 128 * 1024);
}

// A JPEG that libjpeg cannot show says which kind it is, once: not that the file is damaged.
TEST(DecodeJpeg, TwelveBitJpegBlamedOnDamage)
{
    const std::string path = Path("twelve.jpg");
    ASSERT_TRUE(Save(Pattern(40, 30, 5), path, wxBITMAP_TYPE_JPEG));
    std::string bytes = ReadFile(path);
    const std::size_t frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    bytes[frame + 4] = 12; // the frame header's sample precision
    Client c;
    const DecodedPicture got = c.Decode(Written("twelve.jpg", bytes));
    ASSERT_TRUE(ReportedFailure(got));
    ASSERT_EQ(got.loaderMessages.size(), 1u);
    EXPECT_NE(got.loaderMessages[0].text.Find("more than 8 bits per sample"), wxNOT_FOUND)
        << got.loaderMessages[0].text.utf8_str();
}

// A JPEG cut short is shown, its missing part grey as libjpeg makes it, with libjpeg's warning.
TEST(DecodeJpeg, TruncatedJpegRefusedOrSilent)
{
    const std::string path = Path("whole.jpg");
    ASSERT_TRUE(Save(Pattern(64, 48, 6), path, wxBITMAP_TYPE_JPEG));
    const std::string bytes = ReadFile(path);
    Client c;
    const DecodedPicture got = c.Decode(Written("cut.jpg", bytes.substr(0, bytes.size() * 2 / 3)));
    ASSERT_TRUE(got.ok) << got.reason.utf8_str();
    ASSERT_FALSE(got.loaderMessages.empty());
    EXPECT_EQ(got.loaderMessages[0].level, wxLOG_Warning);
    EXPECT_NE(got.loaderMessages[0].text.Lower().Find("premature end"), wxNOT_FOUND)
        << got.loaderMessages[0].text.utf8_str();
}
} // namespace

namespace
{
// A tag that libtiff does not know is reported each time libtiff reads the directory: once for a
// picture, as the reader reads its directory once.
TEST(DecodeTiff, UnknownTagToldTwice)
{
    auto entry = [](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        return Le16(tag) + Le16(type) + Le32(count) + Le32(value);
    };
    std::string t = "II*" + std::string(1, '\0') + Le32(8) + Le16(10) + entry(256, 4, 1, 2) +
                    entry(257, 4, 1, 2) + entry(258, 3, 1, 8) + entry(259, 3, 1, 1) + entry(262, 3, 1, 2) +
                    entry(273, 4, 1, 200) + entry(277, 3, 1, 3) + entry(278, 4, 1, 2) + entry(279, 4, 1, 12) +
                    entry(50838, 4, 1, 7) + Le32(0);
    t.resize(200, '\0');
    t += std::string(12, '\x40');
    Client c;
    const DecodedPicture got = c.Decode(Written("unknown_tag.tif", t));
    ASSERT_TRUE(got.ok) << got.reason.utf8_str();
    int told = 0;
    for (const DecodedPicture::Message &m : got.loaderMessages)
        told += m.text.Find("50838") != wxNOT_FOUND ? 1 : 0;
    EXPECT_EQ(told, 1);
}
} // namespace
