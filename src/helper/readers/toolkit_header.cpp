// toolkit_header.cpp - see toolkit_header.h.
#include "toolkit_header.h"

#include "byte_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
// The logical screen, then the first frame: the handler allocates each frame at its own size.
bool PeekGif(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h)
{
    w = Le16(data + 6);
    h = Le16(data + 8);
    std::size_t pos = 13;
    if (data[10] & 0x80)
        pos += std::size_t{3} << ((data[10] & 7) + 1);
    for (int blocks = 0; blocks < 4096 && pos < size; ++blocks)
    {
        if (data[pos] == 0x2C)
        {
            if (size - pos >= 10)
            {
                w = std::max<std::int64_t>(w, Le16(data + pos + 5));
                h = std::max<std::int64_t>(h, Le16(data + pos + 7));
            }
            return true;
        }
        if (data[pos] != 0x21)
            return true;
        // An extension: its label, then sub-blocks up to an empty one.
        pos += 2;
        while (pos < size && data[pos] != 0)
            pos += std::size_t{1} + data[pos];
        ++pos;
    }
    return true;
}

bool PeekBmp(const unsigned char *data, std::int64_t &w, std::int64_t &h)
{
    if (Le32(data + 14) == 12)
    {
        w = Le16(data + 18);
        h = Le16(data + 20);
    }
    else
    {
        w = static_cast<std::int32_t>(Le32(data + 18));
        h = std::abs(std::int64_t{static_cast<std::int32_t>(Le32(data + 22))});
    }
    return true;
}

bool PeekPcx(const unsigned char *data, std::int64_t &w, std::int64_t &h)
{
    w = std::int64_t{Le16(data + 8)} - Le16(data + 4) + 1;
    h = std::int64_t{Le16(data + 10)} - Le16(data + 6) + 1;
    return true;
}

// TGA has no signature, only a plausible header; the handler fills a short file's missing pixels
// for seconds. Another format mistaken for TGA here gives sizes too small to refuse.
bool LooksLikeTga(const unsigned char *data)
{
    const bool type = std::strchr("\x01\x02\x03\x09\x0a\x0b", data[2]) != nullptr && data[2] != 0;
    const bool depth = data[16] == 8 || data[16] == 15 || data[16] == 16 || data[16] == 24 || data[16] == 32;
    return data[1] <= 1 && type && depth;
}
} // namespace

bool PeekToolkitSize(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h)
{
    if (size >= 13 && std::memcmp(data, "GIF8", 4) == 0)
        return PeekGif(data, size, w, h);
    if (size >= 26 && data[0] == 'B' && data[1] == 'M')
        return PeekBmp(data, w, h);
    if (size >= 12 && data[0] == 0x0A && data[2] <= 1)
        return PeekPcx(data, w, h);
    if (size >= 18 && LooksLikeTga(data))
    {
        w = Le16(data + 12);
        h = Le16(data + 14);
        return true;
    }
    return false;
}
