#include "pyramid.h"

#include <cstdlib>
#include <cstring>

const std::int32_t kernelWeights[3] = {400, 250, 50};

PyramidRecord PyramidBuffers = {};

std::int32_t KernelWeight(int m, int n)
{
    return kernelWeights[m < 0 ? -m : m] * kernelWeights[n < 0 ? -n : n];
}

void RgbToGrey(const unsigned char *rgb, unsigned char *grey, std::int32_t width, std::int32_t height)
{
    const std::int32_t count = width * height;
    for (std::int32_t i = 0; i < count; ++i)
    {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        grey[i] = static_cast<unsigned char>((r * 0.2 + g * 0.7) + b * 0.1);
    }
}

void GreyToRgb(const unsigned char *grey, unsigned char *rgb, std::int32_t width, std::int32_t height)
{
    const std::int32_t count = width * height;
    for (std::int32_t i = 0; i < count; ++i)
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
}

static std::int32_t Mirror(std::int32_t c, std::int32_t length)
{
    if (c < 0)
        c = -c;
    if (c >= length)
        c = 2 * length - 1 - c;
    return c < 0 ? 0 : c;
}

void Reduce(const unsigned char *src, unsigned char *dst, std::int32_t width, std::int32_t height)
{
    const std::int32_t w = width >> 1, h = height >> 1;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
        {
            std::int32_t sum = 0;
            for (int n = -2; n <= 2; ++n)
                for (int m = -2; m <= 2; ++m)
                    sum += KernelWeight(m, n) *
                           src[Mirror(2 * y + n, height) * width + Mirror(2 * x + m, width)];
            dst[y * w + x] = static_cast<unsigned char>(sum / 1000000);
        }
}

void Expand(const unsigned char *src, unsigned char *dst, std::int32_t srcWidth, std::int32_t srcHeight,
            std::int32_t dstWidth, std::int32_t dstHeight)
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
                    sum += KernelWeight(m, n) * src[Mirror((y - n) / 2, srcHeight) * srcWidth +
                                                    Mirror((x - m) / 2, srcWidth)];
                }
            dst[y * dstWidth + x] = static_cast<unsigned char>(sum * 4 / 1000000);
        }
}

void Difference(const unsigned char *gauss, const unsigned char *expanded, unsigned char *laplace,
                std::int32_t width, std::int32_t height)
{
    const std::int32_t count = width * height;
    for (std::int32_t i = 0; i < count; ++i)
        laplace[i] = static_cast<unsigned char>(gauss[i] - expanded[i] + 128);
}

void AllocPyramids(std::int32_t width, std::int32_t height)
{
    PyramidBuffers = {};
    if (width < 1 || height < 1 || width > PYRAMID_MAX_SIDE || height > PYRAMID_MAX_SIDE)
        return;
    PyramidBuffers.width = width;
    PyramidBuffers.height = height;
    bool ok = (PyramidBuffers.scratch = static_cast<unsigned char *>(
                   std::malloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)))) != nullptr;
    for (int k = 0; ok && (width >> k) > 0 && (height >> k) > 0; ++k)
    {
        const std::size_t bytes = static_cast<std::size_t>(width >> k) * static_cast<std::size_t>(height >> k);
        ok = (PyramidBuffers.gauss[k] = static_cast<unsigned char *>(std::malloc(bytes))) != nullptr &&
             (PyramidBuffers.laplace[k] = static_cast<unsigned char *>(std::malloc(bytes))) != nullptr;
    }
    if (!ok)
        FreePyramids();
}

void BuildPyramids(const unsigned char *grey, unsigned char *gaussLevels[MAX_LEVELS],
                   unsigned char *laplaceLevels[MAX_LEVELS])
{
    PyramidRecord &p = PyramidBuffers;
    std::memcpy(p.gauss[0], grey, static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    int k = 0;
    for (std::int32_t s = p.width; s > 0; s >>= 1, ++k)
    {
        if (s >= 2)
        {
            Reduce(p.gauss[k], p.gauss[k + 1], s, s);
            Expand(p.gauss[k + 1], p.scratch, s >> 1, s >> 1, s, s);
            Difference(p.gauss[k], p.scratch, p.laplace[k], s, s);
        }
        else
        {
            p.laplace[k][0] = 128;
        }
        gaussLevels[k] = p.gauss[k];
        laplaceLevels[k] = p.laplace[k];
    }
}

void FreePyramids()
{
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        std::free(PyramidBuffers.gauss[k]);
        std::free(PyramidBuffers.laplace[k]);
    }
    std::free(PyramidBuffers.scratch);
    PyramidBuffers = {};
}
