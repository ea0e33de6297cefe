// png_bomb.h - PNG files of any claimed size written without a picture in memory: a header of the
// tests' choosing over deflated rows, black rows that deflate shrinks about a thousand times.
#pragma once

#include "file_bytes.h"

#include <wx/mstream.h>
#include <wx/zstream.h>

#include <cstdint>
#include <functional>
#include <string>

// What write puts into a zlib stream, compressed.
inline std::string Deflate(const std::function<void(wxOutputStream &)> &write)
{
    wxMemoryOutputStream mem;
    {
        wxZlibOutputStream z(mem, 1, wxZLIB_ZLIB);
        write(z);
    }
    std::string out(static_cast<std::size_t>(mem.GetLength()), '\0');
    mem.CopyTo(&out[0], out.size());
    return out;
}

// A well-formed 8-bit RGB PNG header claiming w x h, followed by idat as its pixel data.
inline std::string PngClaiming(std::uint32_t w, std::uint32_t h, const std::string &idat)
{
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           PngChunk("IHDR", Be32(w) + Be32(h) + std::string("\x08\x02\x00\x00\x00", 5)) +
           PngChunk("IDAT", idat) + PngChunk("IEND", "");
}

// An all-black w x h PNG.
inline std::string PngBomb(std::uint32_t w, std::uint32_t h)
{
    const std::string idat = Deflate([&](wxOutputStream &z) {
        const std::string row(1 + 3 * static_cast<std::size_t>(w), '\0');
        for (std::uint32_t y = 0; y < h; ++y)
            z.Write(row.data(), row.size());
    });
    return PngClaiming(w, h, idat);
}
