// toolkit_header.h - the size that a picture read by the toolkit's handlers claims in its header,
// read before the handler runs, so that a few bytes claiming a huge picture are refused at once
// instead of being decoded into gigabytes of filler. The bytes may have been written by anybody:
// every length and offset is checked against them.
#pragma once

#include <cstddef>
#include <cstdint>

// The size that a GIF, BMP, PCX or TGA file claims. False when the bytes are none of these or
// their header is cut short; w and h may then hold anything. The toolkit's other formats (XPM,
// ICO, CUR, ANI, IFF) fail fast on the helper's address-space limit instead.
bool PeekToolkitSize(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h);
