// Pictures come upright as their files say, whatever the container and however damaged its
// EXIF block.
#include "decode_fixtures.h"

namespace
{
// ---------------------------------------------------------------------------------------------
// Orientation: the picture comes upright as its file says

// The block as a PNG's eXIf chunk, after the header chunk.
std::string WithPngExif(const std::string &png, const std::string &tiff)
{
    return png.substr(0, 33) + PngChunk("eXIf", tiff) + png.substr(33);
}

// A simple lossless WebP's frame put into the extended form, which carries the block in an EXIF
// chunk and says so in its flags.
std::string WithWebpExif(const std::string &webp, const std::string &tiff, int w, int h)
{
    const std::string frame = webp.substr(12);
    std::string vp8x = "VP8X" + Le32(10) + Le32(0x08) + Le32(static_cast<std::uint32_t>(w - 1)).substr(0, 3) +
                       Le32(static_cast<std::uint32_t>(h - 1)).substr(0, 3);
    std::string exif = "EXIF" + Le32(static_cast<std::uint32_t>(tiff.size())) + tiff;
    if (tiff.size() % 2)
        exif += '\0';
    const std::string body = "WEBP" + vp8x + frame + exif;
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// The stored picture as it is to be seen, by the toolkit's own turns: where each orientation puts the
// stored first row and first column.
wxImage Upright(const wxImage &stored, int orientation)
{
    switch (orientation)
    {
        case 2:
            return stored.Mirror(true); // first column on the right
        case 3:
            return stored.Rotate180(); // first row at the bottom, column right
        case 4:
            return stored.Mirror(false); // first row at the bottom
        case 5:
            return stored.Rotate90(true).Mirror(true); // first row on the left, column on top
        case 6:
            return stored.Rotate90(true); // first row on the right, column on top
        case 7:
            return stored.Rotate90(true).Mirror(false); // first row right, column at the bottom
        case 8:
            return stored.Rotate90(false); // first row left, column at the bottom
        default:
            return stored;
    }
}

struct Container
{
    const char *name;
    // Writes the picture stored with the given orientation and returns what a decode must give.
    std::function<wxImage(const std::string &path, int orientation)> make;
};

const Container kContainers[] = {
    // JPEG is lossy: the turn is held against the toolkit's decode of the same bytes, which the
    // helper's reader matches byte for byte (jpeg_reader_test). An odd difference of the sides puts
    // the centred square off the middle by half a pixel, which a square taken from the wrong side
    // of the stored picture shows.
    {"jpeg_app1",
     [](const std::string &p, int o) {
         const std::string src = p + ".src.jpg";
         if (!Save(Pattern(7, 4, 1), src, wxBITMAP_TYPE_JPEG))
             return wxImage();
         const wxImage stored = TrustedLoad(src);
         WriteFile(p, WithJpegExif(ReadFile(src), OrientationBlock(static_cast<std::uint32_t>(o))));
         return Upright(stored, o);
     }},
    {"jpeg_app1_big_endian",
     [](const std::string &p, int o) {
         const std::string src = p + ".src.jpg";
         if (!Save(Pattern(9, 14, 1), src, wxBITMAP_TYPE_JPEG))
             return wxImage();
         const wxImage stored = TrustedLoad(src);
         WriteFile(p, WithJpegExif(ReadFile(src), OrientationBlock(static_cast<std::uint32_t>(o), false)));
         return Upright(stored, o);
     }},
    {"png_exif_chunk",
     [](const std::string &p, int o) {
         const std::string src = p + ".src.png";
         if (!Save(Pattern(6, 4, 1), src, wxBITMAP_TYPE_PNG))
             return wxImage();
         WriteFile(p, WithPngExif(ReadFile(src), OrientationBlock(static_cast<std::uint32_t>(o))));
         return Upright(Pattern(6, 4, 1), o);
     }},
    {"webp_exif_chunk",
     [](const std::string &p, int o) {
         const std::string webp = EncodeWebp(Pattern(6, 4, 1), true);
         WriteFile(p, WithWebpExif(webp, OrientationBlock(static_cast<std::uint32_t>(o), false), 6, 4));
         return Upright(Pattern(6, 4, 1), o);
     }},
    // libjxl turns the picture as the codestream's header says; nothing is applied on top.
    {"jxl_header",
     [](const std::string &p, int o) {
         const std::string jxl = EncodeJxl(Pattern(6, 4, 1), true, {}, o);
         WriteFile(p, jxl);
         return jxl.empty() ? wxImage() : Upright(Pattern(6, 4, 1), o);
     }},
    {"tiff_tag",
     [](const std::string &p, int o) {
         static const char *const kNames[] = {"",           "TopLeft", "TopRight", "BottomRight",
                                              "BottomLeft", "LeftTop", "RightTop", "RightBottom",
                                              "LeftBottom"};
         const std::string src = p + ".src.png";
         if (!Save(Pattern(6, 4, 1), src, wxBITMAP_TYPE_PNG) ||
             !Convert(src + " -orient " + kNames[o] + " TIFF:" + p))
             return wxImage();
         return Upright(Pattern(6, 4, 1), o);
     }},
    // libtiff's RGBA reader, which does part of the turn, is not used for floating-point samples.
    {"tiff_float_tag",
     [](const std::string &p, int o) {
         FloatTiff f = FloatTiffOf(32, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, "");
         f.orientation = static_cast<std::uint16_t>(o);
         const wxImage img = Pattern(6, 4, 1);
         return WriteFloatTiff(
                    p, f, 6, 4,
                    [&img](int x, int y, int c) { return img.GetData()[(y * 6 + x) * 3 + c] / 255.0; })
                    ? Upright(img, o)
                    : wxImage();
     }},
    // LibRaw's writers turn the picture as the DNG's tag says, and dcraw_emu -w gives it upright.
    {"dng_tag",
     [](const std::string &p, int o) {
         DngLayout layout;
         layout.orientation = o;
         return ViaDcrawEmu(p, {31, 24}, layout);
     }},
};

class EveryOrientation : public ::testing::TestWithParam<Container>
{
};

TEST_P(EveryOrientation, PictureNotTurnedAsFileSays)
{
    Client c;
    for (int o = 1; o <= 8; ++o)
    {
        const std::string path = Path(std::string("oriented_") + GetParam().name + "_" + std::to_string(o));
        const wxImage want = GetParam().make(path, o);
        ASSERT_TRUE(want.IsOk()) << "could not make " << path;
        EXPECT_TRUE(SamePixels(c.Decode(path), want)) << "orientation " << o;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, EveryOrientation, ::testing::ValuesIn(kContainers),
                         ParamName<Container>);

// A block or tag that cannot be read leaves the picture as stored.
struct DamagedExif
{
    const char *name;
    std::string tiff;
};

const DamagedExif kDamagedExif[] = {
    {"orientation_zero", OrientationBlock(0)},
    {"orientation_nine", OrientationBlock(9)},
    {"orientation_all_ones", OrientationBlock(0xFFFF)},
    {"orientation_as_long", ExifBlock({{274, 4, 1, Le32(6)}})},
    {"orientation_as_ascii", ExifBlock({{274, 2, 2, std::string("6\0\0\0", 4)}})},
    // Three shorts do not fit in the entry: their offset points far past the block's end.
    {"orientation_offset_outside_block", ExifBlock({{274, 3, 3, Le32(0x7FFFFFF0)}})},
    {"orientation_offset_just_past_end", ExifBlock({{274, 3, 3, Le32(26)}})},
    {"count_wraps", ExifBlock({{274, 3, 0xFFFFFFFF, Le32(6)}})},
    {"directory_offset_outside_block", std::string("II*\0", 4) + Le32(0x10000) + Le16(1)},
    {"directory_cut_short", OrientationBlock(6).substr(0, 14)},
    {"entry_count_past_end", std::string("II*\0", 4) + Le32(8) + Le16(500) + Le16(274) + Le16(3)},
    {"byte_order_unknown", "XX" + OrientationBlock(6).substr(2)},
    {"header_only", std::string("II*\0", 4)},
    {"empty", ""},
    {"text", "This is not an EXIF block at all."},
};

class DamagedExifBlocks : public ::testing::TestWithParam<DamagedExif>
{
};

TEST_P(DamagedExifBlocks, PictureTurnedOrRefused)
{
    const wxImage stored = Pattern(6, 4, 2);
    const std::string png = Path("damaged_exif_src.png");
    ASSERT_TRUE(Save(stored, png, wxBITMAP_TYPE_PNG));
    Client c;
    EXPECT_TRUE(SamePixels(
        c.Decode(Written(std::string(GetParam().name) + ".png", WithPngExif(ReadFile(png), GetParam().tiff))),
        stored));
    const std::string webp = EncodeWebp(stored, true);
    EXPECT_TRUE(SamePixels(
        c.Decode(Written(std::string(GetParam().name) + ".webp", WithWebpExif(webp, GetParam().tiff, 6, 4))),
        stored));
}

INSTANTIATE_TEST_SUITE_P(Blocks, DamagedExifBlocks, ::testing::ValuesIn(kDamagedExif),
                         ParamName<DamagedExif>);

// The segment or chunk that should hold the block lies about its length, or the file ends inside it.
TEST(DamagedExifContainer, PictureTurnedOrHelperCrashed)
{
    const wxImage stored = Pattern(6, 4, 3);
    const std::string src = Path("container_src.png");
    ASSERT_TRUE(Save(stored, src, wxBITMAP_TYPE_PNG));
    const std::string png = ReadFile(src), tiff = OrientationBlock(6);
    std::string longChunk = WithPngExif(png, tiff);
    longChunk.replace(33, 4, Be32(0x7FFFFFF0));
    const std::string webp = EncodeWebp(stored, true);
    std::string longWebpChunk = WithWebpExif(webp, tiff, 6, 4);
    longWebpChunk.replace(longWebpChunk.size() - tiff.size() - 4, 4, Le32(0x7FFFFFF0));
    const std::string riffCutBeforeExif =
        "RIFF" + Le32(static_cast<std::uint32_t>(longWebpChunk.size() - 8 - 8 - tiff.size())) +
        WithWebpExif(webp, tiff, 6, 4).substr(8);
    Client c;
    for (const std::string &bytes : {longChunk, longWebpChunk, riffCutBeforeExif})
    {
        const DecodedPicture got = c.Decode(Written("lying_container", bytes));
        if (got.ok)
            EXPECT_TRUE(SamePixels(got, stored));
        else
            EXPECT_TRUE(ReportedFailure(got));
        EXPECT_EQ(got.reason.Find("crashed"), wxNOT_FOUND) << got.reason.utf8_str();
    }
}

// A 16 x 8 HEVC-coded HEIF picture of Pattern(16, 8, 4), written with the given transformation
// boxes and, where exif is not empty, that EXIF block.
void WriteHeif(const std::string &path, heif_orientation orientation, const std::string &exif)
{
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *image = nullptr;
    heif_image_handle *handle = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    ASSERT_EQ(heif_image_create(16, 8, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code,
              heif_error_Ok);
    ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, 16, 8, 8).code, heif_error_Ok);
    int stride = 0;
    std::uint8_t *rows = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const wxImage pattern = Pattern(16, 8, 4);
    for (int y = 0; y < 8; ++y)
        std::memcpy(rows + y * stride, pattern.GetData() + y * 16 * 3, 16 * 3);
    heif_encoding_options *options = heif_encoding_options_alloc();
    options->image_orientation = orientation;
    ASSERT_EQ(heif_context_encode_image(context, image, encoder, options, &handle).code, heif_error_Ok);
    heif_encoding_options_free(options);
    if (!exif.empty())
    {
        ASSERT_EQ(
            heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size())).code,
            heif_error_Ok);
    }
    ASSERT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

// HEIF pictures come upright from libheif, which applies the file's own transformations: an EXIF
// block in the file must not turn them again.
TEST(HeifOrientation, HeifTurnedByItsExifBlock)
{
    const std::string path = Path("exif.heic");
    WriteHeif(path, heif_orientation_normal, std::string(4, '\0') + OrientationBlock(6));
    const wxImage want = HeifDecodedHere(path);
    ASSERT_TRUE(want.IsOk());
    ASSERT_EQ(want.GetWidth(), 16);
    Client c;
    EXPECT_TRUE(SamePixels(c.Decode(path), want));
}

// A HEIF picture whose transformation boxes turn it a quarter is shown turned, as libheif gives it.
TEST(HeifOrientation, HeifTransformationsIgnored)
{
    const std::string path = Path("irot.heic");
    WriteHeif(path, heif_orientation_rotate_90_cw, "");
    const wxImage want = HeifDecodedHere(path);
    ASSERT_TRUE(want.IsOk());
    ASSERT_EQ(want.GetWidth(), 8);
    Client c;
    const DecodedPicture got = c.Decode(path);
    EXPECT_EQ(got.width, 8);
    EXPECT_TRUE(SamePixels(got, want));
}
} // namespace
