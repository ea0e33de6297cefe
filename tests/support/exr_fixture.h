// exr_fixture.h - OpenEXR files written here by the OpenEXR library, and what the helper must show
// of them, worked out here from the samples written: scene-linear light through sRGB's transfer
// function, clamped, in 8 bits rounded to nearest. Of the lossy compressions and of luminance and
// chroma, whose samples the file does not keep, what the library itself reads back of the whole
// picture in this process stands for the samples.
#pragma once

#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfTiledOutputFile.h>
#include <wx/image.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

// A smooth ramp of light up to 1.2, a different one per channel, with light far above white,
// NaN, negative light and infinities strewn over it.
inline float ExrLight(int x, int y, int c)
{
    switch ((x * 3 + y * 5 + c * 7) % 23)
    {
        case 0:
            return 40.0F;
        case 1:
            return std::numeric_limits<float>::quiet_NaN();
        case 2:
            return -1.0F;
        case 3:
            return std::numeric_limits<float>::infinity();
        case 4:
            return -std::numeric_limits<float>::infinity();
        default:
        {
            const double t = ((x * 7 + y * 3 + c * 40) % 256) / 255.0;
            return static_cast<float>(t * t * 1.2);
        }
    }
}

// Counts of 0, 1 and 2, as a uint channel holds them.
inline unsigned ExrCount(int x, int y, int c)
{
    return static_cast<unsigned>((x + 2 * y + c) % 3);
}

// What a sample of linear light is shown as.
inline unsigned char ExrShown(double light)
{
    if (std::isnan(light) || light <= 0)
        return 0;
    const double encoded = light <= 0.0031308 ? light * 12.92 : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    return static_cast<unsigned char>(std::floor(std::min(encoded, 1.0) * 255 + 0.5));
}

struct ExrLayout
{
    Imf::Compression compression = Imf::ZIP_COMPRESSION;
    Imf::PixelType type = Imf::HALF;
    const char *channels = "RGB"; // of R, G, B, A and Y
    bool tiled = false;
    int originX = 0, originY = 0; // of the data window
    bool lossy = false;
};

// The sample that a file of the given type keeps of ExrLight or ExrCount, as light. The reader sees
// a float sample at half precision.
inline double ExrKept(Imf::PixelType type, int x, int y, int c)
{
    return type == Imf::UINT ? static_cast<double>(ExrCount(x, y, c))
                             : double{static_cast<float>(half(ExrLight(x, y, c)))};
}

inline std::size_t ExrBytes(Imf::PixelType type)
{
    return type == Imf::HALF ? 2 : 4;
}

// Each channel's samples, for a frame buffer with the data window at its origin.
struct ExrSamples
{
    std::vector<std::vector<char>> planes;
    Imf::FrameBuffer frame;

    ExrSamples(const ExrLayout &layout, int w, int h)
    {
        const std::size_t bytes = ExrBytes(layout.type);
        for (const char *name = layout.channels; *name != '\0'; ++name)
        {
            const int c = static_cast<int>(name - layout.channels);
            std::vector<char> &plane = planes.emplace_back(static_cast<std::size_t>(w * h) * bytes);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    char *at = plane.data() + static_cast<std::size_t>(y * w + x) * bytes;
                    if (layout.type == Imf::HALF)
                    {
                        const half v(ExrLight(x, y, c));
                        std::memcpy(at, &v, bytes);
                    }
                    else if (layout.type == Imf::FLOAT)
                    {
                        const float v = ExrLight(x, y, c);
                        std::memcpy(at, &v, bytes);
                    }
                    else
                    {
                        const unsigned v = ExrCount(x, y, c);
                        std::memcpy(at, &v, bytes);
                    }
                }
            const std::ptrdiff_t origin =
                (std::ptrdiff_t{layout.originX} + std::ptrdiff_t{layout.originY} * w) *
                static_cast<std::ptrdiff_t>(bytes);
            frame.insert(std::string(1, *name), Imf::Slice(layout.type, plane.data() - origin, bytes,
                                                           bytes * static_cast<std::size_t>(w)));
        }
    }
};

inline Imf::Header ExrHeader(const ExrLayout &layout, int w, int h)
{
    // The display window is elsewhere: the picture is the data window.
    Imf::Header header(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(w + 2, h + 2)),
                       Imath::Box2i(Imath::V2i(layout.originX, layout.originY),
                                    Imath::V2i(layout.originX + w - 1, layout.originY + h - 1)));
    header.compression() = layout.compression;
    for (const char *name = layout.channels; *name != '\0'; ++name)
        header.channels().insert(std::string(1, *name), Imf::Channel(layout.type));
    if (layout.tiled)
        header.setTileDescription(Imf::TileDescription(16, 8, Imf::ONE_LEVEL));
    return header;
}

// What the library reads of the whole of the file's first part, shown as the helper must show it.
inline wxImage ExrReadWhole(const std::string &path)
{
    Imf::RgbaInputFile in(path.c_str());
    const Imath::Box2i window = in.dataWindow();
    const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
    std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(w * h));
    in.setFrameBuffer(pixels.data() - window.min.x - std::ptrdiff_t{window.min.y} * w, 1,
                      static_cast<std::size_t>(w));
    in.readPixels(window.min.y, window.max.y);
    wxImage img(w, h, false);
    for (std::size_t i = 0; i < pixels.size(); ++i)
    {
        img.GetData()[3 * i] = ExrShown(pixels[i].r);
        img.GetData()[3 * i + 1] = ExrShown(pixels[i].g);
        img.GetData()[3 * i + 2] = ExrShown(pixels[i].b);
    }
    return img;
}

