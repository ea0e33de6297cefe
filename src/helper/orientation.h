// orientation.h - the way up that a picture's file gives it, and the turn that brings the picture as
// stored upright. The helper turns every picture before anything else is done with it, so that the
// viewer's square, its levels and everything after are those of the picture as it is meant to be
// seen.
//
// Orientations are numbered as EXIF numbers them, by where the stored picture's first row and first
// column are to be seen:
//   1 as stored                  5 transposed (first row on the left, first column on top)
//   2 mirrored left to right     6 turned a quarter clockwise (first row on the right)
//   3 turned half way round      7 transverse (first row on the right, first column at the bottom)
//   4 mirrored top to bottom     8 turned a quarter counter-clockwise (first row on the left)
//
// The bytes may have been written by anybody: every length and offset is checked against them, and
// a block or tag that is missing, damaged or out of range leaves the picture as stored.
#pragma once

#include "region_reader.h"

#include <wx/image.h>

#include <cstddef>
#include <cstdint>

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
// leaves undone of the first directory's Orientation; 1 for every other format, HEIF and JPEG XL
// among them, as their readers apply the file's own transformations.
int PendingOrientation(const unsigned char *data, std::size_t size);

// The stored RGB picture turned and mirrored as orientation says; alpha is dropped. An orientation
// outside 1 to 8, or 1, gives the picture as it is.
wxImage Orient(const wxImage &stored, int orientation);

// The same turn of the stored w x h RGB pixels, rows back to back, into upright, which holds as
// many and must not overlap them; orientation is 1 to 8. The upright rows are made a strip of
// kStripRows at a time from the top, and onRows, where given, hears after each band of about
// kBandBytes how many are done (not after the last band).
constexpr std::int32_t kStripRows = 32;
void OrientInto(const unsigned char *stored, std::int32_t w, std::int32_t h, int orientation,
                unsigned char *upright, const RegionRowsHook &onRows = nullptr);

// Where the square of side pixels that Orient turns into the centred square of the picture as
// shown lies in the stored width x height picture: its top-left corner.
struct StoredCorner
{
    std::int32_t x, y;
};
StoredCorner StoredSquare(int orientation, std::int32_t width, std::int32_t height, std::int32_t side);
