// drawing_layout.h - where the canvas draws a picture's levels and how far the frame lets it scroll
// over them, kept together so that the drawing and its scrolled area change as one.
//
// The drawing is a row for each level, its Gaussian level on the left of a gutter and its Laplacian
// level on the right, each under its label, in pixels of the drawing's own coordinates.
#pragma once

#include <algorithm>
#include <cstdint>

namespace drawing
{
// The first row's top, the space between rows, the drop from a label to its level, and the levels'
// distance from the gutter that parts the two columns.
constexpr std::int32_t TopMargin = 10;
constexpr std::int32_t RowGap = 20;
constexpr std::int32_t LabelHeight = 15;
constexpr std::int32_t GaussianRight = 10;
constexpr std::int32_t LaplacianLeft = 30;
constexpr std::int32_t GaussianLabelLeft = -8;

// Vertical position that a level after the last one of a square of this side would take: the
// drawing's height.
constexpr std::int32_t LayoutHeight(std::int32_t side)
{
    std::int32_t height = TopMargin;
    for (std::int32_t s = side; s > 0; s /= 2)
        height += s + RowGap;
    return height;
}

// The area the canvas scrolls over for a square of this side: the two columns of side pixels each,
// with room to spare past the drawing's right and bottom edges.
constexpr std::int32_t ScrollMargin = 50;
constexpr std::int32_t ScrolledWidth(std::int32_t side)
{
    return 2 * side + ScrollMargin;
}
constexpr std::int32_t ScrolledHeight(std::int32_t side)
{
    return LayoutHeight(side) + ScrollMargin;
}

// Pixels per scroll unit along a side of the picture of this length: a hundredth of it, but at
// least 1, as a picture under 100 pixels would give a unit of 0, which the scroll helper cannot use.
constexpr std::int32_t ScrollUnit(std::int32_t length)
{
    return std::max(length / 100, 1);
}
} // namespace drawing
