// pnm.cpp - see pnm.h.
#include "pnm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

namespace
{
// Sizes saturate here while they are parsed: far above anything decodable, far below overflow.
constexpr std::int64_t kSizeCap = std::int64_t{1} << 40;
// Samples saturate just above the largest maxval, which is enough to tell that they are too large.
constexpr std::int64_t kSampleCap = 65536;

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Reads the text parts of a file: numbers between white space and comments, which run from '#'
// to the end of their line.
class Scanner
{
public:
    Scanner(const unsigned char *data, std::size_t size, std::size_t pos)
        : m_data(data), m_size(size), m_pos(pos)
    {
    }

    void SkipSpace()
    {
        while (m_pos < m_size)
        {
            if (m_data[m_pos] == '#')
                SkipComment();
            else if (IsSpace(m_data[m_pos]))
                ++m_pos;
            else
                break;
        }
    }

    // Leaves the line end in place, as it may be the byte that ends the header.
    void SkipComment()
    {
        while (m_pos < m_size && m_data[m_pos] != '\n' && m_data[m_pos] != '\r')
            ++m_pos;
    }

    // The next number, saturated at cap; false at the end of the data or anything but a digit.
    bool Number(std::int64_t cap, std::int64_t &value)
    {
        SkipSpace();
        if (m_pos >= m_size || !IsDigit(m_data[m_pos]))
            return false;
        value = 0;
        while (m_pos < m_size && IsDigit(m_data[m_pos]))
            value = std::min(cap, value * 10 + (m_data[m_pos++] - '0'));
        return true;
    }

    bool AtEnd() const { return m_pos >= m_size; }
    unsigned char Peek() const { return m_data[m_pos]; }
    void Advance() { ++m_pos; }
    std::size_t Pos() const { return m_pos; }

private:
    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_pos;
};

// The byte each sample value becomes. A 16-bit sample (maxval 65535) keeps its high byte, as the
// toolkit's PNG reader does with libpng's png_set_strip_16, so that a 16-bit PPM shows as the same
// picture saved as a 16-bit PNG. Any other maxval but 255 is scaled to 0..255 rounding to the
// nearest, halves up: (v * 255 + maxval / 2) / maxval, as Netpbm's own tools rescale.
std::vector<unsigned char> SampleBytes(std::uint32_t maxval)
{
    std::vector<unsigned char> bytes(maxval + 1);
    for (std::uint32_t v = 0; v <= maxval; ++v)
        bytes[v] = static_cast<unsigned char>(maxval == 65535 ? v >> 8 : (v * 255 + maxval / 2) / maxval);
    return bytes;
}

std::string Truncated()
{
    return "PNM: the file ends before its pixels do.";
}

std::string AboveMaxval(std::int64_t v, std::uint32_t maxval)
{
    return "PNM: a sample of " + std::to_string(v) + " is above the file's maximum value of " +
           std::to_string(maxval) + ".";
}

bool Bitmap(char format)
{
    return format == '1' || format == '4';
}

bool Colour(char format)
{
    return format == '3' || format == '6';
}

// The fewest bytes that can hold the pixels, to be checked before they are allocated: a plain
// sample takes at least a digit, and all but a bitmap's need a separator.
std::size_t LeastPixelBytes(const PnmHeader &header)
{
    const auto w = static_cast<std::size_t>(header.width), h = static_cast<std::size_t>(header.height);
    const std::size_t samples = w * h * (Colour(header.format) ? 3 : 1);
    switch (header.format)
    {
        case '4':
            return (w + 7) / 8 * h;
        case '5':
        case '6':
            return samples * (header.maxval > 255 ? 2 : 1);
        case '1':
            return samples;
        default:
            return 2 * samples - 1;
    }
}

// Where each sample goes: grey samples fill all three channels of their pixel, colour samples one
// each.
class SampleWriter
{
public:
    SampleWriter(const PnmHeader &header, unsigned char *rgb)
        : m_rgb(rgb), m_colour(Colour(header.format)), m_byteOf(SampleBytes(header.maxval)),
          m_maxval(header.maxval)
    {
    }

