// jpeg_reader.h - tarnel-decode's JPEG reader, a region reader (see region_reader.h) on
// libjpeg-turbo's cropping and skipping.
//
// The pixels are those that the toolkit's JPEG handler gives: the same library with the same
// settings (RGB out, CMYK and YCCK through CMYK and the handler's own conversion to RGB, a file cut
// short read as if it ended there). One iMCU of margin around the rectangle gives the chroma
// upsampling at its edges the neighbours it would see in a whole decode.
//
// The reader works on bytes in memory and checks every length against them, so that a fuzzer can
// feed it anything; libjpeg's errors end the decode through longjmp, its warnings are collected.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes start like a JPEG file.
bool IsJpeg(const unsigned char *data, std::size_t size);

// The size that the frame header claims comes from the segments before the first scan, without
// libjpeg, so that a file claiming a huge picture is refused even where libjpeg would refuse its
// data; the way up from the first APP1 segment that holds EXIF.
std::unique_ptr<PictureReader> OpenJpegReader(const unsigned char *data, std::size_t size);
