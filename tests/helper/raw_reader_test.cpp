// The helper's camera RAW reader on bytes in memory: its picture must be byte for byte what
// LibRaw's dcraw_emu -w writes, turned as dcraw_emu turns it, for every colour filter pattern,
// depth, linear raw data and turn, and a region the same places of the whole; the size it states
// must be the file's before any pixel is decoded; and the reader table must give it the files
// that hold a sensor's data and no plain TIFF, whatever camera maker the TIFF names.
#include "picture_reader.h"
#include "raw_fixture.h"
#include "raw_reader.h"
#include "region_fixtures.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Makes small picture files in the scratch directory, reads them back as bytes and gives those
// bytes to the readers. Three sources feed it: WriteDng for sensor files, libtiff for hand-built
// TIFFs and ImageMagick's convert for ordinary pictures. Pixel checks take a reader through
// StatedSize, Decode and ReadRegion in that order and compare the result with dcraw_emu's picture
// or with a whole decode. The table checks stop as soon as OpenReader has chosen a reader and
// compare its FormatName. Test names state the failure, so a failing test's name reads as the
// fault found.
std::vector<unsigned char> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The name doubles as file stem, test name suffix and printed value, so it has to be unique in the
// table and made of letters, digits and underscores, as googletest asks of parameter names.
struct Dng
{
    const char *name;
    DngLayout layout;
};

// googletest finds this by argument-dependent lookup; without it a failing case would print the
// struct's raw bytes instead of its name.
void PrintTo(const Dng &dng, std::ostream *os)
{
    *os << dng.name;
}

DngLayout Layout(int w, int h, int bits, std::array<std::uint8_t, 4> cfa, int orientation = 1, int linear = 0)
{
    DngLayout layout;
    layout.width = w;
    layout.height = h;
    layout.bits = bits;
    layout.cfa = cfa;
    layout.orientation = orientation;
    layout.linearChannels = linear;
    return layout;
}

// Colours of the 2 x 2 filter tile, row by row, with 0 red, 1 green and 2 blue: {1, 0, 2, 1} is
// green red over blue green.
constexpr std::array<std::uint8_t, 4> kRggb = {0, 1, 1, 2}, kBggr = {2, 1, 1, 0}, kGrbg = {1, 0, 2, 1},
                                      kGbrg = {1, 2, 0, 1};

// The turned layouts are 33 x 24 rather than square, so a turn that fails to swap the sides shows
// in the width and height before any byte is compared. The linear rows pass orientation 1 just to
// reach the last argument.
const Dng kDngs[] = {
    {"rggb_16bit_smallest", Layout(22, 22, 16, kRggb)},  {"bggr_16bit_odd_sides", Layout(23, 37, 16, kBggr)},
    {"grbg_12bit", Layout(64, 48, 12, kGrbg)},           {"gbrg_12bit_odd_width", Layout(41, 29, 12, kGbrg)},
    {"linear_raw_rgb", Layout(30, 25, 16, kRggb, 1, 3)}, {"monochrome", Layout(25, 30, 16, kRggb, 1, 1)},
    {"mirrored", Layout(33, 24, 16, kRggb, 2)},          {"upside_down", Layout(33, 24, 16, kRggb, 3)},
    {"transposed", Layout(33, 24, 16, kRggb, 5)},        {"turned_right", Layout(33, 24, 16, kRggb, 6)},
    {"transversed", Layout(33, 24, 16, kRggb, 7)},       {"turned_left", Layout(33, 24, 16, kRggb, 8)},
};

struct Decoded
{
    RegionInfo info;
    // 0 is no TIFF orientation, those run from 1 to 8, so a decode that stopped early can't pass
    // for an upright one.
    int orientation = 0;
    std::vector<unsigned char> rgb; // the whole picture as the reader gives it
};

