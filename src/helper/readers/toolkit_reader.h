// toolkit_reader.h - the toolkit's own image handlers (GIF, BMP, PCX, TGA, XPM, ICO, CUR, ANI, IFF)
// as a reader of tarnel-decode (see picture_reader.h), for the formats that the helper has no
// reader of its own for. They decode the whole picture, from the file's bytes in memory.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether one of the toolkit's handlers recognises the bytes.
bool ToolkitReads(const unsigned char *data, std::size_t size);

// nullptr when none of the handlers recognises the bytes.
std::unique_ptr<PictureReader> OpenToolkitReader(const unsigned char *data, std::size_t size);
