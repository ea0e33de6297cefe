// readable_formats.h - the formats that Tarnel reads, as the people who use it name them: the list
// that the viewer gives when a file is in none of them, and that the README's list follows. The
// helper's table of readers (picture_reader.cpp) reads each of them; a format is added to both.
#pragma once

#include <string>

namespace decodeproto
{
inline constexpr const char *kReadableFormats[] = {
    "JPEG",      "PNG",     "WebP", "HEIC",
    "AVIF",      "JPEG XL", "TIFF", "camera RAW (DNG, CR2, CR3, NEF, ARW, RAF, ORF, RW2 and others)",
    "JPEG 2000", "OpenEXR", "GIF",  "BMP",
    "PCX",       "TGA",     "XPM",  "IFF",
    "ICO",       "CUR",     "ANI",  "the Netpbm formats (PBM, PGM, PPM)",
};

// The list as a sentence's end: "A, B and C".
inline std::string ReadableFormatList()
{
    std::string list;
    const std::size_t count = sizeof kReadableFormats / sizeof kReadableFormats[0];
    for (std::size_t i = 0; i < count; ++i)
        list += (i == 0 ? "" : i + 1 == count ? " and " : ", ") + std::string(kReadableFormats[i]);
    return list;
}
} // namespace decodeproto