// Fills a caller's object because googletest's ASSERT macros need a function returning void. A
// failed ASSERT leaves this function alone: the calling test goes on with whatever out holds by
// then.
void DecodeWhole(PictureReader &reader, Decoded &out)
{
    std::string error;
    ASSERT_TRUE(reader.StatedSize(out.info, error)) << error;
    ASSERT_TRUE(reader.Decode(out.info, error)) << error;
    out.orientation = reader.Orientation();
    // Three bytes a pixel, rows back to back: 22 x 22 takes 1452 bytes. The casts keep the product
    // out of int arithmetic.
    out.rgb.resize(static_cast<std::size_t>(out.info.width) * static_cast<std::size_t>(out.info.height) * 3);
    std::vector<std::string> warnings;
    ASSERT_TRUE(
        reader.ReadRegion({0, 0, out.info.width, out.info.height}, out.rgb.data(), warnings, error, nullptr))
        << error;
    EXPECT_TRUE(warnings.empty());
}

// Writes the parameter's DNG and keeps both its path and its bytes, so that dcraw_emu, which wants
// a file, and the reader, which wants memory, work on the same data.
class RawRenderings : public ::testing::TestWithParam<Dng>
{
protected:
    // A fatal failure here keeps googletest from running the test body, so the tests may rely on
    // the file having been written.
    void SetUp() override
    {
        m_path = ScratchDir() + "/" + GetParam().name + ".dng";
        ASSERT_TRUE(WriteDng(m_path, GetParam().layout));
        m_bytes = FileBytes(m_path);
    }

    std::string m_path;
    // A member, so it outlives any reader that a test body opens on it.
    std::vector<unsigned char> m_bytes;
};

// Orientation must come back as 1 even for the turned layouts: the pixels are expected to be
// turned already, and a caller that applied the file's own value again would turn them twice.
TEST_P(RawRenderings, RenderedUnlikeDcrawEmu)
{
    const RawRendering want = DcrawEmu(m_path);
    ASSERT_FALSE(want.rgb.empty());
    Decoded got;
    // The unnamed reader lives until the end of this full expression, so it is there for the whole
    // of DecodeWhole.
    DecodeWhole(*OpenRawReader(m_bytes.data(), m_bytes.size()), got);
    ASSERT_EQ(got.orientation, 1);
    ASSERT_EQ(got.info.width, want.width);
    ASSERT_EQ(got.info.height, want.height);
    std::size_t at = 0;
    // Counts up to the first mismatch, so that a failure prints one offset instead of two whole
    // pictures. The sides were matched first, which makes an offset mean the same place in both:
    // in a picture 22 wide, byte 100 is the green of column 11 in row 1.
    while (at < got.rgb.size() && got.rgb[at] == want.rgb[at])
        ++at;
    EXPECT_EQ(at, got.rgb.size()) << "first different byte " << at;
}

// Uses the reader's own whole decode as reference, so this test looks at placement alone and
// leaves the colours to the comparison with dcraw_emu. For the 25 x 30 layout the region at odd
// offsets is 9 x 15 at 8,6.
TEST_P(RawRenderings, RegionFromWrongPlace)
{
    Decoded whole;
    DecodeWhole(*OpenRawReader(m_bytes.data(), m_bytes.size()), whole);
    // false skips clearing the image, since the copy below fills all of it; wxImage keeps packed
    // RGB rows as the reader does.
    wxImage wholeImage(whole.info.width, whole.info.height, false);
    std::memcpy(wholeImage.GetData(), whole.rgb.data(), whole.rgb.size());
    for (const PictureRegion &r : RegionsOf({whole.info.width, whole.info.height}))
    {
        // A fresh reader for each region, so that no result can lean on what an earlier ReadRegion
        // left behind.
        const std::unique_ptr<PictureReader> reader = OpenRawReader(m_bytes.data(), m_bytes.size());
        RegionInfo info;
        std::string error;
        ASSERT_TRUE(reader->StatedSize(info, error) && reader->Decode(info, error)) << error;
        std::vector<unsigned char> got(static_cast<std::size_t>(r.width) *
                                       static_cast<std::size_t>(r.height) * 3);
        std::vector<std::string> warnings;
        ASSERT_TRUE(reader->ReadRegion(r, got.data(), warnings, error, nullptr)) << error;
        // No difference is reported as the region's pixel count: a 9 x 15 region has 405 bytes, so
        // 135 is the passing value.
        EXPECT_EQ(FirstDifferentPixel(wholeImage, r, got.data()), got.size() / 3)
            << "region " << r.x << "," << r.y << " " << r.width << " x " << r.height;
    }
}

