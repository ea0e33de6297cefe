// tiff_float.h - the TIFF reader's way with floating-point samples (SampleFormat 3), which libtiff's
// RGBA interface refuses: libtiff decompresses the strips or tiles and undoes their predictor, and
// the samples are brought down to 8 bits here.
//
// Read: 16-bit (IEEE half), 24-bit (1 sign, 7 exponent bits biased by 63, 16 fraction bits), 32-
// and 64-bit samples, in every compression libtiff was built with, strips or tiles, contiguous or
// separate planes; grey (MinIsBlack, or MinIsWhite, inverted as its 8-bit samples are) or RGB.
// Extra samples, alpha among them, are dropped: libtiff does not premultiply floating-point
// samples, so the colour samples are shown as stored.
//
// A sample is taken as lying in 0..1: the byte is lround(v * 255) once v is clamped to 0..1, so
// that -inf and anything below 0 is 0, +inf and anything above 1 (1e30) is 255, and NaN is 0.
// A file full of them is shown, never refused.
//
// The picture is read as stored, its Orientation tag left to the helper whole. The region is read a
// band of whole strips or rows of tiles at a time down to its last row, and of a row of tiles only
// the tiles that its columns cross are decoded; one strip or tile is held.
#pragma once

#include "region_reader.h"

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Whether the directory's samples are floating point, which this way reads.
bool HasFloatSamples(TIFF *tif);

// Whether this way can read the directory's samples; false with a reason the user can act on when
// it cannot (their depth, colour kind or compression).
bool FloatSamplesReadable(TIFF *tif, std::string &error);

// A picture of floating-point samples read a band of rows at a time, one strip or tile held.
class FloatTiffBands
{
public:
    // rowsHeld: the rows of one strip or tile, at most the picture's; bottom: the picture's row
    // below the last one read. False with error set when the samples cannot be read (see
    // FloatSamplesReadable) or the rows of a strip or tile that are read do not fit in memory.
    bool Begin(TIFF *tif, std::uint32_t rowsHeld, std::uint32_t bottom, std::string &error);
    // The region's rows from top to end (of the picture's, each on a strip or tile boundary or the
    // region's own) into rgb, which holds the region's rows from its first, region.width * 3 bytes
    // each. False with error set when a strip or tile cannot be decoded.
    bool Read(const PictureRegion &region, std::uint32_t top, std::uint32_t end, RegionRows &rows,
              std::string &error);

private:
    // Samples of the directory's kind, step bytes apart, as bytes outStep apart.
    using RunFunction = void (*)(const unsigned char *in, std::size_t step, std::uint32_t count,
                                 unsigned char *out, std::size_t outStep);

    TIFF *m_tif = nullptr;
    RunFunction m_run = nullptr;
    std::uint32_t m_rowsHeld = 0, m_unitWidth = 0;
    std::size_t m_sampleBytes = 0, m_pixelBytes = 0, m_rowBytes = 0;
    int m_colours = 0, m_planes = 0;
    bool m_tiled = false, m_inverted = false;
    // The rows of one strip or tile down to the last one read, decoded; libtiff stops decoding a
    // strip or tile there, and writes every byte that is read.
    std::unique_ptr<unsigned char[]> m_unit;
};

// An IEEE half's bits as the number they stand for.
double HalfValue(std::uint16_t bits);
// A 24-bit floating-point sample's bits, in the low 24 bits, as the number they stand for.
double Float24Value(std::uint32_t bits);
// A sample as a byte, as the top of this file says.
unsigned char FloatSampleByte(double v);
