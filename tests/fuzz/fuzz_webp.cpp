// Any bytes as a WebP file, through the helper's WebP reader and the turn its EXIF block asks for.
// None may read outside what it was given, every orientation is one of the eight, the size that
// the header claims is the one that libwebp finds wherever both find one, as the claim is what the
// helper refuses a picture by before decoding it, and the reader keeps the promises of
// reader_invariants.h.
#include "reader_invariants.h"
#include "webp_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!IsWebp(data, size))
        return 0;
    const std::unique_ptr<PictureReader> reader = OpenWebpReader(data, size);
    const int orientation = reader->Orientation();
    if (orientation < 1 || orientation > 8)
        std::abort();
    RegionInfo claimed, decoded;
    std::string error;
    if (reader->StatedSize(claimed, error) && claimed.width > 0 && reader->Decode(decoded, error) &&
        (claimed.width != decoded.width || claimed.height != decoded.height))
        std::abort();
    CheckReader(*OpenWebpReader(data, size));
    return 0;
}
