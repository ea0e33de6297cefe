// Any bytes as a HEIF or AVIF file, through the helper's recognition of them and its HEIF reader,
// which libheif and its decoders serve. Nothing may read outside what it was given, and a picture
// that the reader decodes is within the budget it was given.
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
    // A small budget: a large picture that the bytes really hold would only cost time here.
    std::int64_t w = 0, h = 0;
    wxImage image;
    wxString error;
    switch (ReadHeif(data, size, 256, w, h, image, error))
    {
        case ReadResult::kDecoded:
            if (!image.IsOk() || image.GetWidth() != w || image.GetHeight() != h ||
                decodeproto::OverBudget(w, h, 256))
                std::abort();
            break;
        case ReadResult::kTooLarge:
            if (!decodeproto::OverBudget(w, h, 256))
                std::abort();
            break;
        case ReadResult::kFailed:
            if (error.empty())
                std::abort();
            break;
    }
    return 0;
}