INSTANTIATE_TEST_SUITE_P(Dngs, RawRenderings, ::testing::ValuesIn(kDngs),
                         [](const ::testing::TestParamInfo<Dng> &p) { return std::string(p.param.name); });

// A tall picture's region comes in bands, each reported once its rows are in.
TEST(RawBands, BandsReportedWrong)
{
    const std::string path = ScratchDir() + "/tall.dng";
    ASSERT_TRUE(WriteDng(path, Layout(400, 2000, 16, kRggb)));
    const std::vector<unsigned char> bytes = FileBytes(path);
    Decoded whole;
    // The reference is read without a row hook, the checked picture below with one.
    DecodeWhole(*OpenRawReader(bytes.data(), bytes.size()), whole);
    const std::unique_ptr<PictureReader> reader = OpenRawReader(bytes.data(), bytes.size());
    RegionInfo info;
    std::string error;
    ASSERT_TRUE(reader->StatedSize(info, error) && reader->Decode(info, error)) << error;
    const PictureRegion region{0, 0, 400, 2000};
    std::vector<unsigned char> got(whole.rgb.size());
    std::vector<std::int32_t> reports;
    std::vector<std::string> warnings;
    // rows counts finished rows from the region's top, so that many rows of got must already equal
    // the reference when the hook runs. The full height is never a valid report: the end of the
    // region is told by ReadRegion returning.
    ASSERT_TRUE(reader->ReadRegion(region, got.data(), warnings, error, [&](std::int32_t rows) {
        EXPECT_TRUE(reports.empty() || rows > reports.back());
        EXPECT_LT(rows, region.height);
        EXPECT_EQ(std::memcmp(got.data(), whole.rgb.data(), static_cast<std::size_t>(rows) * 400 * 3), 0);
        reports.push_back(rows);
    }));
    // Taking one row off the height leaves out the last band, which isn't reported. Were a band
    // 500 rows, 1999 / 500 gives 3 reports, at 500, 1000 and 1500, where 2000 / 500 would wrongly
    // expect a fourth.
    EXPECT_EQ(reports.size(), static_cast<std::size_t>((region.height - 1) / BandRows(400 * 3)));
    // Covers the rows after the last report, which the hook never saw.
    EXPECT_EQ(got, whole.rgb);
}

// The size is LibRaw's reading of the metadata, turned as the file says, and held whole.
TEST(RawStatedSize, StatedSizeNotTheFilesOrNotHeldWhole)
{
    // Orientation 1 is upright and 6 a quarter turn, so the second file must state 2000 x 3000.
    for (int orientation : {1, 6})
    {
        const bool sidesSwap = orientation == 6;
        const std::string path = ScratchDir() + "/stated_" + std::to_string(orientation) + ".dng";
        ASSERT_TRUE(WriteDng(path, Layout(3000, 2000, 12, kRggb, orientation)));
        const std::vector<unsigned char> bytes = FileBytes(path);
        RegionInfo info;
        std::string error;
        // Decode is never called here, so the size has to come from the metadata alone.
        ASSERT_TRUE(OpenRawReader(bytes.data(), bytes.size())->StatedSize(info, error)) << error;
        EXPECT_EQ(info.width, sidesSwap ? 2000 : 3000);
        EXPECT_EQ(info.height, sidesSwap ? 3000 : 2000);
        EXPECT_TRUE(info.heldWhole);
    }
}

// The file ends inside the sensor's data: refused once LibRaw reads that far, in plain words.
TEST(RawDamage, CutShortDecodedOrRefusedWithoutReason)
{
    const std::string path = ScratchDir() + "/cut.dng";
    ASSERT_TRUE(WriteDng(path, Layout(64, 48, 16, kRggb)));
    const std::vector<unsigned char> written = FileBytes(path);
    std::string bytes(written.begin(), written.end());
    // The file keeps its length; TIFF tag 273, the strip's offset, is moved to 100 bytes before
    // the end instead. The 64 x 48 samples of 16 bits need 6144 bytes, so the data runs out while
    // the directory stays readable.
    ASSERT_TRUE(SetFirstDirectoryEntry(bytes, 273, 4, static_cast<std::uint32_t>(bytes.size() - 100)));
    // Taken after the edit; bytes isn't changed again, so the pointer stays good for the reader's
    // life.
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::unique_ptr<PictureReader> reader = OpenRawReader(data, bytes.size());
    RegionInfo info;
    std::string error;
    // The size must still be stated, as the metadata is intact; the refusal belongs to Decode.
    ASSERT_TRUE(reader->StatedSize(info, error)) << error;
    EXPECT_FALSE(reader->Decode(info, error));
    EXPECT_EQ(error, "The camera RAW file is damaged or cut short.");
}

