// exr_reader.cpp - see exr_reader.h.
#include "exr_reader.h"

#include "byte_order.h"
#include "decode_protocol.h"

#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>
#include <ImfVersion.h>

#include <Iex.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

namespace
{
constexpr const char *kCutShort = "OpenEXR: the file is cut short.";
constexpr const char *kDamaged = "OpenEXR: the file is damaged or not an OpenEXR picture.";
constexpr const char *kNoMemory = "OpenEXR: not enough memory to read the file.";
constexpr const char *kUnknownVersion =
    "OpenEXR: the file is of a version that the OpenEXR library does not know.";
constexpr const char *kDeep = "OpenEXR: the file holds deep data, which Tarnel does not show.";
constexpr const char *kUnknownCompression =
    "OpenEXR: the file is compressed in a way that the OpenEXR library does not know.";
constexpr const char *kNoPixels = "OpenEXR: the file's data window holds no pixels.";
constexpr const char *kTooLong = "OpenEXR: a side of the picture is too long for Tarnel to decode.";
constexpr const char *kTilesTooLarge = "OpenEXR: the picture's tiles are too large for Tarnel to decode.";

// The library decompresses a chunk of whole rows at a time, of up to 256 rows (DWAB's); a side of
// at most this many pixels keeps a chunk of the widest picture within the pixels the helper holds.
constexpr int kLargestChunkRows = 256;
constexpr int kMaxSide = static_cast<int>(decodeproto::kMaxHeldPixels / kLargestChunkRows);
// A tile is read whole, at 8 bytes a pixel, into a buffer of its own and the library's: real files
// use tiles of 32 to 512 pixels, and 4096 a side keeps each buffer within 128 MiB.
constexpr int kMaxTileSide = 4096;

// The 8-bit value of a sample of linear light: through sRGB's transfer function, clamped to
// 0..1 (NaN to 0), scaled to 0..255 and rounded to nearest, halves up.
unsigned char ShownByte(double linear)
{
    if (!(linear > 0))
        return 0;
    const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return encoded >= 1 ? 255 : static_cast<unsigned char>(std::floor(encoded * 255 + 0.5));
}

// ShownByte of every half, by its bits.
const std::array<unsigned char, 1 << 16> &ShownBytes()
{
    static const std::array<unsigned char, 1 << 16> table = [] {
        std::array<unsigned char, 1 << 16> bytes{};
        for (std::size_t bits = 0; bits < bytes.size(); ++bits)
        {
            half h;
            h.setBits(static_cast<unsigned short>(bits));
            bytes[bits] = ShownByte(static_cast<float>(h));
        }
        return bytes;
    }();
    return table;
}

void ShowPixels(const Imf::Rgba *pixels, std::size_t count, unsigned char *rgb)
{
    const std::array<unsigned char, 1 << 16> &shown = ShownBytes();
    for (std::size_t i = 0; i < count; ++i, rgb += 3)
    {
        rgb[0] = shown[pixels[i].r.bits()];
        rgb[1] = shown[pixels[i].g.bits()];
        rgb[2] = shown[pixels[i].b.bits()];
    }
}

// The file's bytes as the library reads a file, remembering whether it ever asked for more than
// there is.
class MemoryStream final : public Imf::IStream
{
public:
    MemoryStream(const unsigned char *data, std::size_t size) : Imf::IStream(""), m_data(data), m_size(size)
    {
    }

    bool read(char c[], int n) override
    {
        if (n < 0 || static_cast<std::size_t>(n) > m_size - m_at)
            PastEnd();
        std::memcpy(c, m_data + m_at, static_cast<std::size_t>(n));
        m_at += static_cast<std::size_t>(n);
        return m_at < m_size;
    }

    std::uint64_t tellg() override { return m_at; }

    void seekg(std::uint64_t pos) override
    {
        if (pos > m_size)
            PastEnd();
        m_at = static_cast<std::size_t>(pos);
    }

