// heif_reader.h - tarnel-decode's reader of HEIF pictures (HEIC, and AVIF, HEIF's AV1 form) through
// libheif. It works on bytes in memory, so that a fuzzer can feed it anything.
#pragma once

#include "picture_bytes.h"

#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// Whether the bytes start with a file type box that names a HEIF still picture or image sequence,
// HEVC- or AV1-coded, among its brands.
bool IsHeif(const unsigned char *data, std::size_t size);

// Loads the decoders before the sandbox is in place, should they look for anything on disk.
void PrepareHeif();

// The primary picture's RGB channels, upright: libheif crops, turns and mirrors it as the file's
// transformations say. Alpha is dropped and deeper samples come down to 8 bits. The size that the
// file states is read before any pixel is made, and given back in w and h, so that a picture over
// the budget of decodeproto::OverBudget is refused undecoded.
ReadResult ReadHeif(const unsigned char *data, std::size_t size, std::int32_t maxSide, std::int64_t &w,
                    std::int64_t &h, wxImage &out, wxString &error);
