// orientation.h - the turn that brings a picture as stored upright, by the way up that its file gives
// it (exif_orientation.h finds that). The helper decodes the part of the stored picture that the
// turn makes the centred square of the picture as it is meant to be seen, and passes its rows on as
// stored; the viewer turns their grey upright as it takes them (RgbToGreyTurned), so that its
// square, its levels and everything after are those of the picture as it is meant to be seen.
//
// Orientations are numbered as EXIF numbers them, by where the stored picture's first row and first
// column are to be seen:
//   1 as stored                  5 transposed (first row on the left, first column on top)
//   2 mirrored left to right     6 turned a quarter clockwise (first row on the right)
//   3 turned half way round      7 transverse (first row on the right, first column at the bottom)
//   4 mirrored top to bottom     8 turned a quarter counter-clockwise (first row on the left)
#pragma once

#include <cstdint>

// Whether the turn swaps the picture's width and height: 5 to 8 do.
inline bool SidesSwap(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Where the square of side pixels that the turn makes the centred square of the picture as shown
// lies in the stored width x height picture: its top-left corner.
struct StoredCorner
{
    std::int32_t x, y;
};
StoredCorner StoredSquare(int orientation, std::int32_t width, std::int32_t height, std::int32_t side);
