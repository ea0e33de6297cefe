// Any bytes as a HEIF or AVIF file, through the helper's recognition of them and its HEIF reader,
// which libheif and its decoders serve. Nothing may read outside what it was given, and a picture
// that the reader decodes is within the budget it was given.
#include "reader_invariants.h"
#include "decode_protocol.h"
#include "heif_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool prepared = [] {
        PrepareHeif();
        return true;
    }();
    static_cast<void>(prepared);
    IsHeif(data, size);
    std::int64_t w = 0, h = 0;
    wxImage image;
    wxString error;
    const ReadResult result = ReadHeif(data, size, kFuzzBudgetSide, w, h, image, error);
    CheckRead(result, image, w, h, error);
    return 0;
}
