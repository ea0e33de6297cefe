// jp2_reader.h - tarnel-decode's reader of JPEG 2000 pictures, JP2 files and bare codestreams,
// lossless or lossy, tiled or not, through OpenJPEG. It works on bytes in memory, so that a fuzzer
// can feed it anything.
//
// The size is read from the codestream's SIZ marker by hand, before OpenJPEG sees the file, so
// that a picture claiming sides of billions of pixels is refused by the budget, and one claiming
// more tiles than the format allows, or tiles smaller than 64 x 64 pixels on average, is refused
// outright, neither of them decoded. Only the region asked for is decoded, at full resolution,
// through OpenJPEG's decode area, in one pass: OpenJPEG holds the region's samples, its working
// copy of them and the code blocks' coefficients, about 30 bytes a pixel of an RGB region, and of
// the rest of the picture only a record of each code-block of the tiles that the region touches.
// Those records are counted from the coding markers first, and a region whose tiles would take
// more than one for every 16 of its pixels is refused. The region is decoded whole, not band by
// band: each band decoded on its own makes OpenJPEG read the packets again and decode the code
// blocks along its edges twice, and bands of a megabyte cost three times the square decoded whole;
// its bands are reported as they are converted to bytes.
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

// Counts the processors, for OpenJPEG's pool of threads, before the sandbox is in place, which
// refuses the call. Without it the reader decodes on the calling thread alone.
void PrepareJp2();

std::unique_ptr<PictureReader> OpenJp2Reader(const unsigned char *data, std::size_t size);
