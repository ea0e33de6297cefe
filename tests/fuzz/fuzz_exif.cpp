// Any bytes as a picture file that may carry an orientation (a JPEG, PNG or WebP file's EXIF block,
// a TIFF file's first directory), and as an EXIF block on its own, through the helper's search for
// the block and libexif's reading of its Orientation; then the turn of a small picture by what was
// found. Nothing may read outside what it was given, and every orientation is one of the eight.
#include "exif_orientation.h"
#include "orientation.h"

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
    static const wxImage stored(3, 2, true);
    const wxImage upright = Orient(stored, pending);
    if (!upright.IsOk() || (pending >= 5 ? upright.GetWidth() != 2 : upright.GetWidth() != 3))
        std::abort();
    return 0;
}