    bool WentPastEnd() const { return m_pastEnd; }

private:
    [[noreturn]] void PastEnd()
    {
        m_pastEnd = true;
        throw Iex::InputExc("The file is cut short.");
    }

    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_pastEnd = false;
};

// The types whose values the library reads at a size of their own, whatever size the file states.
struct FixedValue
{
    std::string_view type;
    std::size_t bytes;
};
constexpr FixedValue kFixedValues[] = {
    {"box2f", 16},
    {"box2i", 16},
    {"chromaticities", 32},
    {"compression", 1},
    {"deepImageState", 1},
    {"double", 8},
    {"envmap", 1},
    {"float", 4},
    {"int", 4},
    {"keycode", 28},
    {"lineOrder", 1},
    {"m33d", 72},
    {"m33f", 36},
    {"m44d", 128},
    {"m44f", 64},
    {"rational", 8},
    {"tiledesc", 9},
    {"timecode", 8},
    {"v2d", 16},
    {"v2f", 8},
    {"v2i", 8},
    {"v3d", 24},
    {"v3f", 12},
    {"v3i", 12},
};

// The file's headers walked as the library reads them, without it: the library makes room for an
// attribute's value by the size it claims before reading it, so an attribute claiming gigabytes
// of a file of kilobytes is damage, not a reason to take the gigabytes. The walk must step as the
// library steps: it reads a channel list to its empty name, a list of floats in whole floats and a
// value of a fixed size at that size, whatever size the file states for them. A preview's pixels
// and a list of strings it checks against their stated size itself.
class HeaderWalk
{
public:
    HeaderWalk(const unsigned char *data, std::size_t size) : m_data(data), m_size(size) {}

    // Whether every header lies within the file; a multi-part file's headers end with an empty one.
    bool WithinFile(bool multiPart)
    {
        for (bool first = true;; first = false)
        {
            if (m_at >= m_size)
                return false;
            if (m_data[m_at] == 0 && !first)
                return true;
            while (m_data[m_at] != 0)
            {
                std::string_view type;
                std::uint32_t stated = 0;
                if (!Text(nullptr) || !Text(&type) || !Int(stated) || static_cast<std::int32_t>(stated) < 0 ||
                    !Value(type, stated) || m_at >= m_size)
                    return false;
            }
            ++m_at;
            if (!multiPart)
                return true;
        }
    }

private:
    bool Value(std::string_view type, std::uint32_t stated)
    {
        for (const FixedValue &fixed : kFixedValues)
            if (type == fixed.type)
                return Skip(fixed.bytes);
        if (type == "chlist")
        {
            // A name, then its type, linearity, three reserved bytes and its two samplings.
            while (m_at < m_size && m_data[m_at] != 0)
                if (!Text(nullptr) || !Skip(16))
                    return false;
            return Skip(1);
        }
        if (type == "floatvector")
            return Skip(stated / 4 * 4);
        return Skip(stated);
    }

    // Steps past a text and its terminating zero, keeping it in text if asked.
    bool Text(std::string_view *text)
    {
        if (m_at >= m_size)
            return false;
        const auto *end = static_cast<const unsigned char *>(std::memchr(m_data + m_at, 0, m_size - m_at));
        if (end == nullptr)
            return false;
        const auto length = static_cast<std::size_t>(end - (m_data + m_at));
        if (text != nullptr)
            *text = std::string_view(reinterpret_cast<const char *>(m_data + m_at), length);
        m_at += length + 1;
        return true;
    }

    bool Int(std::uint32_t &value)
    {
        if (m_size - m_at < 4)
            return false;
        value = Le32(m_data + m_at);
        m_at += 4;
        return true;
    }

    bool Skip(std::uint64_t bytes)
    {
        if (bytes > m_size - m_at)
            return false;
        m_at += static_cast<std::size_t>(bytes);
        return true;
    }

    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_at = 8;
};

class ExrReader final : public PictureReader
{
public:
    ExrReader(const unsigned char *data, std::size_t size) : PictureReader(data, size), m_stream(data, size)
    {
    }

