// exif_turn.h - where each EXIF orientation shows a stored pixel of a square, as the tests work it
// out for themselves, apart from the code under test.
#pragma once

#include <cstdint>
#include <utility>

// Where stored pixel (x, y) of a side x side square is shown: (x, y) upright. Orientations outside
// 2 to 8 show the square as stored.
inline std::pair<std::int32_t, std::int32_t> ShownAt(int orientation, std::int32_t side, std::int32_t x,
                                                     std::int32_t y)
{
    const std::int32_t last = side - 1;
    switch (orientation)
    {
        case 2:
            return {last - x, y};
        case 3:
            return {last - x, last - y};
        case 4:
            return {x, last - y};
        case 5:
            return {y, x};
        case 6:
            return {last - y, x};
        case 7:
            return {last - y, last - x};
        case 8:
            return {y, last - x};
        default:
            return {x, y};
    }
}
