// raw_reader.h - tarnel-decode's reader of camera RAW files (DNG, CR2, CR3, NEF, ARW, RAF, ORF,
// RW2 and every other kind that LibRaw opens) through LibRaw. It works on bytes in memory, so that
// a fuzzer can feed it anything.
//
// The picture is the one that LibRaw's dcraw_emu -w writes, byte for byte: the sensor's whole
// picture demosaiced at full size with the camera's white balance, in sRGB, brightened and brought
// down to 8 bits by LibRaw's own curve and turned upright as LibRaw's writers turn it. LibRaw holds
// the whole picture, 8 bytes a pixel, besides the sensor's data; the region asked for is brought
// down to 8 bits and turned straight into the caller's buffer.
#pragma once

#include "picture_reader.h"

#include <cstddef>
#include <memory>

// Whether the bytes are a camera's RAW file by their content: a signature of the RAW kinds that
// are not TIFF, or a TIFF structure that holds a sensor's mosaic (DNG's version tag, a directory
// whose picture is a colour filter array or linear raw data) or a CR2's marker. Any other TIFF,
// whatever camera maker it names, is left to the TIFF reader.
bool IsRaw(const unsigned char *data, std::size_t size);

// LibRaw reads the time a photo was taken as local time, for which the C library reads the
// system's time zone file again at every photo unless the zone is set and unchanged: the helper
// runs in UTC, as dcraw_emu does, its zone read before the sandbox closes the file system.
void PrepareRaw();

// The rendered picture, upright.
std::unique_ptr<PictureReader> OpenRawReader(const unsigned char *data, std::size_t size);