// ---------------------------------------------------------------------------------------------
// Which reader the table gives a file

// A TIFF of the given samples written by libtiff, naming a camera maker where make is given, as a
// scanner's software writes it.
std::vector<unsigned char> PlainTiff(const std::string &name, int samples, int bits, int format,
                                     const char *make)
{
    const std::string path = ScratchDir() + "/" + name + ".tif";
    {
        // Closing the file writes its directory, so this inner block has to end before FileBytes
        // reads the path. unique_ptr doesn't call TIFFClose on a null handle.
        const std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
        TIFF *t = tif.get();
        if (t == nullptr)
            return {};
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 48);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // All 48 rows go in one strip, which is why writing strip 0 completes the picture.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 48);
        if (make != nullptr)
        {
            TIFFSetField(t, TIFFTAG_MAKE, make);
            TIFFSetField(t, TIFFTAG_MODEL, "Perfection V600");
        }
        // At 12 bits a row is 64 * 12 / 8 = 96 whole bytes, so rows need no padding and the strip
        // is 4608 bytes.
        std::vector<unsigned char> strip(static_cast<std::size_t>(64 * 48 * samples * bits / 8));
        for (std::size_t i = 0; i < strip.size(); ++i)
            strip[i] = static_cast<unsigned char>(i * 7);
        // An empty result marks a file that couldn't be made; the table's test stops on it before
        // opening a reader.
        if (TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
            return {};
    }
    return FileBytes(path);
}

// A TIFF as a Nikon writes it: a small RGB preview first, the sensor's mosaic in a sub-directory.
std::vector<unsigned char> MosaicInSubDirectory()
{
    const std::string path = ScratchDir() + "/sub_directory.nef";
    {
        const std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
        TIFF *t = tif.get();
        if (t == nullptr)
            return {};
        // Sets up and writes one strip for whichever directory is current, so it serves the
        // preview and the mosaic alike.
        const auto picture = [&](int photometric, int samples, int bits) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 24);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 24);
            std::vector<unsigned char> strip(static_cast<std::size_t>(32 * 24 * samples * bits / 8), 0x40);
            TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
        };
        TIFFSetField(t, TIFFTAG_MAKE, "NIKON CORPORATION");
        const toff_t subDirectory[1] = {0};
        // Announces one sub-directory, with 0 as a placeholder: libtiff makes the next directory
        // written the sub-directory and fills in its offset. It therefore has to be set before
        // TIFFWriteDirectory.
        TIFFSetField(t, TIFFTAG_SUBIFD, 1, subDirectory);
        picture(PHOTOMETRIC_RGB, 3, 8);
        if (!TIFFWriteDirectory(t))
            return {};
        // Written into the sub-directory, whose entry TIFFClose completes at the end of the block.
        picture(PHOTOMETRIC_CFA, 1, 16);
    }
    return FileBytes(path);
}

