// Any bytes as a deep IFF ILBM file, through the helper's recognition of them and its own reader of
// them. Nothing may read outside what it was given, and the reader keeps the promises of
// reader_invariants.h.
#include "reader_invariants.h"
#include "ilbm_reader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    IsDeepIlbm(data, size);
    CheckReader(*OpenIlbmReader(data, size));
    return 0;
}
