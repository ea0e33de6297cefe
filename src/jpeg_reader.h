// jpeg_reader.h - tarnel-decode's JPEG reader: decodes only a rectangle of a picture, straight into
// the caller's buffer, with libjpeg-turbo's cropping and skipping.
//
// The viewer shows only the centred square, so a 24-megapixel photo needs 16 of its megapixels and
// a panorama a small part of its width. The pixels of the rectangle are byte for byte those that
// the toolkit's JPEG handler gives for the same places of the whole picture: the same library
// with the same settings (RGB out, CMYK and YCCK through CMYK and the handler's own conversion to
// RGB, a file cut short read as if it ended there). Cropping and skipping decode a margin around
// the rectangle, so that the chroma upsampling at its edges sees the neighbours it would see in a
// whole decode.
//
// The reader works on bytes in memory and checks every length against them, so that a fuzzer can
// feed it anything; libjpeg's errors end the decode through longjmp, its warnings are collected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct JpegInfo
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    // A multi-scan (progressive) picture keeps the coefficients of the whole picture while it is
    // decoded, about as much memory as its RGB pixels, however little of it is asked for.
    bool heldWhole = false;
};

struct JpegRegion
{
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// Whether the bytes start like a JPEG file.
bool IsJpeg(const unsigned char *data, std::size_t size);

// The picture's size from its frame header. False with a message in error when libjpeg refuses
// the header (a message a user can act on for what it cannot show, e.g. 12-bit samples).
bool ReadJpegInfo(const unsigned char *data, std::size_t size, JpegInfo &info, std::string &error);

// Called during ReadJpegRegion after each band of about kJpegBandBytes of output with the number of
// the region's rows, from the top, that are in rgb so far. Not called for the last band: the
// decode's end says that the rest is in.
using JpegRowsHook = std::function<void(std::int32_t rows)>;
constexpr std::size_t kJpegBandBytes = std::size_t{1} << 20;

// Decodes region, which must lie inside the picture, into rgb: region.width * region.height * 3
// bytes, rows back to back, top to bottom. warnings receives libjpeg's complaints about damaged
// data, which it decodes through (the part of a file cut short is grey). False with error set when
// the data cannot be decoded.
bool ReadJpegRegion(const unsigned char *data, std::size_t size, const JpegRegion &region, unsigned char *rgb,
                    std::vector<std::string> &warnings, std::string &error,
                    const JpegRowsHook &onRows = nullptr);
