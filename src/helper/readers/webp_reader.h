// webp_reader.h - tarnel-decode's reader of WebP pictures, lossy and lossless, still or animated, a
// region reader (see region_reader.h) on libwebp. It works on bytes in memory, so that a fuzzer can
// feed it anything.
//
// A still picture is decoded with libwebp's cropping, incrementally, so that the rows of the
// region are handed on as they are done. The crop starts on an even column and row and reaches
// two pixels past the region on each side, so that the chroma upsampling at the region's edges
// sees the neighbours it sees in a whole decode; the margin is dropped. Of an animation the first
// frame is drawn whole on its canvas (what it leaves uncovered is black) and the region cut from
// it. Alpha is dropped, as for the other formats.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes start like a WebP file: a RIFF container of the form "WEBP".
bool IsWebp(const unsigned char *data, std::size_t size);

// The size that the first chunk claims is read without libwebp; the way up from the EXIF chunk.
// libwebp's own reading of the header gives the size decoded, which a sound file's claim matches.
std::unique_ptr<PictureReader> OpenWebpReader(const unsigned char *data, std::size_t size);
