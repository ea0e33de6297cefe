// exif_orientation.cpp - the search for the way up that a file gives its picture: the EXIF block of
// a JPEG, PNG or WebP file, a TIFF file's own directory, and libexif's reading of the tag.
#include "exif_orientation.h"

#include "byte_order.h"
#include "jpeg_reader.h"
#include "jpeg_segments.h"
#include "png_reader.h"
#include "tiff_directory.h"
#include "tiff_reader.h"
#include "webp_reader.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// libexif reads no block longer than a JPEG segment holds; what lies beyond cannot matter to it.
constexpr std::size_t kMaxExifBytes = 65535;

// Some writers put the JPEG segment's "Exif\0\0" before a PNG's or WebP's block as well.
ExifBlock WithoutHeader(const unsigned char *data, std::size_t size)
{
    if (size >= sizeof kExifHeader && std::memcmp(data, kExifHeader, sizeof kExifHeader) == 0)
        return {data + sizeof kExifHeader, size - sizeof kExifHeader};
    return {data, size};
}

// The first APP1 segment that holds EXIF counts.
ExifBlock JpegExif(const unsigned char *data, std::size_t size)
{
    ExifBlock block;
    FindJpegSegment(data, size, [&block](const JpegSegment &segment) {
        if (segment.marker != 0xE1 || segment.length < sizeof kExifHeader ||
            std::memcmp(segment.body, kExifHeader, sizeof kExifHeader) != 0)
            return false;
        block = {segment.body + sizeof kExifHeader, segment.length - sizeof kExifHeader};
        return true;
    });
    return block;
}

ExifBlock PngExif(const unsigned char *data, std::size_t size)
{
    std::size_t pos = 8;
    while (pos + 12 <= size)
    {
        const std::size_t length = Be32(data + pos);
        if (length > size - pos - 12 || std::memcmp(data + pos + 4, "IEND", 4) == 0)
            break;
        if (std::memcmp(data + pos + 4, "eXIf", 4) == 0)
            return WithoutHeader(data + pos + 8, length);
        pos += 12 + length;
    }
    return {};
}

// The chunks of the RIFF container, each padded to an even length, within the size it states.
ExifBlock WebpExif(const unsigned char *data, std::size_t size)
{
    const std::size_t end = std::min<std::size_t>(size, std::size_t{8} + Le32(data + 4));
    std::size_t pos = 12;
    while (pos + 8 <= end)
    {
        const std::size_t length = Le32(data + pos + 4);
        if (length > end - pos - 8)
            break;
        if (std::memcmp(data + pos, "EXIF", 4) == 0)
            return WithoutHeader(data + pos + 8, length);
        pos += 8 + length + (length & 1);
    }
    return {};
}

// A TIFF file's first directory may lie anywhere in it, often behind the pixels, and may be of big
// TIFF's wider form, which libexif does not read: its entries are copied into a small classic
// block of their own, its header and then the directory. Values too large for an entry keep their
// offsets, which point nowhere useful, but the Orientation is a single short held in its entry.
int TiffOrientation(const unsigned char *data, std::size_t size)
{
    TiffDirectory dir;
    if (!FindFirstTiffDirectory(data, size, dir))
        return 1;
    const bool little = dir.little;
    std::vector<unsigned char> block(data, data + 8);
    block[2] = little ? 42 : 0;
    block[3] = little ? 0 : 42;
    const unsigned char at8[4] = {static_cast<unsigned char>(little ? 8 : 0), 0, 0,
                                  static_cast<unsigned char>(little ? 0 : 8)};
    std::copy(at8, at8 + 4, block.begin() + 4);
    block.push_back(static_cast<unsigned char>(little ? dir.count : dir.count >> 8));
    block.push_back(static_cast<unsigned char>(little ? dir.count >> 8 : dir.count));
    for (std::size_t i = 0; i < dir.count; ++i)
    {
        const unsigned char *e = dir.Entry(i);
        // Tag and type, then the count and the value or offset, each cut to 32 bits.
        block.insert(block.end(), e, e + 4);
        const unsigned char *count = dir.big && !little ? dir.Count(e) + 4 : dir.Count(e);
        block.insert(block.end(), count, count + 4);
        block.insert(block.end(), dir.Value(e), dir.Value(e) + 4);
    }
    block.insert(block.end(), 4, 0); // no next directory
    return ExifOrientation(block.data(), block.size());
}
} // namespace

ExifBlock FindExifBlock(const unsigned char *data, std::size_t size)
{
    if (size >= 4 && IsJpeg(data, size))
        return JpegExif(data, size);
    if (IsPng(data, size))
        return PngExif(data, size);
    if (IsWebp(data, size))
        return WebpExif(data, size);
    return {};
}

int ExifOrientation(const unsigned char *tiff, std::size_t size)
{
    if (size < 8)
        return 1;
    std::vector<unsigned char> block(kExifHeader, kExifHeader + sizeof kExifHeader);
    block.insert(block.end(), tiff, tiff + std::min(size, kMaxExifBytes - sizeof kExifHeader));
    ExifData *exif = exif_data_new();
    if (exif == nullptr)
        return 1;
    // Read the block as it is: by default libexif adds the tags that a camera must write and puts
    // wrong ones right, which would make up an orientation the file does not give.
    exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif, block.data(), static_cast<unsigned int>(block.size()));
    // The first directory's: the one in the thumbnail's directory is the thumbnail's.
    const ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    int orientation = 1;
    if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 &&
        entry->data != nullptr && entry->size >= 2)
    {
        const ExifShort value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
        if (value >= 1 && value <= 8)
            orientation = value;
    }
    exif_data_unref(exif);
    return orientation;
}

int PendingOrientation(const unsigned char *data, std::size_t size)
{
    if (IsTiff(data, size))
    {
        // libtiff's RGBA reader, which the toolkit's handler uses, mirrors the picture as
        // orientations 2 to 4 say, and takes 5 to 8 for 1 to 4: it mirrors those but does not
        // transpose them. What is left of 6 and 8 is then a transverse, of 5 and 7 a transpose.
        // Floating-point samples are read as stored, past libtiff's RGBA reader.
        static const int kLeftByLibtiff[9] = {1, 1, 1, 1, 1, 5, 7, 5, 7};
        const int orientation = TiffOrientation(data, size);
        return TiffTakesFloatPath(data, size) ? orientation : kLeftByLibtiff[orientation];
    }
    const ExifBlock block = FindExifBlock(data, size);
    return block.size == 0 ? 1 : ExifOrientation(block.data, block.size);
}
