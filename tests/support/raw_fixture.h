// raw_fixture.h - camera RAW files for the tests: DNG files written through libtiff, a colour
// filter mosaic of a smooth pattern with the tags that LibRaw needs to render it, and what LibRaw's
// own dcraw_emu -w makes of a file, the truth that the helper's pixels are held against.
#pragma once

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// How a DNG fixture is stored.
struct DngLayout
{
    int width = 0, height = 0;
    int orientation = 1; // the TIFF Orientation tag, 1 to 8
    int bits = 16;       // 16, or 12 packed as TIFF packs them, high bits first
    // The 2 x 2 pattern's colours, row by row: 0 red, 1 green, 2 blue.
    std::array<std::uint8_t, 4> cfa = {0, 1, 1, 2};
    // 0: the sensor's mosaic; 1 or 3: linear raw data of that many channels, as a monochrome
    // camera or a converter that demosaiced the picture stores it.
    int linearChannels = 0;
};

// What the sensor saw at (x, y) in colour c, from 0 to 1: slopes that differ by colour, so that a
// wrong pattern, swapped channels or a shifted crop show.
inline double DngScene(int x, int y, int c)
{
    const int v = c == 0 ? x * 5 + y * 2 : c == 1 ? x * 2 + y * 7 : (x ^ y) * 3;
    return static_cast<double>((v + 40 * c) % 230 + 10) / 255.0;
}

// Writes a DNG of the layout to path; false if libtiff cannot.
inline bool WriteDng(const std::string &path, const DngLayout &layout)
{
    const std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(path.c_str(), "w"), TIFFClose);
    if (tif == nullptr)
        return false;
    TIFF *t = tif.get();
    const auto w = static_cast<std::uint32_t>(layout.width), h = static_cast<std::uint32_t>(layout.height);
    const bool mosaic = layout.linearChannels == 0;
    const int channels = mosaic ? 1 : layout.linearChannels;
    constexpr std::uint16_t kLinearRaw = 34892;
    const std::uint32_t black = layout.bits == 16 ? 1024 : 64;
    const std::uint32_t white = (1u << layout.bits) - 1;
    const std::uint16_t repeat[2] = {2, 2};
    const std::uint8_t version[4] = {1, 4, 0, 0};
    // An XYZ-to-camera matrix of a camera that sees linear sRGB, and a warm light.
    const float colourMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                   0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    const float neutral[3] = {0.55f, 1.0f, 0.75f};
    const float blackLevel[1] = {static_cast<float>(black)};
    const std::uint32_t whiteLevel[1] = {white};
    const bool ok =
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0) && TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w) &&
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits) &&
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels) &&
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, mosaic ? PHOTOMETRIC_CFA : kLinearRaw) &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h) &&
        TIFFSetField(t, TIFFTAG_ORIENTATION, layout.orientation) && TIFFSetField(t, TIFFTAG_MAKE, "Tarnel") &&
        TIFFSetField(t, TIFFTAG_MODEL, "Test Camera") &&
        TIFFSetField(t, TIFFTAG_DATETIME, "2026:12:15 10:20:30") &&
        (!mosaic || (TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat) &&
                     TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, layout.cfa.data()))) &&
        TIFFSetField(t, TIFFTAG_DNGVERSION, version) &&
        TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Tarnel Test Camera") &&
        TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, colourMatrix) &&
        TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21) &&
        TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral) &&
        TIFFSetField(t, TIFFTAG_BLACKLEVEL, 1, blackLevel) &&
        TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, whiteLevel);
    if (!ok)
        return false;
    const std::size_t rowSamples = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
    const std::size_t rowBytes = (rowSamples * static_cast<std::size_t>(layout.bits) + 7) / 8;
    std::vector<unsigned char> rows(rowBytes * h);
    for (std::uint32_t y = 0; y < h; ++y)
    {
        unsigned char *row = rows.data() + y * rowBytes;
        std::uint32_t bitsHeld = 0, held = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < rowSamples; ++i)
        {
            const auto x = static_cast<std::uint32_t>(i / static_cast<std::size_t>(channels));
            // A grey picture is what the green channel saw.
            const int c = mosaic          ? layout.cfa[(y % 2) * 2 + x % 2]
                          : channels == 1 ? 1
                                          : static_cast<int>(i % 3);
            const auto v =
                static_cast<std::uint32_t>(black + DngScene(static_cast<int>(x), static_cast<int>(y), c) *
                                                       static_cast<double>(white - black));
            if (layout.bits == 16)
            {
                // libtiff writes the strip in the file's byte order, which is this machine's.
                const auto sample = static_cast<std::uint16_t>(v);
                std::memcpy(row + 2 * i, &sample, 2);
                continue;
            }
            held = (held << layout.bits) | v;
            bitsHeld += static_cast<std::uint32_t>(layout.bits);
            while (bitsHeld >= 8)
            {
                bitsHeld -= 8;
                row[at++] = static_cast<unsigned char>(held >> bitsHeld);
            }
        }
        if (layout.bits != 16 && bitsHeld > 0)
            row[at] = static_cast<unsigned char>(held << (8 - bitsHeld));
    }
    return TIFFWriteRawStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size())) ==
           static_cast<tmsize_t>(rows.size());
}

// A rendering of dcraw_emu: 8-bit RGB rows, grey repeated in the three channels.
struct RawRendering
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// What dcraw_emu -w writes of the file: LibRaw's rendering with the camera's white balance. Empty
// when dcraw_emu fails or writes no 8-bit PPM or PGM.
inline RawRendering DcrawEmu(const std::string &path)
{
    RawRendering out;
    const std::string command = "dcraw_emu -w -Z - '" + path + "' 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe == nullptr)
        return out;
    int type = 0, maxval = 0;
    if (std::fscanf(pipe.get(), "P%d %d %d %d", &type, &out.width, &out.height, &maxval) != 4 ||
        (type != 5 && type != 6) || maxval != 255 || std::fgetc(pipe.get()) != '\n' || out.width <= 0 ||
        out.height <= 0)
        return {};
    const std::size_t pixels = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    const std::size_t channels = type == 6 ? 3 : 1;
    std::vector<unsigned char> samples(pixels * channels);
    if (std::fread(samples.data(), 1, samples.size(), pipe.get()) != samples.size())
        return {};
    out.rgb.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels * 3; ++i)
        out.rgb[i] = samples[channels == 3 ? i : i / 3];
    return out;
}

// Sets the entry of tag in the first directory of a little-endian classic TIFF to one value of
// the given type, as a file that lies would; false if the directory has no such entry.
inline bool SetFirstDirectoryEntry(std::string &tiff, std::uint16_t tag, std::uint16_t type,
                                   std::uint32_t value)
{
    const auto at = [&](std::size_t offset, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(tiff[offset + static_cast<std::size_t>(i)]);
        return v;
    };
    const auto put = [&](std::size_t offset, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tiff[offset + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    if (tiff.size() < 8 || tiff.compare(0, 2, "II") != 0)
        return false;
    const std::size_t directory = at(4, 4);
    if (directory + 2 > tiff.size())
        return false;
    for (std::size_t i = 0, n = at(directory, 2); i < n && directory + 2 + 12 * (i + 1) <= tiff.size(); ++i)
    {
        const std::size_t entry = directory + 2 + 12 * i;
        if (at(entry, 2) != tag)
            continue;
        put(entry + 2, type, 2);
        put(entry + 4, 1, 4);
        put(entry + 8, value, 4);
        return true;
    }
    return false;
}
