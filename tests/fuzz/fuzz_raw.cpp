// Any bytes as a camera RAW file, through the helper's recognition of it and its RAW reader, which
// LibRaw serves. Nothing may read outside what it was given, and the reader keeps the promises of
// reader_invariants.h.
#include "raw_reader.h"
#include "reader_invariants.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    IsRaw(data, size);
    CheckReader(*OpenRawReader(data, size));
    return 0;
}