    // The first header alone, read without the chunk tables that the library reads with it.
    bool StatedSize(RegionInfo &info, std::string &error) override
    {
        return Guarded(error, [&] {
            if (m_size < 8)
                return Fail(error, kCutShort);
            const int version = static_cast<int>(Le32(m_data + 4));
            if (Imf::getVersion(version) != Imf::EXR_VERSION || !Imf::supportsFlags(Imf::getFlags(version)))
                return Fail(error, kUnknownVersion);
            if (!HeaderWalk(m_data, m_size).WithinFile(Imf::isMultiPart(version)))
                return Fail(error, kCutShort);
            m_stream.seekg(8);
            Imf::Header header;
            int headerVersion = version;
            header.readFrom(m_stream, headerVersion);
            // A multi-part file's parts each say what they are, and its version whether any part
            // is deep; a single part's kind is in its version.
            const bool multiPart = Imf::isMultiPart(version);
            if (multiPart ? header.hasType() && Imf::isDeepData(header.type()) : Imf::isNonImage(version))
                return Fail(error, kDeep);
            if (header.compression() >= Imf::NUM_COMPRESSION_METHODS)
                return Fail(error, kUnknownCompression);
            const Imath::Box2i &window = header.dataWindow();
            const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
            const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
            if (width <= 0 || height <= 0)
                return Fail(error, kNoPixels);
            m_tiled = multiPart ? header.hasType() && Imf::isTiled(header.type()) : Imf::isTiled(version);
            m_info = ClaimedInfo(width, height, false);
            info = m_info;
            return true;
        });
    }

    bool Decode(RegionInfo &info, std::string &error) override
    {
        if (m_info.width > kMaxSide || m_info.height > kMaxSide)
            return Fail(error, kTooLong);
        return Guarded(error, [&] {
            Imf::Header::setMaxImageSize(kMaxSide, kMaxSide);
            Imf::Header::setMaxTileSize(kMaxTileSide, kMaxTileSide);
            m_stream.seekg(0);
            // With no threads of its own the library decodes on the calling thread.
            Imath::Box2i window;
            if (m_tiled)
            {
                m_tiles = std::make_unique<Imf::TiledRgbaInputFile>(m_stream, 0);
                window = m_tiles->dataWindow();
                if (m_tiles->tileXSize() > kMaxTileSide || m_tiles->tileYSize() > kMaxTileSide)
                    return Fail(error, kTilesTooLarge);
            }
            else
            {
                m_lines = std::make_unique<Imf::RgbaInputFile>(m_stream, 0);
                window = m_lines->dataWindow();
            }
            // The library reads the first part's header again, now with its limits.
            if (std::int64_t{window.max.x} - window.min.x + 1 != m_info.width ||
                std::int64_t{window.max.y} - window.min.y + 1 != m_info.height)
                return Fail(error, kDamaged);
            m_origin = window.min;
            info = m_info;
            return true;
        });
    }

    int Orientation() override { return 1; }

    bool ReadRows(const PictureRegion &region, RegionRows &rows, std::vector<std::string> &,
                  std::string &error) override
    {
        if (!RegionInside(region, m_info.width, m_info.height))
            return Fail(error, "OpenEXR: the region asked for lies outside the picture.");
        return Guarded(error, [&] { return m_tiled ? ReadTiles(region, rows) : ReadLines(region, rows); });
    }

    // Told of a band of the library's rows, or a row of tiles, at a time, which is made a tile at a
    // time.
    std::int32_t RowsInFlight(const PictureRegion &region) const override
    {
        return m_tiled ? std::min(static_cast<std::int32_t>(m_tiles->tileYSize()), region.height)
                       : PictureReader::RowsInFlight(region);
    }

    std::string FormatName() const override { return "OpenEXR picture"; }

private:
    // The library places pixel (x, y) at base + x + y * width, so that the base of a buffer whose
    // first pixel is (x0, y0) lies before it, far outside it where the picture's data window lies
    // far from the origin: worked out as a number, as pointer arithmetic may not leave its buffer.
    static Imf::Rgba *FrameBase(Imf::Rgba *first, std::int64_t x0, std::int64_t y0, std::int64_t width)
    {
        const auto before = static_cast<std::uintptr_t>(x0 + y0 * width) * sizeof(Imf::Rgba);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address that the library only adds to
        return reinterpret_cast<Imf::Rgba *>(reinterpret_cast<std::uintptr_t>(first) - before);
    }

