// picture_header.h - the size a picture claims in its header, read before any image handler runs,
// so that a few bytes claiming a huge picture are refused at once instead of being decoded into
// gigabytes of filler. The bytes may have been written by anybody: every length and offset is
// checked against what was really read.
#pragma once

#include <cstdint>

// The size that the formats with a plain header claim in their first bytes (PNG, GIF, JPEG, BMP,
// PCX, TIFF, PNM, TGA, WebP), read with pread so that the file's offset stays at 0. False when the
// file is none of these or its header cannot be read; w and h may then hold anything. A HEIF file
// states its size deep in its boxes: its reader refuses a picture too large before decoding it.
bool PeekSize(int fd, std::int64_t &w, std::int64_t &h);
