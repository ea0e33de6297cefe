// file_bytes.h - what the tests use to write picture files byte by byte: integers in either byte
// order, PNG's chunks with their checksums, EXIF blocks with the JPEG segment that carries them,
// and a TIFF of one uncompressed tile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::string Be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

inline std::string Le16(std::uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

inline std::string Le32(std::uint32_t v)
{
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// The CRC-32 that PNG chunks carry.
inline std::uint32_t Crc32(const std::string &bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char b : bytes)
    {
        crc ^= static_cast<unsigned char>(b);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string PngChunk(const std::string &type, const std::string &data)
{
    return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

inline std::string Be16(std::uint32_t v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A TIFF-structured EXIF block whose first directory holds the given entries, in either byte order:
// tag, type, count and the four bytes of value or offset, then no next directory.
struct Entry
{
    std::uint32_t tag, type, count;
    std::string value; // four bytes, in the block's byte order
};

inline std::string ExifBlock(const std::vector<Entry> &entries, bool little = true)
{
    auto u16 = [&](std::uint32_t v) { return little ? Le16(v) : Be16(v); };
    auto u32 = [&](std::uint32_t v) { return little ? Le32(v) : Be32(v); };
    std::string b = (little ? std::string("II*\0", 4) : std::string("MM\0*", 4)) + u32(8) +
                    u16(static_cast<std::uint32_t>(entries.size()));
    for (const Entry &e : entries)
        b += u16(e.tag) + u16(e.type) + u32(e.count) + e.value;
    return b + u32(0);
}

// The Orientation tag, 274, as one short held in its entry.
inline std::string OrientationBlock(std::uint32_t orientation, bool little = true)
{
    const std::string value = little ? Le16(orientation) + Le16(0) : Be16(orientation) + Be16(0);
    return ExifBlock({{274, 3, 1, value}}, little);
}

// The block as a JPEG's APP1 segment, right after the start of the picture.
inline std::string WithJpegExif(const std::string &jpeg, const std::string &tiff)
{
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    return jpeg.substr(0, 2) + "\xFF\xE1" + Be16(static_cast<std::uint32_t>(body.size() + 2)) + body +
           jpeg.substr(2);
}

// An uncompressed little-endian RGB TIFF of width x height pixels (rgb, rows back to back) in one
// tile of its own size, whose sides must be multiples of 16. (libtiff would cut a single
// uncompressed strip into small ones.)
inline std::string OneTileTiff(const unsigned char *rgb, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t pixelBytes = width * height * 3, entries = 11;
    const std::uint32_t bitsAt = 8 + 2 + entries * 12 + 4, pixelsAt = bitsAt + 6;
    const auto entry = [](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        return Le16(tag) + Le16(type) + Le32(count) + Le32(value);
    };
    return std::string("II*\0", 4) + Le32(8) + Le16(entries) + entry(256, 4, 1, width) +
           entry(257, 4, 1, height) + entry(258, 3, 3, bitsAt) + entry(259, 3, 1, 1) + entry(262, 3, 1, 2) +
           entry(277, 3, 1, 3) + entry(284, 3, 1, 1) + entry(322, 4, 1, width) + entry(323, 4, 1, height) +
           entry(324, 4, 1, pixelsAt) + entry(325, 4, 1, pixelBytes) + Le32(0) + Le16(8) + Le16(8) + Le16(8) +
           std::string(reinterpret_cast<const char *>(rgb), pixelBytes);
}
