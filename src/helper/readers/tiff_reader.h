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

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes start like a TIFF file, classic or big.
bool IsTiff(const unsigned char *data, std::size_t size);

// The first directory's size is read without libtiff, so that a file claiming a huge picture is
// refused before libtiff reads its directory; the way up is that directory's Orientation tag.
std::unique_ptr<PictureReader> OpenTiffReader(const unsigned char *data, std::size_t size);
