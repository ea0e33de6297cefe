// Prints the levels the engine builds from a square RGB picture, so that the end-to-end tests can
// compare a screenshot of the viewer with them byte for byte.
//
//   pyramid_levels SIDE < rgb > levels
//
// Reads SIDE * SIDE RGB pixels and writes the grey bytes of Gaussian levels 0 .. L-1, then those of
// Laplacian levels 0 .. L-1, each (SIDE >> k) squared bytes, row-major.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pyramid.h"

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: pyramid_levels SIDE < rgb > levels\n");
        return 2;
    }
    const long side = std::strtol(argv[1], nullptr, 10);
    if (side < 1 || side > PYRAMID_MAX_SIDE)
    {
        std::fprintf(stderr, "pyramid_levels: side %s out of range\n", argv[1]);
        return 2;
    }
    const auto n = static_cast<std::int32_t>(side);
    const auto pixels = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);

    std::vector<unsigned char> rgb(pixels * 3);
    if (std::fread(rgb.data(), 1, rgb.size(), stdin) != rgb.size())
    {
        std::fprintf(stderr, "pyramid_levels: expected %zu bytes of RGB on stdin\n", rgb.size());
        return 1;
    }
    std::vector<unsigned char> grey(pixels);
    RgbToGrey(rgb.data(), grey.data(), n, n);

    AllocPyramids(n, n);
    if (PyramidBuffers.scratch == nullptr)
    {
        std::fprintf(stderr, "pyramid_levels: out of memory\n");
        return 1;
    }
    unsigned char *gauss[MAX_LEVELS] = {};
    unsigned char *laplace[MAX_LEVELS] = {};
    BuildPyramids(grey.data(), gauss, laplace);

    for (unsigned char **levels : {gauss, laplace})
    {
        for (std::int32_t k = 0, s = n; s > 0; ++k, s >>= 1)
        {
            const auto bytes = static_cast<std::size_t>(s) * static_cast<std::size_t>(s);
            std::fwrite(levels[k], 1, bytes, stdout);
        }
    }
    FreePyramids();
    return std::fflush(stdout) == 0 ? 0 : 1;
}
