// Any bytes as an OpenEXR file, through the helper's recognition of them and its OpenEXR reader,
// which the OpenEXR library serves. Nothing may read outside what it was given, and the reader
// keeps the promises of reader_invariants.h.
#include "reader_invariants.h"
#include "exr_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    IsExr(data, size);
    CheckReader(*OpenExrReader(data, size));
    return 0;
}
