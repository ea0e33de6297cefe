// heif_reader.h - tarnel-decode's reader of HEIF pictures (HEIC, and AVIF, HEIF's AV1 form) through
// libheif. It works on bytes in memory, so that a fuzzer can feed it anything.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes start with a file type box that names a HEIF still picture or image sequence,
// HEVC- or AV1-coded, among its brands.
bool IsHeif(const unsigned char *data, std::size_t size);

// Loads the decoders before the sandbox is in place, should they look for anything on disk.
void PrepareHeif();

// The primary picture's RGB channels, upright: libheif crops, turns and mirrors it as the file's
// transformations say. Alpha is dropped and deeper samples come down to 8 bits.
std::unique_ptr<PictureReader> OpenHeifReader(const unsigned char *data, std::size_t size);
