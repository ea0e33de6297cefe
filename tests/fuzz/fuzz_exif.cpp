// Any bytes as a picture file that may carry an orientation (a JPEG, PNG or WebP file's EXIF block,
// a TIFF file's first directory), and as an EXIF block on its own, through the helper's search for
// the block and libexif's reading of its Orientation; then the turn of a small picture by what was
// found. Nothing may read outside what it was given, every orientation is one of the eight, and
// the turn moves every pixel once.
#include "exif_orientation.h"
#include "orientation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const ExifBlock block = FindExifBlock(data, size);
    if (block.size > 0 && (block.data < data || block.data + block.size > data + size))
        std::abort();
    const int pending = PendingOrientation(data, size), direct = ExifOrientation(data, size);
    if (pending < 1 || pending > 8 || direct < 1 || direct > 8)
        std::abort();
    // Six pixels of distinct bytes, 3 x 2 as stored.
    std::array<unsigned char, 18> stored{};
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<unsigned char>(i);
    std::array<unsigned char, 18> upright{};
    OrientInto(stored.data(), 3, 2, pending, upright.data());
    std::sort(upright.begin(), upright.end());
    if (upright != stored)
        std::abort();
    return 0;
}
