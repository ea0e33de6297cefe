// What each format's signature accepts and refuses. The readers, the sizing of headers and the
// search for a picture's orientation all know a format by these tests alone.
#include "heif_reader.h"
#include "jp2_reader.h"
#include "jpeg_reader.h"
#include "jxl_reader.h"
#include "png_reader.h"
#include "pnm.h"
#include "tiff_reader.h"
#include "webp_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Signature = bool (*)(const unsigned char *, std::size_t);

struct Format
{
    const char *name;
    // The test is handed the whole start with its length, so a start that is too short must be
    // refused by that length.
    Signature is;
};

const Format formats[] = {
    {"JPEG", IsJpeg},  {"PNG", IsPng},   {"TIFF", IsTiff},   {"WebP", IsWebp},
    {"Netpbm", IsPnm}, {"HEIF", IsHeif}, {"JPEG XL", IsJxl}, {"JPEG 2000", IsJp2},
};

struct Start
{
    const char *what;
    // Most entries pass a length to the constructor, because a literal converted without one ends
    // at its first zero byte: "II*\0" would come to three bytes instead of four.
    std::string bytes;
    // This must be spelled exactly as in formats. A name that matches no entry makes every format
    // wanted false, and the check then fails for the one that takes the start.
    const char *format; // the one format that takes it, or null for none
};

// The HEIC literal is in two pieces because a hex escape takes in every hex digit after it, and
// the "f" of "ftyp" would be read as part of \x18. Its 24 bytes are the 0x18 that the box's size
// field states.
const Start starts[] = {
    {"JPEG's start of image and a marker", std::string("\xff\xd8\xff\xe0", 4), "JPEG"},
    {"JPEG's start of image alone", std::string("\xff\xd8\x00\x00", 4), nullptr},
    {"PNG's eight bytes", std::string("\x89PNG\r\n\x1a\n", 8), "PNG"},
    {"PNG's signature with a line feed for its CR", std::string("\x89PNG\n\n\x1a\n", 8), nullptr},
    {"PNG's signature cut short", std::string("\x89PNG\r\n\x1a", 7), nullptr},
    {"little-endian TIFF", std::string("II*\0", 4), "TIFF"},
    {"big-endian TIFF", std::string("MM\0*", 4), "TIFF"},
    {"little-endian BigTIFF", std::string("II+\0", 4), "TIFF"},
    {"TIFF's byte order without its 42", std::string("II\0\0", 4), nullptr},
    {"TIFF's byte orders mixed", std::string("IM*\0", 4), nullptr},
    {"WebP in RIFF", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "WebP"},
    {"RIFF of another kind", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), nullptr},
    {"raw PPM", "P6\n1 1\n255\n\x01\x02\x03", "Netpbm"},
    {"HEIC file type box",
     std::string("\0\0\0\x18"
                 "ftypheic\0\0\0\0mif1heic",
                 24),
     "HEIF"},
    {"bare JPEG XL", std::string("\xff\x0a\0\0", 4), "JPEG XL"},
    {"JP2 signature box", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), "JPEG 2000"},
    {"JP2 signature box with a line feed for its CR", std::string("\0\0\0\x0cjP  \n\n\x87\n", 12), nullptr},
    {"JPEG 2000 codestream's SOC and SIZ", std::string("\xff\x4f\xff\x51", 4), "JPEG 2000"},
    {"JPEG 2000 codestream's SOC alone", std::string("\xff\x4f\xff\x52", 4), nullptr},
    {"a GIF", "GIF89a\x01\0\x01\0", nullptr},
    {"nothing", "", nullptr},
};

TEST(FormatSignatures, StartTakenByOtherFormatOrNone)
{
    // All 21 starts go to all 8 formats, 168 checks, so a signature that also takes another
    // format's start is caught as well as one that misses its own.
    for (const Start &start : starts)
        for (const Format &format : formats)
        {
            const auto *data = reinterpret_cast<const unsigned char *>(start.bytes.data());
            // Null is ruled out first, since a std::string must not be built from it. Building one
            // makes the comparison go by characters, not by the addresses of two literals.
            const bool wanted = start.format != nullptr && std::string(start.format) == format.name;
            EXPECT_EQ(format.is(data, start.bytes.size()), wanted) << start.what << " as " << format.name;
        }
}

} // namespace
