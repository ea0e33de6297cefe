// A stored square's rows turned grey straight into their upright places: every orientation, on
// sides that leave partial blocks and tiles, one pixel, and rows given in bands of every kind.
#include "exif_turn.h"
#include "pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
// The reference is the whole square turned grey in stored order. Each of its pixels is then looked
// up in the upright result at the place ShownAt gives, so the banded calls must agree with
// RgbToGrey on values and with ShownAt on places.
TEST(RgbToGreyTurned, PixelShownElsewhereThanItsOrientationSays)
{
    // Orientations 0 and 9 lie just outside the eight that EXIF defines. A band longer than the
    // side gives a single call with all rows.
    for (const std::int32_t side : {1, 2, 31, 33, 67, 70})
        for (const std::int32_t band : {1, 5, 32, 40, 70})
            for (int orientation = 0; orientation <= 9; ++orientation)
            {
                const auto pixels = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
                std::vector<unsigned char> stored(pixels * 3);
                // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, but byte
                // 256 is 1793 mod 256 = 1.
                for (std::size_t i = 0; i < stored.size(); ++i)
                    stored[i] = static_cast<unsigned char>(i * 7 + i / 251);
                std::vector<unsigned char> grey(pixels);
                RgbToGrey(stored.data(), grey.data(), side, side);
                // Every band writes into this one buffer. Side 70 in bands of 32 makes calls at
                // rows 0, 32 and 64, the last with 6 rows.
                std::vector<unsigned char> upright(pixels, 0);
                for (std::int32_t first = 0; first < side; first += band)
                    RgbToGreyTurned(stored.data() +
                                        static_cast<std::size_t>(first) * static_cast<std::size_t>(side) * 3,
                                    side, first, std::min(band, side - first), orientation, upright.data());
                int wrong = 0;
                for (std::int32_t y = 0; y < side; ++y)
                    for (std::int32_t x = 0; x < side; ++x)
                    {
                        const auto [shownX, shownY] = ShownAt(orientation, side, x, y);
                        const auto index = [side](std::int32_t px, std::int32_t py) {
                            return static_cast<std::size_t>(py) * static_cast<std::size_t>(side) +
                                   static_cast<std::size_t>(px);
                        };
                        // Counted rather than expected per pixel, so a bad combination reports
                        // once.
                        wrong += upright[index(shownX, shownY)] != grey[index(x, y)];
                    }
                EXPECT_EQ(wrong, 0) << side << " a side in bands of " << band << ", orientation "
                                    << orientation;
            }
}
} // namespace
