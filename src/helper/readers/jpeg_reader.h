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

#include "region_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whether the bytes start like a JPEG file.
bool IsJpeg(const unsigned char *data, std::size_t size);

// The size that the frame header claims, read from the segments before the first scan without
// libjpeg, so that a file claiming a huge picture is refused even where libjpeg would refuse its
// data. False when there is no frame header there.
bool PeekJpegSize(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h);

// The picture's size from its frame header; a multi-scan (progressive) picture is held whole. False
// with a message in error when libjpeg refuses the header (a message a user can act on for what it
// cannot show, e.g. 12-bit samples).
bool ReadJpegInfo(const unsigned char *data, std::size_t size, RegionInfo &info, std::string &error);

// Decodes region, which must lie inside the picture, into rgb: region.width * region.height * 3
// bytes. warnings receives libjpeg's complaints about damaged data, which it decodes through (the
// part of a file cut short is grey). False with error set when the data cannot be decoded.
bool ReadJpegRegion(const unsigned char *data, std::size_t size, const PictureRegion &region,
                    unsigned char *rgb, std::vector<std::string> &warnings, std::string &error,
                    const RegionRowsHook &onRows = nullptr);
