// exif_orientation.h - the way up that an EXIF block gives a picture, numbered as orientation.h
// says; each reader finds the block where its format keeps one.
//
// The bytes may have been written by anybody: every length and offset is checked against them, and
// a block or tag that is missing, damaged or out of range leaves the picture as stored.
#pragma once

#include <cstddef>

// The Orientation tag of the first directory of a TIFF-structured block, read by libexif: 1 to 8,
// or 1 when the tag is missing, damaged or out of range.
int ExifOrientation(const unsigned char *tiff, std::size_t size);

// Whether the bytes start with the "Exif\0\0" by which a JPEG's APP1 segment says it holds EXIF.
bool StartsWithExifHeader(const unsigned char *data, std::size_t size);

// The same of an EXIF block that may start with the "Exif\0\0" that a JPEG segment puts before it.
int ExifBlockOrientation(const unsigned char *data, std::size_t size);
