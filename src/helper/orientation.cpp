// orientation.cpp - where the square shown lies in a picture as stored.
#include "orientation.h"

#include <algorithm>
#include <cstdint>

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
