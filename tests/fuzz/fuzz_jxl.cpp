// Any bytes as a JPEG XL file, through the helper's recognition of it and its JPEG XL reader,
// which libjxl serves. Nothing may read outside what it was given, and the reader keeps the
// promises of reader_invariants.h.
#include "reader_invariants.h"
#include "jxl_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    IsJxl(data, size);
    CheckReader(*OpenJxlReader(data, size));
    return 0;
}