std::vector<unsigned char> Bytes(const std::string &s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

// args has to end in ImageMagick's format prefix, because the path is joined straight onto it:
// "PNG:" gives PNG:<base>.out, and .out itself names no format.
std::vector<unsigned char> Convert(const std::string &name, const std::string &args)
{
    const std::string base = ScratchDir() + "/" + name;
    WriteDetailedPpm(base + ".ppm", 40, 30);
    if (std::system(("convert " + base + ".ppm " + args + base + ".out 2>/dev/null").c_str()) != 0)
        return {};
    return FileBytes(base + ".out");
}

struct Taken
{
    const char *what;
    // A function rather than ready bytes, so a file is made when its test runs and not while the
    // table is being initialised.
    std::vector<unsigned char> (*make)();
    const char *reader; // the FormatName of the reader that must take it
};

void PrintTo(const Taken &taken, std::ostream *os)
{
    *os << taken.what;
}

const char kRaw[] = "camera RAW file", kTiff[] = "TIFF";

// The signature rows hold little more than a header, which is enough because nothing here is
// decoded.
const Taken kTakings[] = {
    {"dng",
     [] {
         const std::string path = ScratchDir() + "/taken.dng";
         return WriteDng(path, Layout(32, 24, 16, kRggb)) ? FileBytes(path) : std::vector<unsigned char>();
     },
     kRaw},
    {"mosaic_in_sub_directory", MosaicInSubDirectory, kRaw},
    {"cr2_marker", [] { return Bytes(std::string("II*\0\x10\0\0\0CR\x02\0", 12) + std::string(64, '\0')); },
     kRaw},
    {"orf_signature", [] { return Bytes("IIRO" + std::string(64, '\x11')); }, kRaw},
    {"raf_signature", [] { return Bytes("FUJIFILMCCD-RAW 0201" + std::string(64, '\x11')); }, kRaw},
    {"rw2_signature", [] { return Bytes(std::string("IIU\0\x08\0\0\0", 8) + std::string(64, '\x11')); },
     kRaw},
    {"cr3_file_type_box",
     [] {
         // The explicit length keeps the zero bytes, at the first of which a plain C string would
         // end. The literal is split because f and c are hex digits that \x18 and \x01 would
         // otherwise swallow. 0x18 is the box's size, 24 bytes.
         return Bytes(std::string("\0\0\0\x18"
                                  "ftypcrx \0\0\0\x01"
                                  "crx isom",
                                  24));
     },
     kRaw},
    {"heic_file_type_box",
     [] {
         // Laid out as the CR3 box above, so the brands have to decide between the two readers.
         return Bytes(std::string("\0\0\0\x18"
                                  "ftypheic\0\0\0\0"
                                  "mif1heic",
                                  24));
     },
     "HEIF picture"},
    {"jpeg", [] { return Convert("taken_jpeg", "JPEG:"); }, "JPEG"},
    {"png", [] { return Convert("taken_png", "PNG:"); }, "PNG"},
    {"tiff_rgb_8bit_by_imagemagick", [] { return Convert("taken_rgb8", "TIFF:"); }, kTiff},
    {"tiff_rgb_16bit_by_imagemagick", [] { return Convert("taken_rgb16", "-depth 16 TIFF:"); }, kTiff},
    {"tiff_grey_16bit_by_imagemagick",
     [] { return Convert("taken_grey16", "-colorspace Gray -depth 16 TIFF:"); }, kTiff},
    {"tiff_float_by_imagemagick",
     [] {
         return Convert("taken_float", "-define quantum:format=floating-point -depth 32 -compress Zip TIFF:");
     },
     kTiff},
    // LibRaw itself would take a grey TIFF of more than 8 bits that names a camera maker.
    {"tiff_grey_16bit_naming_a_camera_maker",
     [] { return PlainTiff("grey16_epson", 1, 16, SAMPLEFORMAT_UINT, "EPSON"); }, kTiff},
    {"tiff_grey_12bit_naming_a_camera_maker",
     [] { return PlainTiff("grey12_nikon", 1, 12, SAMPLEFORMAT_UINT, "NIKON CORPORATION"); }, kTiff},
    {"tiff_rgb_16bit_naming_a_camera_maker",
     [] { return PlainTiff("rgb16_canon", 3, 16, SAMPLEFORMAT_UINT, "Canon"); }, kTiff},
    {"tiff_grey_float", [] { return PlainTiff("grey_float", 1, 32, SAMPLEFORMAT_IEEEFP, nullptr); }, kTiff},
};

class ReaderTable : public ::testing::TestWithParam<Taken>
{
};

TEST_P(ReaderTable, TakenByWrongReader)
{
    // Kept in a variable because the reader is opened on a pointer into it.
    const std::vector<unsigned char> bytes = GetParam().make();
    ASSERT_FALSE(bytes.empty());
    // Goes through OpenReader, which chooses among the readers, where the tests above open the RAW
    // reader directly.
    const std::unique_ptr<PictureReader> reader = OpenReader(bytes.data(), bytes.size());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->FormatName(), GetParam().reader);
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderTable, ::testing::ValuesIn(kTakings),
                         [](const ::testing::TestParamInfo<Taken> &p) { return std::string(p.param.what); });
} // namespace
