// png_reader.h - tarnel-decode's PNG reader, a region reader (see region_reader.h) on libpng, the
// library behind the toolkit's PNG handler, with the handler's settings: palettes, grey and bit
// depths below 8 expanded to RGB, 16-bit samples cut to their high byte, transparency read and
// dropped, so that the colours are those stored.
//
// A picture stored row after row is decoded from the top to the region's last row, keeping only
// the region's columns, with one row of the picture in memory; the rows below are not read. An
// interlaced picture delivers every row in seven passes, so the region's rows are kept whole
// until the last one.
//
// The reader works on bytes in memory; libpng's errors end the decode through longjmp, its
// warnings are collected.
#pragma once

#include "region_reader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Whether the bytes start with the PNG signature.
bool IsPng(const unsigned char *data, std::size_t size);

// The size that the header chunk claims, read without libpng, so that a file claiming a huge
// picture is refused even where libpng would refuse the chunk. False when the chunk is not there.
bool PeekPngSize(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h);

// The picture's size from its header chunk; an interlaced picture is held whole. False with
// libpng's message in error when the header is refused.
bool ReadPngInfo(const unsigned char *data, std::size_t size, RegionInfo &info, std::string &error);

// Decodes region, which must lie inside the picture, into rgb: region.width * region.height * 3
// bytes. warnings receives libpng's warnings, as the toolkit's handler logs them. False with error
// set when the data cannot be decoded: a PNG damaged in the rows shown is refused, not filled in.
bool ReadPngRegion(const unsigned char *data, std::size_t size, const PictureRegion &region,
                   unsigned char *rgb, std::vector<std::string> &warnings, std::string &error,
                   const RegionRowsHook &onRows = nullptr);