    // Bands of whole rows, since the library decodes a row whole, as few as the chunks allow.
    bool ReadLines(const PictureRegion &region, RegionRows &out)
    {
        const auto width = static_cast<std::size_t>(m_info.width);
        const std::int32_t bandRows = std::min(BandRows(static_cast<std::size_t>(region.width) * 3),
                                               BandRows(width * sizeof(Imf::Rgba)));
        std::vector<Imf::Rgba> band(width * static_cast<std::size_t>(bandRows));
        for (std::int32_t top = 0; top < region.height; top += bandRows)
        {
            const std::int32_t rows = std::min(bandRows, region.height - top);
            const int first = m_origin.y + region.y + top;
            m_lines->setFrameBuffer(FrameBase(band.data(), m_origin.x, first, m_info.width), 1, width);
            m_lines->readPixels(first, first + rows - 1);
            for (std::int32_t y = 0; y < rows; ++y)
                ShowPixels(band.data() + static_cast<std::size_t>(y) * width +
                               static_cast<std::size_t>(region.x),
                           static_cast<std::size_t>(region.width), out.Row(top + y));
            if (top + rows < region.height)
                out.Done(top + rows);
        }
        return true;
    }

    // A tile at a time, each into the same buffer, a row of tiles at a time.
    bool ReadTiles(const PictureRegion &region, RegionRows &out)
    {
        const auto tileWidth = static_cast<std::int32_t>(m_tiles->tileXSize());
        const auto tileHeight = static_cast<std::int32_t>(m_tiles->tileYSize());
        std::vector<Imf::Rgba> tile(static_cast<std::size_t>(tileWidth) *
                                    static_cast<std::size_t>(tileHeight));
        const std::int32_t right = region.x + region.width, bottom = region.y + region.height;
        for (std::int32_t dy = region.y / tileHeight; dy <= (bottom - 1) / tileHeight; ++dy)
        {
            const std::int32_t top = std::max(region.y, dy * tileHeight);
            const std::int32_t end = std::min(bottom, (dy + 1) * tileHeight);
            for (std::int32_t dx = region.x / tileWidth; dx <= (right - 1) / tileWidth; ++dx)
            {
                const std::int32_t left = dx * tileWidth;
                m_tiles->setFrameBuffer(FrameBase(tile.data(), std::int64_t{m_origin.x} + left,
                                                  std::int64_t{m_origin.y} + dy * tileHeight, tileWidth),
                                        1, static_cast<std::size_t>(tileWidth));
                m_tiles->readTile(dx, dy);
                const std::int32_t from = std::max(region.x, left);
                const std::int32_t to = std::min(right, left + tileWidth);
                for (std::int32_t y = top; y < end; ++y)
                    ShowPixels(tile.data() +
                                   static_cast<std::size_t>(y - dy * tileHeight) *
                                       static_cast<std::size_t>(tileWidth) +
                                   static_cast<std::size_t>(from - left),
                               static_cast<std::size_t>(to - from),
                               out.Row(y - region.y) + static_cast<std::size_t>(from - region.x) * 3);
            }
            if (end < bottom)
                out.Done(end - region.y);
        }
        return true;
    }

    static bool Fail(std::string &error, const char *why)
    {
        error = why;
        return false;
    }

    // The library reports every failure by throwing.
    template <class Step> bool Guarded(std::string &error, const Step &step)
    {
        try
        {
            return step();
        }
        catch (const std::bad_alloc &)
        {
            return Fail(error, kNoMemory);
        }
        catch (const std::exception &)
        {
            return Fail(error, m_stream.WentPastEnd() ? kCutShort : kDamaged);
        }
    }

    MemoryStream m_stream;
    RegionInfo m_info;
    bool m_tiled = false;
    Imath::V2i m_origin;
    std::unique_ptr<Imf::RgbaInputFile> m_lines;
    std::unique_ptr<Imf::TiledRgbaInputFile> m_tiles;
};
} // namespace

bool IsExr(const unsigned char *data, std::size_t size)
{
    return size >= 4 && Le32(data) == static_cast<std::uint32_t>(Imf::MAGIC);
}

std::unique_ptr<PictureReader> OpenExrReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<ExrReader>(data, size);
}
