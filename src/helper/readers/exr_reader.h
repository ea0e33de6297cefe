// exr_reader.h - tarnel-decode's reader of OpenEXR pictures through the OpenEXR library's RGBA
// interface, on bytes in memory, so that a fuzzer can feed it anything.
//
// The picture is the first part's data window, wherever its origin lies; a part of deep data is
// refused. Its samples are scene-linear light, shown as sRGB shows them: through sRGB's transfer
// function, clamped so that light above 1 is white and below 0 (and NaN) black, in 8 bits. The
// library hands every sample over as a half: a float sample is shown at half's 11 bits of
// precision, finer than sRGB's 8-bit steps, and a uint sample as that many units of light, as the
// library converts it and as the viewers on its RGBA interface show it (0 black, 1 and more white):
// uint channels hold object ids and counts, which have no scale of their own to map to grey.
// The channels are R, G and B (a missing one is black); luminance and chroma (Y, RY, BY), which
// the library turns into RGB; or Y alone, shown as grey. Alpha and any other channels are ignored.
//
// A region reader (see region_reader.h): of a scanline picture only the region's rows are decoded,
// a band of whole rows at a time; of a tiled one only the tiles that cover the region, one at a
// time. The stored picture is upright.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes start with OpenEXR's magic number.
bool IsExr(const unsigned char *data, std::size_t size);

std::unique_ptr<PictureReader> OpenExrReader(const unsigned char *data, std::size_t size);
