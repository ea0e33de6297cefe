// tiff_directory.h - the directories of a TIFF file, classic or big, of either byte order: the
// first, which both the size the file states and the search for its orientation read, and any other
// that an offset in it names, which the search for a camera's sensor data follows. The bytes may have
// been written by anybody: only the entries that lie within them are given.
#pragma once

#include "byte_order.h"
#include "tiff_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct TiffDirectory
{
    bool little = false; // "II": least significant byte first
    bool big = false;    // big TIFF's wider offsets and counts
    const unsigned char *entries = nullptr;
    std::size_t count = 0;
    std::size_t entryBytes = 0;

    std::uint32_t U16(const unsigned char *p) const { return little ? Le16(p) : Be16(p); }
    std::uint32_t U32(const unsigned char *p) const { return little ? Le32(p) : Be32(p); }
    std::uint64_t U64(const unsigned char *p) const { return little ? Le64(p) : Be64(p); }

    const unsigned char *Entry(std::size_t i) const { return entries + i * entryBytes; }
    std::uint32_t Tag(const unsigned char *entry) const { return U16(entry); }
    std::uint32_t Type(const unsigned char *entry) const { return U16(entry + 2); }
    // The entry's count, 4 bytes in classic TIFF and 8 in big TIFF, then its value or offset.
    const unsigned char *Count(const unsigned char *entry) const { return entry + 4; }
    const unsigned char *Value(const unsigned char *entry) const { return entry + (big ? 12 : 8); }
};

// The directory at offset, of the byte order and form that dir already holds; false when it lies
// outside the bytes. A directory claims up to 4096 entries here, far more than any picture needs.
inline bool TiffDirectoryAt(const unsigned char *data, std::size_t size, std::uint64_t offset,
                            TiffDirectory &dir)
{
    const std::size_t countBytes = dir.big ? 8 : 2;
    if (offset > size || countBytes > size - offset)
        return false;
    const unsigned char *counted = data + offset;
    dir.entries = counted + countBytes;
    dir.entryBytes = dir.big ? 20 : 12;
    const std::uint64_t claimed = dir.big ? dir.U64(counted) : dir.U16(counted);
    dir.count = static_cast<std::size_t>(std::min<std::uint64_t>(
        {claimed, (size - offset - countBytes) / dir.entryBytes, std::uint64_t{4096}}));
    return true;
}

// False when the bytes are not TIFF or its first directory lies outside them.
inline bool FindFirstTiffDirectory(const unsigned char *data, std::size_t size, TiffDirectory &dir)
{
    if (size < 16 || !IsTiff(data, size))
        return false;
    dir = TiffDirectory();
    dir.little = data[0] == 'I';
    dir.big = dir.U16(data + 2) == 43;
    return TiffDirectoryAt(data, size, dir.big ? dir.U64(data + 8) : dir.U32(data + 4), dir);
}
