// byte_order.h - whole numbers as picture files store them, most significant byte first (PNG,
// JPEG, HEIF, TIFF's "MM") or last (BMP, GIF, TIFF's "II"), read from a file's bytes.
#pragma once

#include <cstdint>

inline std::uint32_t Be16(const unsigned char *p)
{
    return std::uint32_t{p[0]} << 8 | p[1];
}

inline std::uint32_t Le16(const unsigned char *p)
{
    return std::uint32_t{p[1]} << 8 | p[0];
}

inline std::uint32_t Be32(const unsigned char *p)
{
    return Be16(p) << 16 | Be16(p + 2);
}

inline std::uint32_t Le32(const unsigned char *p)
{
    return Le16(p + 2) << 16 | Le16(p);
}

inline std::uint64_t Be64(const unsigned char *p)
{
    return std::uint64_t{Be32(p)} << 32 | Be32(p + 4);
}

inline std::uint64_t Le64(const unsigned char *p)
{
    return std::uint64_t{Le32(p + 4)} << 32 | Le32(p);
}
