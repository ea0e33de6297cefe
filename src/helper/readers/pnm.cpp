// pnm.cpp - see pnm.h.
#include "pnm.h"

#include "decode_protocol.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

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

wxString Truncated()
{
    return "PNM: the file ends before its pixels do.";
}

wxString AboveMaxval(std::int64_t v, std::uint32_t maxval)
{
    return wxString::Format("PNM: a sample of %lld is above the file's maximum value of %u.",
                            static_cast<long long>(v), maxval);
}
} // namespace

bool IsPnm(const unsigned char *data, std::size_t size)
{
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6';
}

bool ReadPnmHeader(const unsigned char *data, std::size_t size, PnmHeader &header, wxString &error)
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
    const bool bitmap = header.format == '1' || header.format == '4';
    std::int64_t maxval = 1;
    if (!s.Number(kSizeCap, header.width) || !s.Number(kSizeCap, header.height) ||
        (!bitmap && !s.Number(kSampleCap, maxval)))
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
        error = wxString::Format("PNM: the maximum sample value %lld is not between 1 and 65535.",
                                 static_cast<long long>(maxval));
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

bool ReadPnmPixels(const unsigned char *data, std::size_t size, const PnmHeader &header, wxImage &out,
                   wxString &error)
{
    const std::int64_t w = header.width, h = header.height;
    if (w <= 0 || h <= 0 || w > INT_MAX / h / 3 || header.dataOffset > size || header.maxval < 1 ||
        header.maxval > 65535)
    {
        error = "PNM: the picture is too large or its header invalid.";
        return false;
    }
    const char format = header.format;
    const bool colour = format == '3' || format == '6';
    const bool raw = format >= '4';
    const std::size_t pixels = static_cast<std::size_t>(w * h);
    const std::size_t samples = pixels * (colour ? 3 : 1);
    const std::size_t sampleBytes = header.maxval > 255 ? 2 : 1;
    const std::size_t rowBytes = (static_cast<std::size_t>(w) + 7) / 8;
    // Whether the data can hold the pixels at all, before they are allocated: a plain sample takes
    // at least a digit, and all but a bitmap's need a separator.
    const std::size_t least = format == '4'   ? rowBytes * static_cast<std::size_t>(h)
                              : raw           ? samples * sampleBytes
                              : format == '1' ? samples
                                              : 2 * samples - 1;
    const unsigned char *p = data + header.dataOffset;
    const std::size_t available = size - header.dataOffset;
    if (available < least)
    {
        error = Truncated();
        return false;
    }

    wxImage img(static_cast<int>(w), static_cast<int>(h), false);
    if (!img.IsOk())
    {
        error = wxString::Format("PNM: not enough memory for %lld x %lld pixels.", static_cast<long long>(w),
                                 static_cast<long long>(h));
        return false;
    }
    unsigned char *rgb = img.GetData();
    const std::vector<unsigned char> byteOf = SampleBytes(header.maxval);
    // Grey samples fill all three channels of their pixel, colour samples one each.
    auto put = [&](std::size_t i, unsigned char byte) {
        if (colour)
            rgb[i] = byte;
        else
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = byte;
    };

    if (format == '4')
    {
        // Rows start on a byte; the most significant bit comes first and 1 is black.
        for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y)
            for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x)
                put(y * static_cast<std::size_t>(w) + x,
                    (p[y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255);
    }
    else if (raw && colour && header.maxval == 255)
        std::memcpy(rgb, p, samples); // the commonest case, already the bytes shown
    else if (raw)
    {
        for (std::size_t i = 0; i < samples; ++i)
        {
            const std::uint32_t v =
                sampleBytes == 2 ? std::uint32_t{p[2 * i]} << 8 | p[2 * i + 1] : std::uint32_t{p[i]};
            if (v > header.maxval)
            {
                error = AboveMaxval(v, header.maxval);
                return false;
            }
            put(i, byteOf[v]);
        }
    }
    else
    {
        Scanner s(data, size, header.dataOffset);
        for (std::size_t i = 0; i < samples; ++i)
        {
            std::int64_t v = 0;
            if (format == '1')
            {
                // Bits need no separators ("0110" is four pixels), and 1 is black: the opposite
                // of a grey sample with a maximum value of 1.
                s.SkipSpace();
                if (!s.AtEnd() && (s.Peek() == '0' || s.Peek() == '1'))
                {
                    v = s.Peek() == '1' ? 0 : 1;
                    s.Advance();
                }
                else
                    v = -1;
            }
            else if (!s.Number(kSampleCap, v))
                v = -1;
            if (v < 0)
            {
                error =
                    s.AtEnd() ? Truncated() : wxString("PNM: the pixels hold something other than numbers.");
                return false;
            }
            if (v > header.maxval)
            {
                error = AboveMaxval(v, header.maxval);
                return false;
            }
            put(i, byteOf[static_cast<std::size_t>(v)]);
        }
    }
    out = img;
    return true;
}

ReadResult ReadPnm(const unsigned char *data, std::size_t size, std::int32_t maxSide, PnmHeader &header,
                   wxImage &out, wxString &error)
{
    if (!ReadPnmHeader(data, size, header, error))
        return ReadResult::kFailed;
    if (decodeproto::OverBudget(header.width, header.height, maxSide))
        return ReadResult::kTooLarge;
    return ReadPnmPixels(data, size, header, out, error) ? ReadResult::kDecoded : ReadResult::kFailed;
}
