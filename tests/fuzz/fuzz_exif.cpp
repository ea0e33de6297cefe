// Any bytes as a picture file that may carry an orientation (a JPEG, PNG or WebP file's EXIF block,
// a TIFF file's first directory), and as an EXIF block on its own, through each reader's search for
// its block and libexif's reading of the Orientation; then the turn of a small picture by what was
// found. Nothing may read outside what it was given, every orientation is one of the eight, and
// the turn moves every pixel once.
#include "exif_orientation.h"
#include "jpeg_reader.h"
#include "png_reader.h"
#include "pyramid.h"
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
    // Nine pixels of distinct greys, a 3 x 3 square as stored.
    std::array<unsigned char, 27> stored{};
    for (std::size_t i = 0; i < stored.size(); ++i)
        stored[i] = static_cast<unsigned char>(i / 3 * 20);
    std::array<unsigned char, 9> grey{};
    RgbToGrey(stored.data(), grey.data(), 3, 3);
    std::array<unsigned char, 9> upright{};
    RgbToGreyTurned(stored.data(), 3, 0, 3, pending, upright.data());
    std::sort(grey.begin(), grey.end());
    std::sort(upright.begin(), upright.end());
    if (upright != grey)
        std::abort();
    return 0;
}
