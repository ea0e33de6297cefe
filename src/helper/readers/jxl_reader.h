// jxl_reader.h - tarnel-decode's reader of JPEG XL pictures, bare codestreams or in their
// container, through libjxl. It works on bytes in memory, so that a fuzzer can feed it anything.
#pragma once

#include "picture_bytes.h"

#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// Whether the bytes start with a JPEG XL codestream's or container's signature.
bool IsJxl(const unsigned char *data, std::size_t size);

// The RGB channels of the picture, or of an animation's first frame, upright: libjxl turns it as
// its header's orientation says. Alpha is dropped and deeper samples come down to 8 bits. The size
// that the header states is read before any pixel is made, and given back in w and h, so that a
// picture over the budget of decodeproto::OverBudget is refused undecoded.
ReadResult ReadJxl(const unsigned char *data, std::size_t size, std::int32_t maxSide, std::int64_t &w,
                   std::int64_t &h, wxImage &out, wxString &error);
