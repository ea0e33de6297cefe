// pyramid_reference.h - the engine's arithmetic written the slow, obvious way: every filter output
// is the direct sum of its taps with the border rule applied tap by tap, and the grey conversion
// forces each double operation through memory. The tests hold the engine to it, bit for bit, and
// the benchmark times it beside the engine. It shares no code with the engine on purpose.
#pragma once

#include <cstdint>
#include <vector>

namespace reference
{

// 2-D weight in millionths of the tap at column offset m and row offset n, both -2..2.
inline std::int32_t Weight(int m, int n)
{
    static const std::int32_t oneD[3] = {400, 250, 50};
    return oneD[m < 0 ? -m : m] * oneD[n < 0 ? -n : n];
}

// The position read for coordinate c on an axis of length L: mirrored about the first sample
// without repeating it, then about the far border repeating the last one. The result can still
// be outside the axis (c = 2, L = 1 gives -1).
inline std::int32_t Mirror(std::int32_t c, std::int32_t length)
{
    if (c < 0)
        c = -c;
    if (c >= length)
        c = 2 * length - 1 - c;
    return c;
}

// The sample at (column, row) of a width x height level under the border rule. The only tap that
// the rule leaves outside comes from expanding an axis of length 1 to length 3; it reads that
// axis's single sample, position 0 (for a 1 x 1 level, its single pixel).
inline std::int32_t Sample(const unsigned char *level, std::int32_t width, std::int32_t height,
                           std::int32_t column, std::int32_t row)
{
    std::int32_t c = Mirror(column, width), r = Mirror(row, height);
    if (c < 0 || c >= width)
        c = 0;
    if (r < 0 || r >= height)
        r = 0;
    return level[r * width + c];
}

// Grey of one colour: (R * 0.2 + G * 0.7) + B * 0.1, every step stored to a volatile double so
// that no compiler can fuse or widen it, then truncated.
inline unsigned char Grey(unsigned char r, unsigned char g, unsigned char b)
{
    volatile double red = r * 0.2;
    volatile double green = g * 0.7;
    volatile double redGreen = red + green;
    volatile double blue = b * 0.1;
    volatile double sum = redGreen + blue;
    return static_cast<unsigned char>(static_cast<std::int32_t>(sum));
}

// src: a width x height level; dst: (width >> 1) x (height >> 1) bytes.
inline void Reduce(const unsigned char *src, unsigned char *dst, std::int32_t width, std::int32_t height)
{
    const std::int32_t w = width >> 1, h = height >> 1;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
        {
            std::int32_t sum = 0;
            for (int n = -2; n <= 2; ++n)
                for (int m = -2; m <= 2; ++m)
                    sum += Weight(m, n) * Sample(src, width, height, 2 * x + m, 2 * y + n);
            dst[y * w + x] = static_cast<unsigned char>(sum / 1000000);
        }
}

// src: srcWidth x srcHeight; dst: dstWidth x dstHeight bytes.
inline void Expand(const unsigned char *src, unsigned char *dst, std::int32_t srcWidth,
                   std::int32_t srcHeight, std::int32_t dstWidth, std::int32_t dstHeight)
{
    for (std::int32_t y = 0; y < dstHeight; ++y)
        for (std::int32_t x = 0; x < dstWidth; ++x)
        {
            std::int32_t sum = 0;
            for (int n = -2; n <= 2; ++n)
                for (int m = -2; m <= 2; ++m)
                {
                    if ((x - m) % 2 != 0 || (y - n) % 2 != 0)
                        continue;
                    sum += Weight(m, n) * Sample(src, srcWidth, srcHeight, (x - m) / 2, (y - n) / 2);
                }
            dst[y * dstWidth + x] = static_cast<unsigned char>(sum * 4 / 1000000);
        }
}

// (gauss - expanded - 128) mod 256, as a mathematical modulo of the whole difference.
inline unsigned char LaplacianByte(std::int32_t gauss, std::int32_t expanded)
{
    return static_cast<unsigned char>(((gauss - expanded - 128) % 256 + 256) % 256);
}

struct Pyramids
{
    std::vector<std::vector<unsigned char>> gauss;
    std::vector<std::vector<unsigned char>> laplace;
    std::vector<unsigned char> expanded; // working buffer, side of level 0
};

// Both pyramids of the side x side grey square, every level down to 1 x 1. The vectors keep their
// storage from one call to the next of the same side.
inline void Build(const unsigned char *grey, std::int32_t side, Pyramids &out)
{
    std::int32_t levels = 0;
    for (std::int32_t s = side; s > 0; s >>= 1)
        ++levels;
    out.gauss.resize(static_cast<std::size_t>(levels));
    out.laplace.resize(static_cast<std::size_t>(levels));
    out.expanded.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    out.gauss[0].assign(grey, grey + static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (std::size_t k = 0; k < out.gauss.size(); ++k)
    {
        const std::int32_t s = side >> k;
        std::vector<unsigned char> &laplace = out.laplace[k];
        laplace.resize(static_cast<std::size_t>(s) * static_cast<std::size_t>(s));
        if (s == 1)
        {
            laplace[0] = 128;
            break;
        }
        std::vector<unsigned char> &coarser = out.gauss[k + 1];
        coarser.resize(static_cast<std::size_t>(s >> 1) * static_cast<std::size_t>(s >> 1));
        Reduce(out.gauss[k].data(), coarser.data(), s, s);
        Expand(coarser.data(), out.expanded.data(), s >> 1, s >> 1, s, s);
        for (std::size_t i = 0; i < laplace.size(); ++i)
            laplace[i] = LaplacianByte(out.gauss[k][i], out.expanded[i]);
    }
}

} // namespace reference
