// orientation.cpp - the turn that brings a picture as stored upright, a strip or a tile at a time.
#include "orientation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// The stored pixel of a w x h picture that is shown at (x, y).
StoredCorner Source(int orientation, std::int32_t w, std::int32_t h, std::int32_t x, std::int32_t y)
{
    switch (orientation)
    {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {y, h - 1 - x};
        case 7:
            return {w - 1 - y, h - 1 - x};
        case 8:
            return {w - 1 - y, x};
        default:
            return {x, y};
    }
}
} // namespace

void OrientInto(const unsigned char *stored, std::int32_t w, std::int32_t h, int orientation,
                RegionRows &upright)
{
    const bool sidesSwap = SidesSwap(orientation);
    const std::int32_t uprightWidth = sidesSwap ? h : w, uprightHeight = sidesSwap ? w : h;
    // The stored pixel moves by a fixed step along an upright row and down an upright column.
    const auto index = [w](StoredCorner c) { return std::ptrdiff_t{c.y} * w + c.x; };
    const std::ptrdiff_t origin = index(Source(orientation, w, h, 0, 0));
    const std::ptrdiff_t alongRow = index(Source(orientation, w, h, 1, 0)) - origin;
    const std::ptrdiff_t downColumn = index(Source(orientation, w, h, 0, 1)) - origin;
    BandTeller teller(PictureRegion{0, 0, uprightWidth, uprightHeight}, upright);
    for (std::int32_t top = 0; top < uprightHeight; top += kStripRows)
    {
        const std::int32_t bottom = std::min(uprightHeight, top + kStripRows);
        if (!sidesSwap)
            for (std::int32_t y = top; y < bottom; ++y)
            {
                const unsigned char *from = stored + 3 * (origin + y * downColumn);
                unsigned char *to = upright.Row(y);
                for (std::int32_t x = 0; x < uprightWidth; ++x, to += 3, from += 3 * alongRow)
                    std::memcpy(to, from, 3);
            }
        else
        {
            unsigned char *rows[kStripRows];
            for (std::int32_t y = top; y < bottom; ++y)
                rows[y - top] = upright.Row(y);
            // A strip's pixels in one upright column are neighbours in one stored row. The strip is
            // made a square tile at a time, so that the rows it reads and writes stay few enough
            // for the caches and the TLB.
            for (std::int32_t left = 0; left < uprightWidth; left += kStripRows)
                for (std::int32_t x = left; x < std::min(uprightWidth, left + kStripRows); ++x)
                {
                    const unsigned char *from = stored + 3 * (origin + x * alongRow + top * downColumn);
                    for (std::int32_t y = 0; y < bottom - top; ++y, from += 3 * downColumn)
                        std::memcpy(rows[y] + 3 * static_cast<std::size_t>(x), from, 3);
                }
        }
        teller.Done(bottom);
    }
}

void OrientInto(const unsigned char *stored, std::int32_t w, std::int32_t h, int orientation,
                unsigned char *upright, const RegionRowsHook &onRows)
{
    const std::int32_t uprightWidth = SidesSwap(orientation) ? h : w,
                       uprightHeight = SidesSwap(orientation) ? w : h;
    RegionBuffer rows(upright, PictureRegion{0, 0, uprightWidth, uprightHeight}, onRows);
    OrientInto(stored, w, h, orientation, rows);
}

StoredCorner StoredSquare(int orientation, std::int32_t width, std::int32_t height, std::int32_t side)
{
    const bool sidesSwap = SidesSwap(orientation);
    const std::int32_t x0 = ((sidesSwap ? height : width) - side) / 2;
    const std::int32_t y0 = ((sidesSwap ? width : height) - side) / 2;
    // The square's opposite corners taken back through the turn span the stored square.
    const StoredCorner first = Source(orientation, width, height, x0, y0);
    const StoredCorner last = Source(orientation, width, height, x0 + side - 1, y0 + side - 1);
    return {std::min(first.x, last.x), std::min(first.y, last.y)};
}
