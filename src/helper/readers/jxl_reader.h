// jxl_reader.h - tarnel-decode's reader of JPEG XL pictures, bare codestreams or in their
// container, through libjxl. It works on bytes in memory, so that a fuzzer can feed it anything.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes start with a JPEG XL codestream's or container's signature.
bool IsJxl(const unsigned char *data, std::size_t size);

// The RGB channels of the picture, or of an animation's first frame, upright: libjxl turns it as
// its header's orientation says. Alpha is dropped and deeper samples come down to 8 bits.
std::unique_ptr<PictureReader> OpenJxlReader(const unsigned char *data, std::size_t size);