    bool Put(std::size_t i, std::int64_t v, std::string &error)
    {
        if (v > m_maxval)
        {
            error = AboveMaxval(v, m_maxval);
            return false;
        }
        const unsigned char byte = m_byteOf[static_cast<std::size_t>(v)];
        if (m_colour)
            m_rgb[i] = byte;
        else
            m_rgb[3 * i] = m_rgb[3 * i + 1] = m_rgb[3 * i + 2] = byte;
        return true;
    }

private:
    unsigned char *m_rgb;
    bool m_colour;
    std::vector<unsigned char> m_byteOf;
    std::uint32_t m_maxval;
};

// Rows start on a byte; the most significant bit comes first and 1 is black.
void ReadRawBitmap(const unsigned char *p, const PnmHeader &header, unsigned char *rgb)
{
    const auto w = static_cast<std::size_t>(header.width), h = static_cast<std::size_t>(header.height);
    const std::size_t rowBytes = (w + 7) / 8;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            std::memset(rgb + 3 * (y * w + x), (p[y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255, 3);
}

bool ReadRawSamples(const unsigned char *p, std::size_t samples, const PnmHeader &header, unsigned char *rgb,
                    std::string &error)
{
    if (Colour(header.format) && header.maxval == 255)
    {
        std::memcpy(rgb, p, samples); // the commonest case, already the bytes shown
        return true;
    }
    SampleWriter writer(header, rgb);
    const bool wide = header.maxval > 255;
    for (std::size_t i = 0; i < samples; ++i)
        if (!writer.Put(i, wide ? std::uint32_t{p[2 * i]} << 8 | p[2 * i + 1] : std::uint32_t{p[i]}, error))
            return false;
    return true;
}

bool ReadPlainSamples(const unsigned char *data, std::size_t size, std::size_t samples,
                      const PnmHeader &header, unsigned char *rgb, std::string &error)
{
    SampleWriter writer(header, rgb);
    Scanner s(data, size, header.dataOffset);
    for (std::size_t i = 0; i < samples; ++i)
    {
        std::int64_t v = -1;
        if (header.format == '1')
        {
            // Bits need no separators ("0110" is four pixels), and 1 is black: the opposite of a
            // grey sample with a maximum value of 1.
            s.SkipSpace();
            if (!s.AtEnd() && (s.Peek() == '0' || s.Peek() == '1'))
            {
                v = s.Peek() == '1' ? 0 : 1;
                s.Advance();
            }
        }
        else if (!s.Number(kSampleCap, v))
            v = -1;
        if (v < 0)
        {
            error = s.AtEnd() ? Truncated() : "PNM: the pixels hold something other than numbers.";
            return false;
        }
        if (!writer.Put(i, v, error))
            return false;
    }
    return true;
}

class PnmReader final : public WholePictureReader
{
public:
    PnmReader(const unsigned char *data, std::size_t size) : WholePictureReader(data, size) {}

    bool StatedSize(RegionInfo &info, std::string &error) override
    {
        if (!ReadPnmHeader(m_data, m_size, m_header, error))
            return false;
        info = ClaimedInfo(m_header.width, m_header.height, true);
        return true;
    }

    bool Decode(RegionInfo &info, std::string &error) override
    {
        if (!ReadPnmPixels(m_data, m_size, m_header, m_rgb, error))
            return false;
        info = ClaimedInfo(m_header.width, m_header.height, true);
        KeepRows(m_rgb.data(), static_cast<std::size_t>(info.width) * 3, info.width, info.height);
        return true;
    }

    // Netpbm files give no way up.
    int Orientation() override { return 1; }

    std::string FormatName() const override { return "PNM picture"; }

private:
    PnmHeader m_header;
    std::vector<unsigned char> m_rgb;
};
} // namespace

bool IsPnm(const unsigned char *data, std::size_t size)
{
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6';
}

bool ReadPnmHeader(const unsigned char *data, std::size_t size, PnmHeader &header, std::string &error)
{
    if (!IsPnm(data, size))
    {
        error = "PNM: the file is not a Netpbm picture.";
        return false;
    }
    header = PnmHeader();
    header.format = static_cast<char>(data[1]);
    Scanner s(data, size, 2);
    if (!s.AtEnd() && !IsSpace(s.Peek()) && s.Peek() != '#')
    {
        error = "PNM: the file is not a Netpbm picture.";
        return false;
    }
    std::int64_t maxval = 1;
    if (!s.Number(kSizeCap, header.width) || !s.Number(kSizeCap, header.height) ||
        (!Bitmap(header.format) && !s.Number(kSampleCap, maxval)))
    {
        error = "PNM: the header is incomplete or invalid.";
        return false;
    }
    if (header.width == 0 || header.height == 0)
    {
        error = "PNM: the picture has no pixels.";
        return false;
    }
    if (maxval < 1 || maxval > 65535)
    {
        error = "PNM: the maximum sample value " + std::to_string(maxval) + " is not between 1 and 65535.";
        return false;
    }
    header.maxval = static_cast<std::uint32_t>(maxval);
    // A single white space character ends the header; a comment in its place ends with its line.
    if (!s.AtEnd() && s.Peek() == '#')
        s.SkipComment();
    if (!s.AtEnd())
    {
        if (!IsSpace(s.Peek()))
        {
            error = "PNM: the header is incomplete or invalid.";
            return false;
        }
        s.Advance();
    }
    header.dataOffset = s.Pos();
    return true;
}

bool ReadPnmPixels(const unsigned char *data, std::size_t size, const PnmHeader &header,
                   std::vector<unsigned char> &rgb, std::string &error)
{
    const std::int64_t w = header.width, h = header.height;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX || w > INT64_MAX / 3 / h ||
        header.dataOffset > size || header.maxval < 1 || header.maxval > 65535)
    {
        error = "PNM: the picture is too large or its header invalid.";
        return false;
    }
    if (size - header.dataOffset < LeastPixelBytes(header))
    {
        error = Truncated();
        return false;
    }
    const auto pixels = static_cast<std::size_t>(w * h);
    try
    {
        rgb.assign(pixels * 3, 0);
    }
    catch (const std::bad_alloc &)
    {
        error = "PNM: not enough memory for " + std::to_string(w) + " x " + std::to_string(h) + " pixels.";
        return false;
    }
    const unsigned char *p = data + header.dataOffset;
    const std::size_t samples = pixels * (Colour(header.format) ? 3 : 1);
    bool read = true;
    if (header.format == '4')
        ReadRawBitmap(p, header, rgb.data());
    else if (header.format >= '5')
        read = ReadRawSamples(p, samples, header, rgb.data(), error);
    else
        read = ReadPlainSamples(data, size, samples, header, rgb.data(), error);
    if (!read)
        std::vector<unsigned char>().swap(rgb);
    return read;
}

std::unique_ptr<PictureReader> OpenPnmReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<PnmReader>(data, size);
}
