// Any bytes as a TIFF file, through the helper's TIFF reader and the turn its directory asks for,
// floating-point samples foremost (the seeds hold them of every depth). None may read outside what
// it was given, every orientation is one of the eight, the size read without libtiff is the one
// that libtiff reads wherever both read one, as the first is what the helper refuses a picture by
// before decoding it, and the reader keeps the promises of reader_invariants.h.
#include "reader_invariants.h"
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
    const std::unique_ptr<PictureReader> reader = OpenTiffReader(data, size);
    RegionInfo claimed, decoded;
    std::string error;
    if (reader->StatedSize(claimed, error) && claimed.width > 0 && claimed.height > 0 &&
        reader->Decode(decoded, error) &&
        (claimed.width != decoded.width || claimed.height != decoded.height))
        std::abort();
    const int orientation = reader->Orientation();
    if (orientation < 1 || orientation > 8)
        std::abort();
    CheckReader(*OpenReader(data, size));
    return 0;
}
