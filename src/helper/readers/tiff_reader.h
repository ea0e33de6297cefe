// tiff_reader.h - tarnel-decode's TIFF reader, a region reader (see region_reader.h) on libtiff's
// RGBA interface, which the toolkit's TIFF handler reads through with the same settings (the
// first directory, errors read through), so that every pixel is the one the handler gives.
//
// A picture stored top row first (its Orientation tag 1 or none) is read a band of whole rows at
// a time down to the region's last, each band ending on a strip or tile boundary, and only the
// region's columns kept; one band of the picture's width is held. Any other picture (another
// Orientation, which libtiff applies only in part; raw subsampled YCbCr or old-style JPEG, whose
// rows libtiff cannot start in the middle of a strip) is read whole as the handler reads it, and
// the region cut from it.
//
// Floating-point samples, which the RGBA interface refuses, are read as tiff_float.h says, in bands
// whatever the picture's Orientation, which is left to the helper whole.
//
// The reader works on bytes in memory. libtiff's own messages go to its global handlers, which
// the toolkit's handler sets to its log.
#pragma once

#include "region_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whether the bytes start like a TIFF file, classic or big.
bool IsTiff(const unsigned char *data, std::size_t size);

// The first directory's ImageWidth and ImageLength, read without libtiff, so that a file claiming
// a huge picture is refused before libtiff reads its directory. False when either is missing.
bool PeekTiffSize(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h);

// The picture's size from its first directory; held whole when it is read whole, or when one
// strip or tile holds more than a quarter of its rows.
bool ReadTiffInfo(const unsigned char *data, std::size_t size, RegionInfo &info, std::string &error);

// Decodes region, which must lie inside the picture, into rgb: region.width * region.height * 3
// bytes. Damaged strips are read through, as the handler reads them, with libtiff's complaints in
// its handlers. False with error set when libtiff cannot read the picture at all.
bool ReadTiffRegion(const unsigned char *data, std::size_t size, const PictureRegion &region,
                    unsigned char *rgb, std::vector<std::string> &warnings, std::string &error,
                    const RegionRowsHook &onRows = nullptr);

// Whether the first directory's samples are floating point, which the reader reads as stored,
// leaving the whole of its Orientation to the helper.
bool TiffTakesFloatPath(const unsigned char *data, std::size_t size);
