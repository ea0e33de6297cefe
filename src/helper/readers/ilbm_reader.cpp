// ilbm_reader.cpp - see ilbm_reader.h.
#include "ilbm_reader.h"

#include "byte_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t kChunkHeader = 8;       // a chunk's four-letter id and its length
constexpr std::size_t kFormHeader = 12;       // "FORM", its length and the form's type
constexpr std::size_t kBitmapHeaderSize = 20; // what a BMHD chunk holds
constexpr unsigned kBitsPerChannel = 8;
constexpr unsigned kRgbPlanes = 3 * kBitsPerChannel;
constexpr unsigned char kHasMask = 1;  // a BMHD masking: a mask plane follows each row's planes
constexpr unsigned char kByteRun1 = 1; // a BMHD compression; 0 is none

struct Chunk
{
    const unsigned char *data = nullptr;
    std::size_t size = 0;
};

// The chunks of the FORM up to the first of the id asked for; a length beyond the bytes ends the
// search, as does the end of the FORM where it claims less than the file holds.
class Chunks
{
public:
    Chunks(const unsigned char *data, std::size_t size) : m_data(data), m_end(size)
    {
        if (size >= kFormHeader)
            m_end = std::min<std::size_t>(size, std::size_t{Be32(data + 4)} + kChunkHeader);
    }

    bool Find(const char *id, Chunk &chunk) const
    {
        std::size_t pos = kFormHeader;
        while (pos <= m_end && m_end - pos >= kChunkHeader)
        {
            const std::size_t length = Be32(m_data + pos + 4), body = pos + kChunkHeader;
            if (std::memcmp(m_data + pos, id, 4) == 0)
            {
                chunk.data = m_data + body;
                chunk.size = std::min(length, m_end - body);
                return true;
            }
            if (length > m_end - body)
                return false;
            pos = body + length + (length & 1); // chunks start on an even byte
        }
        return false;
    }

private:
    const unsigned char *m_data;
    std::size_t m_end;
};

struct BitmapHeader
{
    std::uint32_t width = 0, height = 0;
    unsigned planes = 0;
    unsigned char masking = 0, compression = 0;
};

bool IsIlbmForm(const unsigned char *data, std::size_t size)
{
    return size >= kFormHeader && std::memcmp(data, "FORM", 4) == 0 && std::memcmp(data + 8, "ILBM", 4) == 0;
}

bool ReadBitmapHeader(const unsigned char *data, std::size_t size, BitmapHeader &header)
{
    Chunk bmhd;
    if (!IsIlbmForm(data, size) || !Chunks(data, size).Find("BMHD", bmhd) || bmhd.size < kBitmapHeaderSize)
        return false;
    header.width = Be16(bmhd.data);
    header.height = Be16(bmhd.data + 2);
    header.planes = bmhd.data[8];
    header.masking = bmhd.data[9];
    header.compression = bmhd.data[10];
    return true;
}

bool Deep(unsigned planes)
{
    return planes == kRgbPlanes || planes == kRgbPlanes + kBitsPerChannel;
}

// ByteRun1 as a stream: a run may carry over from one plane's row into the next, as some writers
// let it.
class ByteRun1
{
public:
    ByteRun1(const unsigned char *data, std::size_t size) : m_data(data), m_size(size) {}

    // False when the bytes end before out is full.
    bool Read(unsigned char *out, std::size_t n)
    {
        while (n > 0)
        {
            if (m_left == 0 && !Start())
                return false;
            const std::size_t take = std::min(n, m_left);
            if (m_repeat)
                std::memset(out, m_data[m_pos], take);
            else
                std::memcpy(out, m_data + m_pos, take);
            if (!m_repeat)
                m_pos += take;
            m_left -= take;
            if (m_repeat && m_left == 0)
                ++m_pos;
            out += take;
            n -= take;
        }
        return true;
    }

private:
    // The next run: n + 1 bytes as they are for n of 0 to 127, the next byte 1 - n times for n of
    // -1 to -127; -128 is nothing.
    bool Start()
    {
        while (m_pos < m_size)
        {
            const auto n = static_cast<signed char>(m_data[m_pos++]);
            if (n == -128)
                continue;
            m_repeat = n < 0;
            m_left = static_cast<std::size_t>(m_repeat ? 1 - n : n + 1);
            return m_size - m_pos >= (m_repeat ? 1 : m_left);
        }
        return false;
    }

    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0, m_left = 0;
    bool m_repeat = false;
};

