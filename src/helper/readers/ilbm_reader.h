// ilbm_reader.h - tarnel-decode's own reader of deep IFF ILBM pictures: 24 bit planes (8 each of
// red, green and blue, the lowest bit first) or 32 (the same and 8 of alpha, which is dropped),
// uncompressed or ByteRun1-compressed, with or without a mask plane.
//
// The toolkit's IFF handler reads such a picture through a colour map that a deep file need not
// have, and the helper dies of it; the palette pictures (up to 8 planes, HAM, EHB) stay the
// toolkit's. The reader works on bytes in memory and holds every length to them, so that a fuzzer
// can feed it anything.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes are an IFF FORM of type ILBM whose bitmap header, before its pixels, gives 24
// or 32 bit planes.
bool IsDeepIlbm(const unsigned char *data, std::size_t size);

// The picture's RGB, as stored: ILBM gives no way up.
std::unique_ptr<PictureReader> OpenIlbmReader(const unsigned char *data, std::size_t size);
