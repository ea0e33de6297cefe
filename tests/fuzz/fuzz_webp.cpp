// Any bytes as a WebP file, through the helper's WebP reader and the turn its EXIF block asks for.
// None may read outside what it was given, every orientation is one of the eight, the size that
// the header claims is the one that libwebp finds wherever both find one, as the claim is what the
// helper refuses a picture by before decoding it, and the reader keeps the promises of
// reader_invariants.h.
#include "reader_invariants.h"
#include "exif_orientation.h"
#include "webp_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!IsWebp(data, size))
        return 0;
    const int orientation = PendingOrientation(data, size);
    if (orientation < 1 || orientation > 8)
        std::abort();
    std::int64_t claimedW = 0, claimedH = 0;
    RegionInfo info;
    std::string error;
    if (PeekWebpSize(data, size, claimedW, claimedH) && ReadWebpInfo(data, size, info, error) &&
        (claimedW != info.width || claimedH != info.height))
        std::abort();
    CheckReader(*OpenReader(data, size));
    return 0;
}