std::string CutShort()
{
    return "The IFF picture is cut short or damaged.";
}

class IlbmReader final : public WholePictureReader
{
public:
    using WholePictureReader::WholePictureReader;

    bool StatedSize(RegionInfo &info, std::string &error) override
    {
        if (!ReadBitmapHeader(m_data, m_size, m_header) || !Deep(m_header.planes))
        {
            error = "The file is not a deep IFF picture.";
            return false;
        }
        if (m_header.width == 0 || m_header.height == 0)
        {
            error = "The IFF picture has no pixels.";
            return false;
        }
        if (m_header.compression > kByteRun1)
        {
            error = "The IFF picture is compressed in a way Tarnel does not know.";
            return false;
        }
        info = ClaimedInfo(m_header.width, m_header.height, true);
        return true;
    }

    bool Decode(RegionInfo &info, std::string &error) override
    {
        Chunk body;
        if (!Chunks(m_data, m_size).Find("BODY", body))
        {
            error = CutShort();
            return false;
        }
        const std::size_t w = m_header.width, h = m_header.height;
        try
        {
            m_rgb.assign(w * h * 3, 0);
        }
        catch (const std::bad_alloc &)
        {
            error = "Not enough memory for the IFF picture.";
            return false;
        }
        if (!ReadRows(body, error))
        {
            std::vector<unsigned char>().swap(m_rgb);
            return false;
        }
        info = ClaimedInfo(m_header.width, m_header.height, true);
        KeepRows(m_rgb.data(), w * 3, info.width, info.height);
        return true;
    }

    int Orientation() override { return 1; }

    std::string FormatName() const override { return "IFF picture"; }

private:
    // Each row is each plane's bits in turn, rows of 16-bit words, the leftmost pixel in the
    // highest bit; a mask plane, where there is one, after them.
    bool ReadRows(const Chunk &body, std::string &error)
    {
        const std::size_t w = m_header.width, planeRow = (w + 15) / 16 * 2;
        const std::size_t planes = m_header.planes + (m_header.masking == kHasMask ? 1 : 0);
        const std::size_t rowBytes = planeRow * planes;
        if (m_header.compression == 0 && body.size / rowBytes < m_header.height)
        {
            error = CutShort();
            return false;
        }
        std::vector<unsigned char> row(rowBytes);
        ByteRun1 runs(body.data, body.size);
        for (std::size_t y = 0; y < m_header.height; ++y)
        {
            if (m_header.compression == 0)
                std::memcpy(row.data(), body.data + y * rowBytes, rowBytes);
            else if (!runs.Read(row.data(), rowBytes))
            {
                error = CutShort();
                return false;
            }
            unsigned char *out = m_rgb.data() + y * w * 3;
            for (unsigned plane = 0; plane < kRgbPlanes; ++plane)
            {
                const unsigned char *bits = row.data() + plane * planeRow;
                const unsigned channel = plane / kBitsPerChannel, shift = plane % kBitsPerChannel;
                for (std::size_t x = 0; x < w; ++x)
                    out[x * 3 + channel] |=
                        static_cast<unsigned char>(((bits[x / 8] >> (7 - x % 8)) & 1U) << shift);
            }
        }
        return true;
    }

    BitmapHeader m_header;
    std::vector<unsigned char> m_rgb;
};
} // namespace

bool IsDeepIlbm(const unsigned char *data, std::size_t size)
{
    BitmapHeader header;
    return ReadBitmapHeader(data, size, header) && Deep(header.planes);
}

std::unique_ptr<PictureReader> OpenIlbmReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<IlbmReader>(data, size);
}
