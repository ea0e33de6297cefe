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

#include "region_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whether the bytes start like a WebP file: a RIFF container of the form "WEBP".
bool IsWebp(const unsigned char *data, std::size_t size);

// The size that the first chunk claims, an extended file's canvas, else the lossy or lossless
// frame's, read without libwebp. False when the first chunk is none of these.
bool PeekWebpSize(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h);

// The size that the file states, read before any pixel is made. An animation's canvas is held
// whole, and so is the alpha plane of a picture with transparency.
bool ReadWebpInfo(const unsigned char *data, std::size_t size, RegionInfo &info, std::string &error);

// Decodes region, which must lie inside the picture, into rgb: region.width * region.height * 3
// bytes. False with error set when the data is damaged or cut short. libwebp warns of nothing.
bool ReadWebpRegion(const unsigned char *data, std::size_t size, const PictureRegion &region,
                    unsigned char *rgb, std::vector<std::string> &warnings, std::string &error,
                    const RegionRowsHook &onRows = nullptr);
