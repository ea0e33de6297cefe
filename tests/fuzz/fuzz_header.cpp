// Any bytes as the start of a picture file, through the helper's sizing of the headers of the
// formats that the toolkit's handlers read, and through the table that picks a reader and the
// helper's own Netpbm, JPEG, PNG and TIFF readers that it picks. None may read outside what it was
// given, and the readers keep the promises of reader_invariants.h.
#include "reader_invariants.h"
#include "jpeg_reader.h"
#include "png_reader.h"
#include "pnm.h"
#include "tiff_reader.h"
#include "toolkit_header.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::int64_t w = 0, h = 0;
    if (PeekToolkitSize(data, size, w, h))
        decodeproto::OverBudget(w, h, kFuzzBudget);
    // The toolkit's handlers, which the table picks for the rest, are not the helper's to fuzz.
    if (IsPnm(data, size) || IsJpeg(data, size) || IsPng(data, size) || IsTiff(data, size))
        CheckReader(*OpenReader(data, size));
    return 0;
}
