// exif_orientation.cpp - libexif's reading of the Orientation tag of a block that a reader found.
#include "exif_orientation.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// libexif reads no block longer than a JPEG segment holds; what lies beyond cannot matter to it.
constexpr std::size_t kMaxExifBytes = 65535;
} // namespace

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

bool StartsWithExifHeader(const unsigned char *data, std::size_t size)
{
    return size >= sizeof kExifHeader && std::memcmp(data, kExifHeader, sizeof kExifHeader) == 0;
}

int ExifBlockOrientation(const unsigned char *data, std::size_t size)
{
    // Some writers put the JPEG segment's "Exif\0\0" before a PNG's or WebP's block as well.
    if (StartsWithExifHeader(data, size))
        return ExifOrientation(data + sizeof kExifHeader, size - sizeof kExifHeader);
    return ExifOrientation(data, size);
}
