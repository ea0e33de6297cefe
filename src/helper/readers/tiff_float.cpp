// tiff_float.cpp - see tiff_float.h.
#include "tiff_float.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
constexpr const char *kDamaged = "The TIFF file is damaged or cut short.";
constexpr const char *kNoMemory = "There is not enough memory to decode a strip of the TIFF file.";

// libtiff hands over the samples in the machine's byte order, whatever the file's: it swaps 16-,
// 24-, 32- and 64-bit samples after decoding them, and its floating-point predictor puts their
// bytes together in the machine's order.
constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// A binary floating-point number of the IEEE kind, narrower than a float: a sign bit, then
// exponentBits of exponent and fractionBits of fraction.
double SmallFloat(std::uint32_t bits, int exponentBits, int fractionBits)
{
    const std::uint32_t fractionMask = (std::uint32_t{1} << fractionBits) - 1,
                        exponentMask = (std::uint32_t{1} << exponentBits) - 1;
    const std::uint32_t fraction = bits & fractionMask, exponent = (bits >> fractionBits) & exponentMask;
    const bool negative = ((bits >> (fractionBits + exponentBits)) & 1) != 0;
    const int bias = static_cast<int>(exponentMask >> 1);
    double magnitude = 0;
    if (exponent == exponentMask)
        magnitude = fraction != 0 ? std::numeric_limits<double>::quiet_NaN()
                                  : std::numeric_limits<double>::infinity();
    else if (exponent == 0) // subnormal: no leading one
        magnitude = std::ldexp(fraction, 1 - bias - fractionBits);
    else
        magnitude =
            std::ldexp(fraction | (fractionMask + 1), static_cast<int>(exponent) - bias - fractionBits);
    return negative ? -magnitude : magnitude;
}

double HalfSample(const unsigned char *p)
{
    std::uint16_t bits = 0;
    std::memcpy(&bits, p, sizeof bits);
    return HalfValue(bits);
}

double Float24Sample(const unsigned char *p)
{
    const unsigned char *low = kHostLittle ? p : p + 2, *high = kHostLittle ? p + 2 : p;
    return Float24Value(std::uint32_t{*high} << 16 | std::uint32_t{p[1]} << 8 | *low);
}

double FloatSample(const unsigned char *p)
{
    float v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

double DoubleSample(const unsigned char *p)
{
    double v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// count samples from in, step bytes apart, as bytes at out, outStep apart; one function for each
// kind of sample, so that the sample's reading is not a call of its own.
template <double (*Sample)(const unsigned char *)>
void SampleBytes(const unsigned char *in, std::size_t step, std::uint32_t count, unsigned char *out,
                 std::size_t outStep)
{
    for (std::uint32_t i = 0; i < count; ++i, in += step, out += outStep)
        *out = FloatSampleByte(Sample(in));
}

// What the directory says of its samples.
struct Samples
{
    std::uint16_t bits = 0, perPixel = 1, photometric = 0, planar = PLANARCONFIG_CONTIG,
                  compression = COMPRESSION_NONE;
    int colours = 0; // 1 for grey, 3 for RGB, 0 for any other kind
};

Samples SamplesOf(TIFF *tif)
{
    Samples s;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.perPixel);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
    s.colours = s.photometric == PHOTOMETRIC_MINISBLACK || s.photometric == PHOTOMETRIC_MINISWHITE ? 1
                : s.photometric == PHOTOMETRIC_RGB                                                 ? 3
                                                                                                   : 0;
    return s;
}
} // namespace

double HalfValue(std::uint16_t bits)
{
    return SmallFloat(bits, 5, 10);
}

double Float24Value(std::uint32_t bits)
{
    return SmallFloat(bits, 7, 16);
}

unsigned char FloatSampleByte(double v)
{
    if (!(v > 0)) // NaN too
        return 0;
    if (v >= 1)
        return 255;
    // lround's halves away from zero without a call for each sample: the part of a number under
    // 255 after its whole units is exact.
    const double scaled = v * 255;
    const auto whole = static_cast<unsigned>(scaled);
    return static_cast<unsigned char>(whole + (scaled - whole >= 0.5 ? 1U : 0U));
}

bool HasFloatSamples(TIFF *tif)
{
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    return format == SAMPLEFORMAT_IEEEFP;
}

bool FloatSamplesReadable(TIFF *tif, std::string &error)
{
    const Samples s = SamplesOf(tif);
    if (s.bits != 16 && s.bits != 24 && s.bits != 32 && s.bits != 64)
        error = "The TIFF file holds floating-point samples of " + std::to_string(s.bits) +
                " bits; only those of 16, 24, 32 and 64 bits can be read.";
    else if (s.colours == 0)
        error = "The TIFF file holds floating-point samples of a colour kind (photometric interpretation " +
                std::to_string(s.photometric) + ") that cannot be read: only grey and RGB ones can.";
    else if (s.perPixel < s.colours)
        error = kDamaged;
    else if (TIFFIsCODECConfigured(s.compression) == 0)
        error = "The TIFF file is compressed by a method (number " + std::to_string(s.compression) +
                ") that the reader does not know.";
    else
        return true;
    return false;
}

