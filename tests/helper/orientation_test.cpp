// The helper's turn of a picture into its upright form, made a strip of rows at a time: every
// orientation, on sizes that leave partial strips and tiles, one pixel wide or high, and the rows
// it reports done while it turns.
#include "orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
struct Point
{
    std::int32_t x, y;
};

// Where stored pixel (x, y) of a w x h picture is shown, as EXIF defines each orientation.
Point Shown(int orientation, std::int32_t w, std::int32_t h, std::int32_t x, std::int32_t y)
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
            return {h - 1 - y, x};
        case 7:
            return {h - 1 - y, w - 1 - x};
        case 8:
            return {y, w - 1 - x};
        default:
            return {x, y};
    }
}

struct Size
{
    std::int32_t w, h;
};

TEST(OrientInto, PixelShownElsewhereThanItsOrientationSays)
{
    // Partial strips and tiles of kStripRows, and the thinnest pictures.
    const Size sizes[] = {{67, 33}, {33, 67}, {kStripRows, kStripRows + 1}, {1, 70}, {70, 1}, {1, 1}};
    for (const Size size : sizes)
        for (int orientation = 1; orientation <= 8; ++orientation)
        {
            const std::size_t pixels = static_cast<std::size_t>(size.w) * static_cast<std::size_t>(size.h);
            std::vector<unsigned char> stored(pixels * 3);
            for (std::size_t i = 0; i < stored.size(); ++i)
                stored[i] = static_cast<unsigned char>(i * 7 + i / 251);
            std::vector<unsigned char> upright(pixels * 3, 0);
            OrientInto(stored.data(), size.w, size.h, orientation, upright.data());

            const std::int32_t uprightWidth = orientation >= 5 ? size.h : size.w;
            int wrong = 0;
            for (std::int32_t y = 0; y < size.h; ++y)
                for (std::int32_t x = 0; x < size.w; ++x)
                {
                    const Point at = Shown(orientation, size.w, size.h, x, y);
                    const auto from = (std::ptrdiff_t{y} * size.w + x) * 3;
                    const auto to = (std::ptrdiff_t{at.y} * uprightWidth + at.x) * 3;
                    wrong +=
                        !std::equal(stored.begin() + from, stored.begin() + from + 3, upright.begin() + to);
                }
            EXPECT_EQ(wrong, 0) << size.w << " x " << size.h << ", orientation " << orientation;
        }
}

TEST(OrientInto, RowsReportedBeforeTheyAreTurned)
{
    const std::int32_t side = 700; // bands of 499 rows: one report
    for (int orientation : {3, 6})
    {
        const std::size_t bytes = static_cast<std::size_t>(side) * side * 3;
        std::vector<unsigned char> stored(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            stored[i] = static_cast<unsigned char>(i % 253 + 1);
        std::vector<unsigned char> upright(bytes, 0);
        std::vector<std::int32_t> reports;
        OrientInto(stored.data(), side, side, orientation, upright.data(), [&](std::int32_t rows) {
            reports.push_back(rows);
            const auto done = upright.begin() + static_cast<std::ptrdiff_t>(rows) * side * 3;
            EXPECT_EQ(std::count(upright.begin(), done, 0), 0) << "a reported row is not turned yet";
            EXPECT_NE(std::count(done, upright.end(), 0), 0) << "the report comes late";
        });
        EXPECT_EQ(reports, (std::vector<std::int32_t>{512})) << "orientation " << orientation;
    }
}
} // namespace
