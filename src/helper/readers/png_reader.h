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

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes start with the PNG signature.
bool IsPng(const unsigned char *data, std::size_t size);

// The size that the header chunk claims is read without libpng; the way up from the eXIf chunk.
std::unique_ptr<PictureReader> OpenPngReader(const unsigned char *data, std::size_t size);
