// orientation.h - the turn that brings a picture as stored upright, by the way up that its file gives
// it (exif_orientation.h finds that). The helper turns every picture before anything else is done with it, so
// that the viewer's square, its levels and everything after are those of the picture as it is meant to be
// seen.
//
// Orientations are numbered as EXIF numbers them, by where the stored picture's first row and first
// column are to be seen:
//   1 as stored                  5 transposed (first row on the left, first column on top)
//   2 mirrored left to right     6 turned a quarter clockwise (first row on the right)
//   3 turned half way round      7 transverse (first row on the right, first column at the bottom)
//   4 mirrored top to bottom     8 turned a quarter counter-clockwise (first row on the left)
#pragma once

#include "region_reader.h"

#include <cstddef>
#include <cstdint>

// Whether the turn swaps the picture's width and height: 5 to 8 do.
inline bool SidesSwap(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Turns the stored w x h RGB pixels, rows back to back, as orientation says, into the upright
// picture's rows, which must not overlap them; orientation is 1 to 8. The upright rows are made a
// strip of kStripRows at a time from the top, and told of a band at a time (BandTeller): a band
// and a strip of rows are in flight.
constexpr std::int32_t kStripRows = 32;
void OrientInto(const unsigned char *stored, std::int32_t w, std::int32_t h, int orientation,
                RegionRows &upright);
// The same into a buffer of as many pixels, rows back to back; onRows, where given, hears after each
// band of about kBandBytes how many are done (not after the last band).
void OrientInto(const unsigned char *stored, std::int32_t w, std::int32_t h, int orientation,
                unsigned char *upright, const RegionRowsHook &onRows = nullptr);

// Where the square of side pixels that OrientInto turns into the centred square of the picture as
// shown lies in the stored width x height picture: its top-left corner.
struct StoredCorner
{
    std::int32_t x, y;
};
StoredCorner StoredSquare(int orientation, std::int32_t width, std::int32_t height, std::int32_t side);
