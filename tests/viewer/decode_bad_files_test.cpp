// Files that are not pictures, or not whole ones: each is refused with a reason the user reads.
#include "decode_fixtures.h"
#include "readable_formats.h"

#include <cctype>
#include <regex>

namespace
{
// ---------------------------------------------------------------------------------------------
// Bad files

struct BadFile
{
    const char *name;
    std::function<std::string()> make; // returns the path to load
    const char *reason;                // a phrase the reason or an error must hold, or null for any report
};

// Bytes that a seed repeats.
std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char &b : bytes)
    {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The bytes of a DNG of the given size, written by way of the file name.
std::string DngFile(const std::string &name, Shape s)
{
    DngLayout layout;
    layout.width = s.w;
    layout.height = s.h;
    return WriteDng(Path(name), layout) ? ReadFile(Path(name)) : std::string();
}

// A little-endian TIFF of 4 x 4 grey pixels of unsigned integer samples of the given bits, each
// byte 0x40, in one strip, with the given photometric interpretation.
std::string GreyTiff(std::uint32_t bits, std::uint32_t photometric)
{
    auto entry = [](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        return Le16(tag) + Le16(type) + Le32(count) + Le32(value);
    };
    const std::uint32_t stripBytes = 16 * bits / 8;
    std::string t = "II*" + std::string(1, '\0') + Le32(8) + Le16(9) + entry(256, 4, 1, 4) +
                    entry(257, 4, 1, 4) + entry(258, 3, 1, bits) + entry(259, 3, 1, 1) +
                    entry(262, 3, 1, photometric) + entry(273, 4, 1, 200) + entry(277, 3, 1, 1) +
                    entry(278, 4, 1, 4) + entry(279, 4, 1, stripBytes) + Le32(0);
    t.resize(200, '\0');
    return t + std::string(stripBytes, '\x40');
}

const BadFile kBadFiles[] = {
    // A file in no format Tarnel reads says so, and which formats it reads.
    {"empty", [] { return Written("empty.png", ""); },
     "not a picture in a format that tarnel reads: jpeg, png, webp, heic, avif"},
    {"text_named_png", [] { return Written("text.png", "This is not a picture.\n"); },
     "not a picture in a format that tarnel reads"},
    {"unsupported_pdf", [] { return Written("doc.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n"); },
     "not a picture in a format that tarnel reads"},
    {"unsupported_svg", [] { return Written("pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"); },
     nullptr},
    {"missing", [] { return Path("no such file.png"); }, "cannot be opened"},
    {"directory", [] { return g_dir; }, "not a regular file"},
    {"named_pipe",
     [] {
         mkfifo(Path("fifo.png").c_str(), 0600);
         return Path("fifo.png");
     },
     "not a regular file"},
    {"dev_zero", [] { return std::string("/dev/zero"); }, "not a regular file"},
    {"dev_null", [] { return std::string("/dev/null"); }, "not a regular file"},
    {"symlink_loop",
     [] {
         symlink(Path("loop_b").c_str(), Path("loop_a").c_str());
         symlink(Path("loop_a").c_str(), Path("loop_b").c_str());
         return Path("loop_a");
     },
     "cannot be opened"},
    {"ilbm_byterun1_cut_short",
     [] {
         IlbmLayout layout;
         layout.byteRun1 = true;
         const std::string bytes = DeepIlbm(Pattern(40, 30, 0), layout);
         return Written("cut_rle.iff", bytes.substr(0, bytes.size() / 2));
     },
     "cut short"},
    {"ilbm_uncompressed_cut_short",
     [] {
         const std::string bytes = DeepIlbm(Pattern(40, 30, 0), IlbmLayout());
         return Written("cut.iff", bytes.substr(0, bytes.size() - 1));
     },
     "cut short"},
    {"ilbm_claims_65535_square",
     [] {
         IlbmLayout layout;
         layout.claimedWidth = layout.claimedHeight = 65535;
         return Written("claim.iff", DeepIlbm(Pattern(4, 4, 0), layout));
     },
     "too large"},
    {"png_zero_size", [] { return Written("zero.png", PngClaiming(0, 0, "")); }, nullptr},
    {"png_claims_50000_square", [] { return Written("claim.png", PngClaiming(50000, 50000, "")); },
     "too large"},
    {"png_size_wraps_32_bits", [] { return Written("wrap.png", PngClaiming(65536, 65536, "")); },
     "too large"},
    // A side whose row of RGB, times the rows, wraps 32 bits: within the budget, read and found empty.
    {"png_size_times_3_wraps", [] { return Written("wrap3.png", PngClaiming(37838, 37838, "")); }, nullptr},
    {"bmp_claims_huge",
     [] {
         return Written("huge.bmp", "BM" + Le32(70) + Le32(0) + Le32(54) + Le32(40) + Le32(0x7FFFFFFF) +
                                        Le32(0x80000001u) + Le16(1) + Le16(24) + std::string(24, '\0') +
                                        std::string(16, '\x55'));
     },
     "too large"},
    {"gif_claims_huge",
     [] {
         return Written("huge.gif", std::string("GIF89a") + Le16(65535) + Le16(65535) +
                                        std::string("\0\0\0", 3) + "," + Le32(0) + Le16(65535) + Le16(65535) +
                                        std::string("\0\x08\x02\x4c\x01\0;", 7));
     },
     "too large"},
    {"jpeg_claims_huge",
     [] {
         return Written(
             "huge.jpg",
             std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) +
                 std::string("\xFF\xC0\0\x11\x08\xFF\xDC\xFF\xDC\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 19) +
                 std::string("\xFF\xD9", 2));
     },
     "too large"},
    {"pnm_claims_huge", [] { return Written("huge.ppm", "P6\n# comment\n100000 100000\n255\n\x01\x02\x03"); },
     "too large"},
    {"pcx_claims_huge",
     [] {
         std::string h(128, '\0');
         h[0] = 0x0A, h[1] = 5, h[2] = 1, h[3] = 8;
         h.replace(8, 4, Le16(65535) + Le16(65535));
         h[65] = 3;
         return Written("huge.pcx", h + std::string(64, '\xC1'));
     },
     "too large"},
    {"tga_claims_huge",
     [] {
         std::string h(18, '\0');
         h[2] = 2;
         h.replace(12, 4, Le16(65535) + Le16(65535));
         h[16] = 24;
         return Written("huge.tga", h + std::string(30, '\x7f'));
     },
     "too large"},
    {"xpm_claims_huge",
     [] {
         return Written(
             "huge.xpm",
             "/* XPM */\nstatic const char *x[] = {\n\"60000 60000 1 1\",\n\"a c #ff0000\",\n\"aaaa\"};\n");
     },
     nullptr},
    {"tiff_claims_huge", [] { return Written("huge.tif", TiffClaiming(50000, 50000, 1)); }, "too large"},
    // What libtiff's RGBA reader refuses is said in plain words.
    {"tiff_32_bit_integer", [] { return Written("int32.tif", GreyTiff(32, 1)); },
     "the tiff file holds 32-bit integer samples, which tarnel cannot show"},
    {"tiff_photometric_unknown", [] { return Written("photometric.tif", GreyTiff(8, 77)); },
     "colours are of a kind (photometric interpretation 77) that tarnel cannot show"},
    {"png_cut_short",
     [] {
         Save(Pattern(64, 64, 0), Path("whole.png"), wxBITMAP_TYPE_PNG);
         const std::string bytes = ReadFile(Path("whole.png"));
         return Written("cut.png", bytes.substr(0, bytes.size() / 2));
     },
     "png: the picture's data is damaged or cut short"},
    {"tiff_float_cut_short",
     [] { return Written("cut_float.tif", FloatTiffClaiming(64, 64, COMPRESSION_NONE, 64 * 64 * 4, 100)); },
     "the tiff file is damaged or cut short"},
    {"tiff_float_unknown_compression",
     [] { return Written("compressed_float.tif", FloatTiffClaiming(4, 4, 12345, 64, 64)); },
     "compressed by a method (number 12345) that the reader does not know"},
    {"tiff_float_claims_widest_sides",
     [] {
         return Written("wide_float.tif",
                        FloatTiffClaiming(0xFFFFFFFFU, 0xFFFFFFFFU, COMPRESSION_NONE, 64, 64));
     },
     "too large"},
    {"exr_cut_short",
     [] {
         WriteExr(Path("whole.exr"), 64, 64, {Imf::ZIP_COMPRESSION});
         const std::string bytes = ReadFile(Path("whole.exr"));
         return Written("cut.exr", bytes.substr(0, bytes.size() / 2));
     },
     "cut short"},
    {"exr_data_window_inverted", [] { return ExrPatched(Path("inverted.exr"), "dataWindow", 8, ExrInt(-6)); },
     "data window holds no pixels"},
    {"exr_data_window_enormous",
     [] {
         return ExrPatched(Path("enormous.exr"), "dataWindow", 0,
                           ExrInt(-(1 << 30)) + ExrInt(-(1 << 30)) + ExrInt((1 << 30) - 1) +
                               ExrInt((1 << 30) - 1));
     },
     "too large"},
    // Two billion tiles of one pixel, whose table of where they lie would take 16 GB.
    {"exr_billions_of_tiles",
     [] {
         ExrLayout layout;
         layout.tiled = true;
         const std::string path = ExrPatched(Path("tiles.exr"), "dataWindow", 0,
                                             ExrInt(0) + ExrInt(0) + ExrInt(1999) + ExrInt(999999), layout);
         ExrPatch(path, "tiles", 0, ExrInt(1) + ExrInt(1));
         return path;
     },
     "cut short"},
    {"exr_compression_unknown",
     [] { return ExrPatched(Path("compression.exr"), "compression", 0, std::string(1, '\x2a')); },
     "compressed in a way that the openexr library does not know"},
    {"exr_random_after_magic",
     [] {
         std::string bytes("\x76\x2f\x31\x01", 4);
         std::uint32_t state = 12345;
         for (int i = 0; i < 4096; ++i)
         {
             state = state * 1664525U + 1013904223U;
             bytes += static_cast<char>(state >> 24);
         }
         return Written("random.exr", bytes);
     },
     "openexr: the file is"},
    {"exr_deep", [] { return ExrDeep(Path("deep.exr")); }, "deep data, which tarnel does not show"},
    // JPEG 2000: what OpenJPEG refuses is said in plain words, and claims of size and tiles are
    // refused before OpenJPEG reads them.
    {"jp2_cut_short",
     [] {
         const std::string whole = EncodeJp2(RgbPlanes(Pattern(64, 64, 0)), 64, 64, {});
         return Written("cut.jp2", whole.substr(0, whole.size() / 2));
     },
     "damaged or cut short"},
    {"j2k_claims_4g_side",
     [] { return Written("huge.j2k", CodestreamClaiming(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)); },
     "too large"},
    {"j2k_claims_billions_of_tiles",
     [] { return Written("tiles.j2k", CodestreamClaiming(100000, 100000, 1, 1)); }, "more tiles"},
    {"j2k_zeroed_after_siz",
     [] {
         Jp2Coding coding;
         coding.jp2 = false;
         std::string bytes = EncodeJp2(RgbPlanes(Pattern(64, 64, 0)), 64, 64, coding);
         const std::size_t sizEnd = 4 + (static_cast<std::size_t>(static_cast<unsigned char>(bytes[4])) << 8 |
                                         static_cast<unsigned char>(bytes[5]));
         bytes.replace(sizEnd, bytes.size() - sizEnd, bytes.size() - sizEnd, '\0');
         return Written("zeroed.j2k", bytes);
     },
     "damaged or cut short"},
    {"jp2_random_after_signature",
     [] {
         std::string bytes("\0\0\0\x0CjP  \r\n\x87\n", 12);
         std::uint32_t state = 12345;
         for (int i = 0; i < 4096; ++i, state = state * 1103515245u + 12345u)
             bytes += static_cast<char>(state >> 24);
         return Written("random.jp2", bytes);
     },
     "damaged or cut short"},
    // Camera RAW files: LibRaw's reading of them, refused in plain words.
    {"orf_signature_then_random_bytes", [] { return Written("random.orf", "IIRO" + RandomBytes(4096, 1)); },
     "of a camera or kind that libraw does not know"},
    {"raf_signature_then_random_bytes",
     [] { return Written("random.raf", "FUJIFILMCCD-RAW 0201FF383501" + RandomBytes(4096, 2)); },
     "of a camera or kind that libraw does not know"},
    {"cr3_file_type_box_cut_short",
     [] { return Written("cut.cr3", Be32(24) + "ftypcrx " + Be32(1) + "crx isom" + Be32(4096) + "moov"); },
     "damaged or cut short"},
    {"dng_strip_past_end",
     [] {
         std::string dng = DngFile("strip_past_end.dng", {64, 48});
         SetFirstDirectoryEntry(dng, 273, 4, static_cast<std::uint32_t>(dng.size() - 100));
         return Written("strip_past_end.dng", dng);
     },
     "damaged or cut short"},
    // Refused by the helper on the size that LibRaw reads from the metadata, before any decode.
    {"dng_claims_50000_square",
     [] {
         std::string dng = DngFile("claim.dng", {64, 48});
         SetFirstDirectoryEntry(dng, 256, 4, 50000);
         SetFirstDirectoryEntry(dng, 257, 4, 50000);
         return Written("claim.dng", dng);
     },
     "the picture is too large"},
    {"dng_claims_2_to_the_32_a_side",
     [] {
         std::string dng = DngFile("huge.dng", {64, 48});
         SetFirstDirectoryEntry(dng, 256, 4, 0xFFFFFFFFu);
         SetFirstDirectoryEntry(dng, 257, 4, 0xFFFFFFFFu);
         return Written("huge.dng", dng);
     },
     "of a camera or kind that libraw does not know"},
};

class BadFiles : public ::testing::TestWithParam<BadFile>
{
};

TEST_P(BadFiles, BadFileDecodedOrUnreported)
{
    const BadFile &b = GetParam();
    Client c;
    const DecodedPicture got = c.Decode(b.make());
    EXPECT_TRUE(ReportedFailure(got));
    if (b.reason != nullptr)
    {
        // A reader's own reason comes among the helper's messages.
        wxString said = got.reason;
        for (const DecodedPicture::Message &m : got.loaderMessages)
            said += " | " + m.text;
        EXPECT_NE(said.Lower().Find(b.reason), wxNOT_FOUND) << said.utf8_str();
    }
    EXPECT_EQ(got.rgb, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, BadFiles, ::testing::ValuesIn(kBadFiles), ParamName<BadFile>);

// The toolkit's icon handler refuses an icon whose entry lies beyond the file without a word; the
// helper then names the format and says what is wrong itself.
TEST(SilentRefusal, DamagedIconRefusedWithoutReason)
{
    Client c;
    const DecodedPicture got = c.Decode(
        Written("cut.ico", std::string("\0\0\x01\0\x01\0\x10\x10\0\0\x01\0\x20\0\x40\0\0\0\x16\0\0\0", 22)));
    ASSERT_FALSE(got.ok);
    ASSERT_EQ(got.loaderMessages.size(), 1U);
    EXPECT_EQ(got.loaderMessages[0].level, wxLOG_Error);
    EXPECT_EQ(got.loaderMessages[0].text,
              "The Windows icon file could not be read: it is damaged or of a kind the "
              "reader does not know.");
}
} // namespace

namespace
{
// The README's list of formats follows the one that the viewer names: each of the viewer's formats
// is named in the README's section on them.
TEST(FormatList, FormatReadButNotInReadme)
{
    const std::string readme = ReadFile(TARNEL_README_PATH);
    const std::size_t begin = readme.find("## Formats"), end = readme.find("\n## ", begin + 1);
    ASSERT_NE(begin, std::string::npos);
    const std::string section = readme.substr(begin, end - begin);
    for (const char *format : decodeproto::kReadableFormats)
    {
        // "the Netpbm formats (PBM, PGM, PPM)" is named as "Netpbm", "camera RAW (DNG, …)" as
        // "Camera RAW" at the head of its item.
        std::string name(format);
        name = name.substr(0, name.find(" ("));
        if (name.rfind("the ", 0) == 0)
            name = name.substr(4);
        // As a word of its own: "IFF" is not named by "TIFF".
        const std::regex word("(^|[^A-Za-z0-9])[" + std::string(1, name[0]) +
                              std::string(1, static_cast<char>(std::toupper(name[0]))) + "]" +
                              name.substr(1) + "($|[^A-Za-z0-9])");
        const bool named = std::regex_search(section, word);
        EXPECT_TRUE(named) << format;
    }
}
} // namespace
