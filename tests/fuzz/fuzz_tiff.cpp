// Any bytes as a TIFF file, through the helper's TIFF reader and the turn its directory asks for,
// floating-point samples foremost (the seeds hold them of every depth). None may read outside what
// it was given, every orientation is one of the eight, the size read without libtiff is the one
// that libtiff reads wherever both read one, as the first is what the helper refuses a picture by
// before decoding it, and the reader keeps the promises of reader_invariants.h.
#include "reader_invariants.h"
#include "exif_orientation.h"
#include "tiff_reader.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
extern "C" void Quiet(const char *, const char *, va_list) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!IsTiff(data, size))
        return 0;
    // libtiff's complaints about each damaged input would drown the fuzzer's own output.
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    const int orientation = PendingOrientation(data, size);
    if (orientation < 1 || orientation > 8)
        std::abort();
    std::int64_t claimedW = 0, claimedH = 0;
    RegionInfo info;
    std::string error;
    if (PeekTiffSize(data, size, claimedW, claimedH) && ReadTiffInfo(data, size, info, error) &&
        (claimedW != info.width || claimedH != info.height))
        std::abort();
    CheckReader(*OpenReader(data, size));
    return 0;
}