bool FloatTiffBands::Begin(TIFF *tif, std::uint32_t rowsHeld, std::uint32_t bottom, std::string &error)
{
    if (!FloatSamplesReadable(tif, error))
        return false;
    const Samples s = SamplesOf(tif);
    m_tif = tif;
    m_rowsHeld = rowsHeld;
    m_tiled = TIFFIsTiled(tif) != 0;
    if (m_tiled)
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &m_unitWidth);
    else
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &m_unitWidth);
    m_run = s.bits == 16   ? SampleBytes<HalfSample>
            : s.bits == 24 ? SampleBytes<Float24Sample>
            : s.bits == 32 ? SampleBytes<FloatSample>
                           : SampleBytes<DoubleSample>;
    m_sampleBytes = s.bits / 8U;
    const bool separate = s.planar == PLANARCONFIG_SEPARATE;
    m_pixelBytes = separate ? m_sampleBytes : m_sampleBytes * s.perPixel;
    m_colours = s.colours;
    m_planes = separate ? s.colours : 1;
    m_inverted = s.photometric == PHOTOMETRIC_MINISWHITE;
    const std::uint64_t rowBytes = m_tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    const std::uint64_t unitBytes = m_tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (m_unitWidth == 0 || rowBytes == 0 || unitBytes / rowBytes < rowsHeld ||
        rowBytes / m_pixelBytes < m_unitWidth)
    {
        error = kDamaged;
        return false;
    }
    m_rowBytes = static_cast<std::size_t>(rowBytes);
    // A tile may claim far more rows, or far wider ones, than the picture or the file's few bytes
    // could ever fill: only the picture's rows down to the region's last are decoded, uncleared
    // until they are, and no more bytes of them than a picture of 320 Mi pixels in one strip of RGB
    // half-floats makes (a 24000 x 6000 panorama of floats fits).
    constexpr std::uint64_t kMostUnitBytes = std::uint64_t{6} * (std::uint64_t{5} << 26);
    const std::uint64_t rowsRead = std::min(rowsHeld, bottom);
    if (rowsRead > kMostUnitBytes / rowBytes)
    {
        error = kNoMemory;
        return false;
    }
    m_unit.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(rowsRead * rowBytes)]);
    if (m_unit == nullptr)
    {
        error = kNoMemory;
        return false;
    }
    return true;
}

bool FloatTiffBands::Read(const PictureRegion &region, std::uint32_t top, std::uint32_t end, RegionRows &rows,
                          std::string &error)
{
    const auto regionTop = static_cast<std::uint32_t>(region.y);
    const auto left = static_cast<std::uint32_t>(region.x),
               right = left + static_cast<std::uint32_t>(region.width);
    for (std::uint32_t unitTop = top / m_rowsHeld * m_rowsHeld; unitTop < end; unitTop += m_rowsHeld)
    {
        const std::uint32_t first = std::max(top, unitTop), last = std::min(end, unitTop + m_rowsHeld);
        const std::size_t needed = static_cast<std::size_t>(last - unitTop) * m_rowBytes;
        for (int plane = 0; plane < m_planes; ++plane)
            for (std::uint32_t unitLeft = m_tiled ? left / m_unitWidth * m_unitWidth : 0; unitLeft < right;
                 unitLeft += m_unitWidth)
            {
                const auto sample = static_cast<std::uint16_t>(plane);
                const auto size = static_cast<tmsize_t>(needed);
                const tmsize_t got =
                    m_tiled ? TIFFReadEncodedTile(m_tif, TIFFComputeTile(m_tif, unitLeft, unitTop, 0, sample),
                                                  m_unit.get(), size)
                            : TIFFReadEncodedStrip(m_tif, TIFFComputeStrip(m_tif, unitTop, sample),
                                                   m_unit.get(), size);
                if (got < 0 || static_cast<std::size_t>(got) < needed)
                {
                    error = kDamaged;
                    return false;
                }
                const std::uint32_t from = std::max(left, unitLeft),
                                    to = std::min(right, unitLeft + m_unitWidth);
                for (std::uint32_t row = first; row < last; ++row)
                {
                    const unsigned char *in = m_unit.get() +
                                              static_cast<std::size_t>(row - unitTop) * m_rowBytes +
                                              static_cast<std::size_t>(from - unitLeft) * m_pixelBytes;
                    unsigned char *out = rows.Row(static_cast<std::int32_t>(row - regionTop)) +
                                         static_cast<std::size_t>(from - left) * 3;
                    const std::uint32_t count = to - from;
                    if (m_colours == 1)
                    {
                        m_run(in, m_pixelBytes, count, out, 3);
                        for (std::uint32_t x = 0; x < count; ++x, out += 3)
                            out[1] = out[2] = out[0] =
                                m_inverted ? static_cast<unsigned char>(255 - out[0]) : out[0];
                    }
                    else if (m_planes == 1)
                        for (std::size_t c = 0; c < 3; ++c)
                            m_run(in + c * m_sampleBytes, m_pixelBytes, count, out + c, 3);
                    else
                        m_run(in, m_pixelBytes, count, out + plane, 3);
                }
            }
    }
    return true;
}
