// Any bytes as a picture file that may carry an orientation (a JPEG, PNG or WebP file's EXIF block,
// a TIFF file's first directory), and as an EXIF block on its own, through each reader's search for
// its block and libexif's reading of the Orientation; then the turn of a small picture by what was
// found. Nothing may read outside what it was given, every orientation is one of the eight, and
// the turn moves every pixel once.
#include "exif_orientation.h"
#include "jpeg_reader.h"
#include "orientation.h"
#include "png_reader.h"
#include "tiff_reader.h"
#include "webp_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The toolkit's handlers, which the table picks for the rest, give no orientation.
    const bool oriented = IsJpeg(data, size) || IsPng(data, size) || IsWebp(data, size) || IsTiff(data, size);
    const int pending = oriented ? OpenReader(data, size)->Orientation() : 1;
    const int direct = ExifOrientation(data, size);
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
