// Any bytes as a JPEG XL file, through the helper's recognition of it and its JPEG XL reader,
// which libjxl serves. Nothing may read outside what it was given, and a picture that the reader
// decodes is within the budget it was given.
#include "reader_invariants.h"
#include "decode_protocol.h"
#include "jxl_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    IsJxl(data, size);
    std::int64_t w = 0, h = 0;
    wxImage image;
    wxString error;
    const ReadResult result = ReadJxl(data, size, kFuzzBudgetSide, w, h, image, error);
    CheckRead(result, image, w, h, error);
    // A failure leaves no picture behind.
    if (result == ReadResult::kFailed && image.IsOk())
        std::abort();
    return 0;
}
