// jp2_reader.h - tarnel-decode's reader of JPEG 2000 pictures, JP2 files and bare codestreams,
// lossless or lossy, tiled or not, through OpenJPEG. It works on bytes in memory, so that a fuzzer
// can feed it anything.
//
// The size is read from the codestream's SIZ marker by hand, before OpenJPEG sees the file, so
// that a picture claiming sides of billions of pixels is refused by the budget and one claiming
// more tiles than the format allows is refused outright, neither of them decoded. Only the region
// asked for is decoded, at full resolution, in one pass: OpenJPEG holds the region's samples and
// its own working copy of the tiles' part of it, four bytes a sample each, not the whole picture.
// No band is reported: a band decoded on its own makes OpenJPEG read the tiles' packets and the
// code blocks around its edges again, which costs more than the whole square.
//
// Grey (with alpha), RGB and RGBA pictures come out as RGB, alpha dropped; sYCC, named by the JP2
// header or found as three components with subsampled chroma, is turned into RGB as OpenJPEG's
// own opj_decompress turns it. A subsampled component is repeated over the pixels its samples
// cover. Signed samples are lifted by half their range, as OpenJPEG's tools write them; samples of
// up to 16 bits come down to 8, deeper ones are refused, and so are pictures in CMYK or e-sYCC.
// OpenJPEG's warnings are dropped: a file it decodes through is decoded as well as it can be.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes start with the JP2 signature box, or with a codestream's SOC and SIZ markers.
bool IsJp2(const unsigned char *data, std::size_t size);

std::unique_ptr<PictureReader> OpenJp2Reader(const unsigned char *data, std::size_t size);