// What the samples written are shown as: Y as grey, R, G and B as they are, a missing one black.
inline wxImage ExrExpected(const ExrLayout &layout, int w, int h)
{
    wxImage img(w, h, false);
    const std::string channels = layout.channels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const std::size_t grey = channels.find('Y'), own = channels.find("RGB"[c]);
                const std::size_t at = grey != std::string::npos ? grey : own;
                img.GetData()[3 * (y * w + x) + c] =
                    at == std::string::npos ? 0 : ExrShown(ExrKept(layout.type, x, y, static_cast<int>(at)));
            }
    return img;
}

// annotate may add attributes to the header before it is written.
inline wxImage WriteExr(const std::string &path, int w, int h, const ExrLayout &layout,
                        const std::function<void(Imf::Header &)> &annotate = nullptr)
{
    ExrSamples samples(layout, w, h);
    Imf::Header header = ExrHeader(layout, w, h);
    if (annotate)
        annotate(header);
    if (layout.tiled)
    {
        Imf::TiledOutputFile out(path.c_str(), header);
        out.setFrameBuffer(samples.frame);
        out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
    }
    else
    {
        Imf::OutputFile out(path.c_str(), header);
        out.setFrameBuffer(samples.frame);
        out.writePixels(h);
    }
    return layout.lossy ? ExrReadWhole(path) : ExrExpected(layout, w, h);
}

// Luminance and chroma, the chroma at half resolution each way, made by the library from RGB; the
// library makes them only of an even number of rows and columns, so an odd side is one longer.
inline wxImage WriteExrLuminanceChroma(const std::string &path, int oddW, int oddH)
{
    const int w = oddW + oddW % 2, h = oddH + oddH % 2;
    std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y * w + x)] =
                Imf::Rgba(ExrLight(x, y, 0), ExrLight(x, y, 1), ExrLight(x, y, 2), 1.0F);
    {
        Imf::RgbaOutputFile out(path.c_str(), w, h, Imf::WRITE_YC);
        out.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(w));
        out.writePixels(h);
    }
    return ExrReadWhole(path);
}

// Two parts, of which the first is shown; the second is larger and holds other light.
inline wxImage WriteExrMultiPart(const std::string &path, int w, int h)
{
    ExrLayout first, second;
    second.type = Imf::FLOAT;
    second.originX = -3;
    ExrSamples firstSamples(first, w, h), secondSamples(second, w + 5, h + 1);
    Imf::Header headers[] = {ExrHeader(first, w, h), ExrHeader(second, w + 5, h + 1)};
    headers[1].displayWindow() = headers[0].displayWindow();
    headers[0].setName("first");
    headers[1].setName("second");
    for (Imf::Header &header : headers)
        header.setType(Imf::SCANLINEIMAGE);
    Imf::MultiPartOutputFile out(path.c_str(), headers, 2);
    Imf::OutputPart part0(out, 0), part1(out, 1);
    part0.setFrameBuffer(firstSamples.frame);
    part0.writePixels(h);
    part1.setFrameBuffer(secondSamples.frame);
    part1.writePixels(h + 1);
    return ExrExpected(first, w, h);
}

// A deep file: one depth sample in each pixel.
inline std::string ExrDeep(const std::string &path)
{
    const int w = 4, h = 4;
    Imf::Header header(w, h);
    header.setType(Imf::DEEPSCANLINE);
    header.compression() = Imf::ZIPS_COMPRESSION;
    header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    std::vector<unsigned> counts(w * h, 1);
    std::vector<float> depths(w * h, 1.5F);
    std::vector<float *> samples(w * h);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = &depths[i];
    Imf::DeepFrameBuffer frame;
    frame.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char *>(counts.data()),
                                            sizeof(unsigned), sizeof(unsigned) * w));
    frame.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char *>(samples.data()), sizeof(float *),
                                     sizeof(float *) * w, sizeof(float)));
    Imf::DeepScanLineOutputFile out(path.c_str(), header);
    out.setFrameBuffer(frame);
    out.writePixels(h);
    return path;
}

// Replaces bytes of one attribute's value in the file, at an offset into the value.
inline void ExrPatch(const std::string &path, const std::string &attribute, std::size_t offset,
                     const std::string &bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string file = s.str();
    const std::size_t name = file.find(attribute + '\0');
    // The name, the type's name, the value's size, then the value.
    const std::size_t value = file.find('\0', name + attribute.size() + 1) + 1 + 4;
    file.replace(value + offset, bytes.size(), bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
}

// A small file with bytes of one attribute's value replaced.
inline std::string ExrPatched(const std::string &path, const std::string &attribute, std::size_t offset,
                              const std::string &bytes, const ExrLayout &layout = {})
{
    WriteExr(path, 8, 8, layout);
    ExrPatch(path, attribute, offset, bytes);
    return path;
}

// The bytes of a 32-bit little-endian integer, as the file keeps one.
inline std::string ExrInt(std::int32_t v)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF);
    return bytes;
}
