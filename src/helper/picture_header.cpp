// picture_header.cpp - the sizes that picture headers claim, read before anything is decoded, so
// that the helper refuses a picture over its budget without making its pixels.
#include "picture_header.h"

#include "byte_order.h"
#include "jpeg_reader.h"
#include "png_reader.h"
#include "pnm.h"
#include "tiff_reader.h"
#include "webp_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
bool ReadAt(int fd, unsigned char *buf, std::size_t n, off_t offset)
{
    return pread(fd, buf, n, offset) == static_cast<ssize_t>(n);
}

bool PeekJpeg(int fd, std::int64_t &w, std::int64_t &h)
{
    off_t pos = 2;
    for (int markers = 0; markers < 1024; ++markers)
    {
        unsigned char m[9];
        if (!ReadAt(fd, m, 4, pos) || m[0] != 0xFF)
            return false;
        if (m[1] == 0xFF) // fill byte
        {
            ++pos;
            continue;
        }
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD9))
        {
            pos += 2;
            continue;
        }
        if (m[1] == 0xDA)
            return false;
        const bool frame = m[1] >= 0xC0 && m[1] <= 0xCF && m[1] != 0xC4 && m[1] != 0xC8 && m[1] != 0xCC;
        if (frame)
        {
            if (!ReadAt(fd, m, 9, pos))
                return false;
            h = Be16(m + 5);
            w = Be16(m + 7);
            return true;
        }
        pos += 2 + static_cast<off_t>(Be16(m + 2));
    }
    return false;
}

// The logical screen, then the first frame: the handler allocates each frame at its own size.
bool PeekGif(int fd, const unsigned char *head, std::int64_t &w, std::int64_t &h)
{
    w = Le16(head + 6);
    h = Le16(head + 8);
    off_t pos = 13;
    if (head[10] & 0x80)
        pos += 3 << ((head[10] & 7) + 1);
    for (int blocks = 0; blocks < 4096; ++blocks)
    {
        unsigned char b[10];
        if (!ReadAt(fd, b, 1, pos))
            return true;
        if (b[0] == 0x2C)
        {
            if (ReadAt(fd, b, 10, pos))
            {
                w = std::max<std::int64_t>(w, Le16(b + 5));
                h = std::max<std::int64_t>(h, Le16(b + 7));
            }
            return true;
        }
        if (b[0] != 0x21)
            return true;
        pos += 2;
        for (;;)
        {
            if (!ReadAt(fd, b, 1, pos))
                return true;
            pos += 1 + b[0];
            if (b[0] == 0)
                break;
        }
    }
    return true;
}

// The first directory's ImageWidth and ImageLength, in classic or big TIFF of either byte order.
bool PeekTiff(int fd, const unsigned char *head, std::int64_t &w, std::int64_t &h)
{
    const bool little = head[0] == 'I';
    const bool big = (little ? Le16(head + 2) : Be16(head + 2)) == 43;
    auto u16 = [&](const unsigned char *p) { return little ? Le16(p) : Be16(p); };
    auto u32 = [&](const unsigned char *p) { return little ? Le32(p) : Be32(p); };
    auto u64 = [&](const unsigned char *p) {
        return little ? std::uint64_t{Le32(p + 4)} << 32 | Le32(p)
                      : std::uint64_t{Be32(p)} << 32 | Be32(p + 4);
    };
    const std::uint64_t ifd = big ? u64(head + 8) : u32(head + 4);
    unsigned char count[8];
    if (ifd > INT64_MAX / 2 || !ReadAt(fd, count, big ? 8 : 2, static_cast<off_t>(ifd)))
        return false;
    const std::uint64_t entries = std::min<std::uint64_t>(big ? u64(count) : u16(count), 4096);
    const std::size_t entryBytes = big ? 20 : 12;
    w = h = -1;
    for (std::uint64_t i = 0; i < entries && (w < 0 || h < 0); ++i)
    {
        unsigned char e[20];
        if (!ReadAt(fd, e, entryBytes, static_cast<off_t>(ifd + (big ? 8 : 2) + i * entryBytes)))
            return false;
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        const unsigned char *value = e + (big ? 12 : 8);
        const std::int64_t v = type == 3   ? u16(value)
                               : type == 4 ? u32(value)
                               : type == 16
                                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(u64(value), INT64_MAX))
                                   : -1;
        if (tag == 256)
            w = v;
        else if (tag == 257)
            h = v;
    }
    return w >= 0 && h >= 0;
}

