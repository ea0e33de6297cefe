// pnm.h - tarnel-decode's own reader of Netpbm pictures: PBM, PGM and PPM, plain (ASCII) and raw,
// with any maximum sample value from 1 to 65535.
//
// The toolkit's handler reads no PBM at all, takes the two bytes of a 16-bit sample for two 8-bit
// samples (a 16-bit picture comes out black) and pads a raw picture that is cut short with black
// instead of failing, so the helper reads every Netpbm file itself. The reader works on bytes in
// memory and checks every length against them, so that it can also be fed anything by a fuzzer.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct PnmHeader
{
    char format = 0;          // the digit of the magic number, '1' to '6'
    std::int64_t width = 0;   // as the header claims, up to 2^40
    std::int64_t height = 0;  // as the header claims, up to 2^40
    std::uint32_t maxval = 1; // 1 for PBM
    std::size_t dataOffset = 0;
};

// Whether the bytes start like a Netpbm picture: "P1" to "P6".
bool IsPnm(const unsigned char *data, std::size_t size);

// Parses the header, so that the caller can refuse a claimed size before any pixel is allocated.
bool ReadPnmHeader(const unsigned char *data, std::size_t size, PnmHeader &header, std::string &error);

// Decodes the pixels that header describes into rgb, rows back to back; false with a message on a
// truncated or invalid raster. Samples become bytes the way the toolkit's PNG reader makes them.
bool ReadPnmPixels(const unsigned char *data, std::size_t size, const PnmHeader &header,
                   std::vector<unsigned char> &rgb, std::string &error);

// Both steps as a reader of the helper's (see picture_reader.h).
std::unique_ptr<PictureReader> OpenPnmReader(const unsigned char *data, std::size_t size);
