// exif_orientation.h - the way up that a picture's file gives it, numbered as orientation.h says.
//
// The bytes may have been written by anybody: every length and offset is checked against them, and
// a block or tag that is missing, damaged or out of range leaves the picture as stored.
#pragma once

#include <cstddef>

// The EXIF block that a JPEG (its APP1 "Exif" segment), PNG (its eXIf chunk) or WebP file (its
// EXIF chunk) carries, from the block's TIFF header on; size is 0 when there is none.
struct ExifBlock
{
    const unsigned char *data = nullptr;
    std::size_t size = 0;
};
ExifBlock FindExifBlock(const unsigned char *data, std::size_t size);

// The Orientation tag of the first directory of a TIFF-structured block, read by libexif: 1 to 8,
// or 1 when the tag is missing, damaged or out of range.
int ExifOrientation(const unsigned char *tiff, std::size_t size);

// The turn that the helper still has to give a picture that it decoded from these bytes: the
// orientation of JPEG, PNG and WebP files' EXIF blocks; for TIFF files, what the toolkit's reader
// leaves undone of the first directory's Orientation, all of it for floating-point samples; 1 for every other
// format, HEIF and JPEG XL among them, as their readers apply the file's own transformations.
int PendingOrientation(const unsigned char *data, std::size_t size);