// The first chunk states the size: an extended file's canvas, else the lossy or lossless frame's.
bool PeekWebp(const unsigned char *head, std::int64_t &w, std::int64_t &h)
{
    const unsigned char *chunk = head + 12, *data = head + 20;
    if (std::memcmp(chunk, "VP8X", 4) == 0)
    {
        w = 1 + std::int64_t{Le16(data + 4) | std::uint32_t{data[6]} << 16};
        h = 1 + std::int64_t{Le16(data + 7) | std::uint32_t{data[9]} << 16};
        return true;
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0 && data[0] == 0x2F)
    {
        const std::uint32_t bits = Le32(data + 1);
        w = 1 + std::int64_t{bits & 0x3FFF};
        h = 1 + std::int64_t{(bits >> 14) & 0x3FFF};
        return true;
    }
    if (std::memcmp(chunk, "VP8 ", 4) == 0 && std::memcmp(data + 3, "\x9d\x01\x2a", 3) == 0)
    {
        w = Le16(data + 6) & 0x3FFF;
        h = Le16(data + 8) & 0x3FFF;
        return true;
    }
    return false;
}

} // namespace

// A few bytes claiming a huge picture are refused at once instead of being decoded into gigabytes
// of filler. The formats left out fail fast on the address-space limit instead.
bool PeekSize(int fd, std::int64_t &w, std::int64_t &h)
{
    unsigned char head[256] = {};
    const ssize_t got = pread(fd, head, sizeof head, 0);
    if (got < 12)
        return false;
    const auto n = static_cast<std::size_t>(got);
    if (n >= 24 && IsPng(head, n) && std::memcmp(head + 12, "IHDR", 4) == 0)
    {
        w = Be32(head + 16);
        h = Be32(head + 20);
        return true;
    }
    if (n >= 13 && std::memcmp(head, "GIF8", 4) == 0)
        return PeekGif(fd, head, w, h);
    if (IsJpeg(head, n))
        return PeekJpeg(fd, w, h);
    if (n >= 26 && head[0] == 'B' && head[1] == 'M')
    {
        if (Le32(head + 14) == 12)
        {
            w = Le16(head + 18);
            h = Le16(head + 20);
        }
        else
        {
            w = static_cast<std::int32_t>(Le32(head + 18));
            h = std::abs(std::int64_t{static_cast<std::int32_t>(Le32(head + 22))});
        }
        return true;
    }
    if (head[0] == 0x0A && head[2] <= 1)
    {
        w = std::int64_t{Le16(head + 8)} - Le16(head + 4) + 1;
        h = std::int64_t{Le16(head + 10)} - Le16(head + 6) + 1;
        return true;
    }
    if (IsTiff(head, n))
        return PeekTiff(fd, head, w, h);
    if (n >= 30 && IsWebp(head, n))
        return PeekWebp(head, w, h);
    if (IsPnm(head, n))
    {
        // The helper's own reader's header parser, so that the size refused here is the one it
        // would decode.
        PnmHeader header;
        wxString error;
        if (!ReadPnmHeader(head, n, header, error))
            return false;
        w = header.width;
        h = header.height;
        return true;
    }
    // TGA has no signature, only a plausible header; the handler fills a short file's missing
    // pixels for seconds. Another format mistaken for TGA here gives sizes too small to refuse.
    const bool tgaType = std::strchr("\x01\x02\x03\x09\x0a\x0b", head[2]) != nullptr && head[2] != 0;
    const bool tgaDepth =
        head[16] == 8 || head[16] == 15 || head[16] == 16 || head[16] == 24 || head[16] == 32;
    if (n >= 18 && head[1] <= 1 && tgaType && tgaDepth)
    {
        w = Le16(head + 12);
        h = Le16(head + 14);
        return true;
    }
    return false;
}
