// tiff_float_fixture.h - TIFF files of floating-point samples, written by libtiff in the test's own
// process: 16-bit (half), 24-bit, 32- and 64-bit samples, any compression and predictor, strips or
// tiles, contiguous or separate planes, grey or RGB with or without alpha, of either byte order; and
// a small file written byte by byte that claims what it likes.
#pragma once

#include "file_bytes.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct FloatTiff
{
    int bits = 32;
    std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
    bool bigEndian = false, tiled = false, separate = false, grey = false, minIsWhite = false, alpha = false;
    std::uint32_t rowsPerStrip = 7; // tiles are 16 x 16
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

// flags: b big-endian, t tiles, p separate planes, g grey, w grey with MinIsWhite, a alpha.
inline FloatTiff FloatTiffOf(int bits, std::uint16_t compression, std::uint16_t predictor,
                             const std::string &flags)
{
    const auto has = [&flags](char c) { return flags.find(c) != std::string::npos; };
    FloatTiff f;
    f.bits = bits;
    f.compression = compression;
    f.predictor = predictor;
    f.bigEndian = has('b');
    f.tiled = has('t');
    f.separate = has('p');
    f.minIsWhite = has('w');
    f.grey = has('g') || f.minIsWhite;
    f.alpha = has('a');
    return f;
}

// v's bits as a sign bit, exponentBits and fractionBits, rounded to nearest, ties to even:
// infinity beyond the largest, NaN as a quiet NaN.
inline std::uint32_t NarrowFloatBits(double v, int exponentBits, int fractionBits)
{
    const std::uint32_t sign = std::signbit(v) ? std::uint32_t{1} << (exponentBits + fractionBits) : 0;
    const std::uint32_t allOnes = (std::uint32_t{1} << exponentBits) - 1,
                        one = std::uint32_t{1} << fractionBits;
    if (std::isnan(v))
        return sign | allOnes << fractionBits | one >> 1;
    if (v == 0)
        return sign;
    const int bias = static_cast<int>(allOnes >> 1);
    int e = 0;
    const double m = std::frexp(std::fabs(v), &e); // |v| = m * 2^e, m in [0.5, 1)
    if (std::isinf(v) || e - 1 + bias >= static_cast<int>(allOnes))
        return sign | allOnes << fractionBits;
    // The fraction in units of the last place of v's binade, or of the subnormals' below the
    // normal range; a carry out of the fraction moves into the exponent as the bits are laid out.
    const int place = std::max(e - 1, 1 - bias) - fractionBits;
    const auto units = static_cast<std::uint32_t>(std::nearbyint(std::ldexp(m, e - place)));
    const std::uint32_t biased = e - 1 + bias >= 1 ? static_cast<std::uint32_t>(e - 1 + bias) : 0;
    const std::uint32_t bits = biased == 0 ? units : (biased << fractionBits) + (units - one);
    return std::min(sign | bits, sign | allOnes << fractionBits);
}

// One sample's bytes in this machine's order, as libtiff takes them to write.
inline void PutFloatSample(unsigned char *out, int bits, double v)
{
    if (bits == 16)
    {
        const auto h = static_cast<std::uint16_t>(NarrowFloatBits(v, 5, 10));
        std::memcpy(out, &h, 2);
    }
    else if (bits == 24)
    {
        const std::uint32_t f = NarrowFloatBits(v, 7, 16);
        const bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<unsigned char>(f >> (8 * (little ? i : 2 - i)));
    }
    else if (bits == 32)
    {
        const auto f = static_cast<float>(v);
        std::memcpy(out, &f, 4);
    }
    else
        std::memcpy(out, &v, 8);
}

// libtiff 4.5 writes a file of the other byte order than this machine's by swapping each sample's
// bytes before its predictor sees them; its floating-point predictor takes them in this machine's
// order, as its reader gives them back, so for it they are swapped beforehand, to come out right.
inline bool SwappedForWriter(const FloatTiff &f)
{
    const bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    return f.predictor == PREDICTOR_FLOATINGPOINT && f.bigEndian == little;
}

// A w x h TIFF at path whose sample c (0..2 or 0 the colours, then alpha) of pixel (x, y) is
// value(x, y, c). False when libtiff would not write it.
inline bool WriteFloatTiff(const std::string &path, const FloatTiff &f, int w, int h,
                           const std::function<double(int x, int y, int c)> &value)
{
    TIFF *tif = TIFFOpen(path.c_str(), f.bigEndian ? "wb" : "wl");
    if (tif == nullptr)
        return false;
    const int colours = f.grey ? 1 : 3, samples = colours + (f.alpha ? 1 : 0);
    const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uw);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uh);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 f.grey ? (f.minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK) : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
    if (f.predictor != PREDICTOR_NONE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, f.predictor);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, f.orientation);
    if (f.alpha)
    {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const int bytes = f.bits / 8, planes = f.separate ? samples : 1, perPlane = f.separate ? 1 : samples;
    const int unitW = f.tiled ? 16 : w, unitH = f.tiled ? 16 : 1;
    if (f.tiled)
    {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    }
    else
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip);
    bool ok = true;
    std::vector<unsigned char> unit(static_cast<std::size_t>(unitW * unitH * perPlane * bytes));
    for (int plane = 0; plane < planes && ok; ++plane)
        for (int y0 = 0; y0 < h && ok; y0 += unitH)
            for (int x0 = 0; x0 < w && ok; x0 += unitW)
            {
                std::fill(unit.begin(), unit.end(), 0);
                for (int y = y0; y < std::min(h, y0 + unitH); ++y)
                    for (int x = x0; x < std::min(w, x0 + unitW); ++x)
                        for (int s = 0; s < perPlane; ++s)
                        {
                            unsigned char *out =
                                unit.data() + (((y - y0) * unitW + x - x0) * perPlane + s) * bytes;
                            PutFloatSample(out, f.bits, value(x, y, f.separate ? plane : s));
                            if (SwappedForWriter(f))
                                std::reverse(out, out + bytes);
                        }
                const auto sample = static_cast<std::uint16_t>(plane);
                ok = f.tiled
                         ? TIFFWriteTile(tif, unit.data(), static_cast<std::uint32_t>(x0),
                                         static_cast<std::uint32_t>(y0), 0, sample) > 0
                         : TIFFWriteScanline(tif, unit.data(), static_cast<std::uint32_t>(y0), sample) > 0;
            }
    TIFFClose(tif);
    return ok;
}

// A little-endian TIFF whose one directory claims w x h grey 32-bit floating-point samples in one
// strip of stripBytes, with the given compression, of which only the first `present` bytes follow.
inline std::string FloatTiffClaiming(std::uint32_t w, std::uint32_t h, std::uint32_t compression,
                                     std::uint32_t stripBytes, std::size_t present)
{
    auto entry = [](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        return Le16(tag) + Le16(type) + Le32(count) + Le32(value);
    };
    std::string t = "II*" + std::string(1, '\0') + Le32(8) + Le16(10) + entry(256, 4, 1, w) +
                    entry(257, 4, 1, h) + entry(258, 3, 1, 32) + entry(259, 3, 1, compression) +
                    entry(262, 3, 1, 1) + entry(273, 4, 1, 200) + entry(277, 3, 1, 1) + entry(278, 4, 1, h) +
                    entry(279, 4, 1, stripBytes) + entry(339, 3, 1, 3) + Le32(0);
    t.resize(200, '\0');
    return t + std::string(present, '\x3f');
}
