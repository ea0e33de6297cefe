// Any bytes as a HEIF or AVIF file, through the helper's recognition of them and its HEIF reader,
// which libheif and its decoders serve. Nothing may read outside what it was given, and the reader
// keeps the promises of reader_invariants.h.
#include "reader_invariants.h"
#include "heif_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool prepared = [] {
        PrepareHeif();
        return true;
    }();
    static_cast<void>(prepared);
    IsHeif(data, size);
    CheckReader(*OpenHeifReader(data, size));
    return 0;
}
