// ilbm_fixture.h - IFF ILBM files written byte by byte: the bit planes of any depth, uncompressed or
// ByteRun1-compressed, with or without a mask plane and a colour map, and bitmap headers that claim
// what the bytes do not hold.
#pragma once

#include "file_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct IlbmLayout
{
    int width = 0, height = 0;
    int planes = 24;
    bool byteRun1 = false;
    bool mask = false;                                 // a mask plane after each row's planes
    std::string colourMap;                             // a CMAP chunk's bytes, none where empty
    std::uint32_t claimedWidth = 0, claimedHeight = 0; // the BMHD's size where not 0
};

inline std::string IffChunk(const std::string &id, const std::string &data)
{
    std::string chunk = id + Be32(static_cast<std::uint32_t>(data.size())) + data;
    if (data.size() % 2)
        chunk += '\0';
    return chunk;
}

// ByteRun1 of one plane's row: a byte repeated three times or more as a run, the rest as it is.
inline std::string ByteRun1(const std::string &row)
{
    std::string out;
    std::size_t i = 0;
    while (i < row.size())
    {
        std::size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3)
        {
            out += static_cast<char>(1 - static_cast<int>(run));
            out += row[i];
            i += run;
            continue;
        }
        std::size_t literal = 0;
        while (i + literal < row.size() && literal < 128 &&
               !(i + literal + 2 < row.size() && row[i + literal] == row[i + literal + 1] &&
                 row[i + literal] == row[i + literal + 2]))
            ++literal;
        out += static_cast<char>(literal - 1);
        out += row.substr(i, literal);
        i += literal;
    }
    return out;
}

// The file of a picture whose pixel (x, y) has the value value(x, y), bit n in plane n.
inline std::string IlbmFile(const IlbmLayout &layout, const std::function<std::uint32_t(int, int)> &value)
{
    const std::size_t planeRow = static_cast<std::size_t>((layout.width + 15) / 16 * 2);
    std::string body;
    for (int y = 0; y < layout.height; ++y)
        for (int plane = 0; plane < layout.planes + (layout.mask ? 1 : 0); ++plane)
        {
            std::string row(planeRow, '\0');
            for (int x = 0; x < layout.width; ++x)
            {
                // The mask plane shows every pixel but every third.
                const bool bit = plane == layout.planes ? x % 3 != 0 : (value(x, y) >> plane) & 1U;
                if (bit)
                    row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
            }
            body += layout.byteRun1 ? ByteRun1(row) : row;
        }
    const std::uint32_t w =
        layout.claimedWidth ? layout.claimedWidth : static_cast<std::uint32_t>(layout.width);
    const std::uint32_t h =
        layout.claimedHeight ? layout.claimedHeight : static_cast<std::uint32_t>(layout.height);
    const std::string bmhd = Be16(w) + Be16(h) + Be16(0) + Be16(0) + static_cast<char>(layout.planes) +
                             static_cast<char>(layout.mask ? 1 : 0) + static_cast<char>(layout.byteRun1) +
                             '\0' + Be16(0) + '\x0a' + '\x0b' + Be16(w) + Be16(h);
    std::string form = "ILBM" + IffChunk("BMHD", bmhd);
    if (!layout.colourMap.empty())
        form += IffChunk("CMAP", layout.colourMap);
    form += IffChunk("BODY", body);
    return "FORM" + Be32(static_cast<std::uint32_t>(form.size())) + form;
}

// A deep file of the picture's RGB, with alpha where there are 32 planes, which must be dropped.
inline std::string DeepIlbm(const wxImage &img, IlbmLayout layout)
{
    layout.width = img.GetWidth();
    layout.height = img.GetHeight();
    const unsigned char *rgb = img.GetData();
    return IlbmFile(layout, [&](int x, int y) {
        const unsigned char *p = rgb + (static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.width) +
                                        static_cast<std::size_t>(x)) *
                                           3;
        const auto alpha = static_cast<std::uint32_t>((x * 40 + y * 9) & 255);
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | alpha << 24;
    });
}

// An 8-plane file of a picture of at most 256 colours, with the colour map that indexes them.
inline std::string PaletteIlbm(const wxImage &img, IlbmLayout layout)
{
    layout.width = img.GetWidth();
    layout.height = img.GetHeight();
    layout.planes = 8;
    std::vector<std::uint32_t> colours;
    const unsigned char *rgb = img.GetData();
    std::vector<std::uint32_t> index(static_cast<std::size_t>(layout.width) *
                                     static_cast<std::size_t>(layout.height));
    for (std::size_t i = 0; i < index.size(); ++i)
    {
        const std::uint32_t c =
            std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
        auto at = std::find(colours.begin(), colours.end(), c);
        if (at == colours.end())
            at = colours.insert(colours.end(), c);
        index[i] = static_cast<std::uint32_t>(at - colours.begin());
    }
    for (std::uint32_t c : colours)
        layout.colourMap +=
            std::string{static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
    return IlbmFile(layout,
                    [&](int x, int y) { return index[static_cast<std::size_t>(y * layout.width + x)]; });
}
