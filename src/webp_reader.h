// webp_reader.h - tarnel-decode's reader of WebP pictures, lossy and lossless, still or animated,
// through libwebp. It works on bytes in memory, so that a fuzzer can feed it anything.
#pragma once

#include "picture_bytes.h"

#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// Whether the bytes start like a WebP file: a RIFF container of the form "WEBP".
bool IsWebp(const unsigned char *data, std::size_t size);

// The RGB channels of a still picture, or of an animation's first frame as it shows on the canvas;
// alpha is dropped, as for the toolkit's formats. The size that the file states is read before
// any pixel is made, and given back in w and h, so that a picture over the budget of
// decodeproto::OverBudget is refused undecoded.
ReadResult ReadWebp(const unsigned char *data, std::size_t size, std::int32_t maxSide, std::int64_t &w,
                    std::int64_t &h, wxImage &out, wxString &error);
