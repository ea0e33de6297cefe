// Any bytes as a JPEG 2000 file or codestream, through the helper's recognition of it and its JPEG
// 2000 reader, which OpenJPEG serves. Nothing may read outside what it was given, and the reader
// keeps the promises of reader_invariants.h.
#include "jp2_reader.h"
#include "reader_invariants.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    IsJp2(data, size);
    CheckReader(*OpenJp2Reader(data, size));
    return 0;
}
