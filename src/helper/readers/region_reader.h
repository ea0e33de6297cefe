// region_reader.h - what tarnel-decode's readers that decode only a part of a picture share: the
// rectangle asked for, the size a file states, and the report of the rows done so far.
//
// The viewer shows only the centred square, so a 24-megapixel photo needs 16 of its megapixels and
// a panorama a small part of its width. A region reader decodes a rectangle straight into the
// caller's rows (RegionRows), RGB, top to bottom, and its pixels are byte for byte those
// that a whole decode of the picture gives at the same places: where a format's filters reach past
// the rectangle (chroma upsampling), the reader decodes a margin around it and drops it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

struct PictureRegion
{
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct RegionInfo
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Some kinds of file (a progressive JPEG, an interlaced PNG, a WebP with transparency) make the
    // decoder keep the whole picture's data, about as much memory as its RGB pixels, however
    // little of it is asked for.
    bool heldWhole = false;
};

// Called during a region's decode after each band of about kBandBytes of output with the number
// of the region's rows, from the top, that are in the buffer so far. Not called for the last band:
// the decode's end says that the rest is in.
using RegionRowsHook = std::function<void(std::int32_t rows)>;
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// Where a reader puts a region's rows: it asks for each row before it writes it (Row) and tells of
// how many of the region's rows, from the top, are final (Done) as it goes, about a band at a time
// (BandTeller), short of the last. It writes no row more than its RowsInFlight below the last that
// it told of, so that the rows may pass through a ring of no more rows than that (the helper's
// PixelRing) rather than a buffer of the whole region.
class RegionRows
{
public:
    RegionRows() = default;
    RegionRows(const RegionRows &) = delete;
    RegionRows &operator=(const RegionRows &) = delete;
    virtual ~RegionRows() = default;
    // Row y of the region, width * 3 bytes.
    virtual unsigned char *Row(std::int32_t y) = 0;
    virtual void Done(std::int32_t rows) = 0;
};
// The size that a file claims, which may be beyond what any picture here can be, held as a
// RegionInfo: a side beyond INT32_MAX stays beyond every budget at INT32_MAX.
inline RegionInfo ClaimedInfo(std::int64_t width, std::int64_t height, bool heldWhole)
{
    RegionInfo info;
    info.width = static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 0, INT32_MAX));
    info.height = static_cast<std::int32_t>(std::clamp<std::int64_t>(height, 0, INT32_MAX));
    info.heldWhole = heldWhole;
    return info;
}

// Whether region is a non-empty rectangle inside a width x height picture.
inline bool RegionInside(const PictureRegion &region, std::int64_t width, std::int64_t height)
{
    return region.x >= 0 && region.y >= 0 && region.width >= 1 && region.height >= 1 &&
           std::int64_t{region.x} + region.width <= width && std::int64_t{region.y} + region.height <= height;
}

// Rows of rowBytes bytes in a band of about kBandBytes; at least one.
inline std::int32_t BandRows(std::size_t rowBytes)
{
    return static_cast<std::int32_t>(rowBytes >= kBandBytes ? 1 : kBandBytes / rowBytes);
}

// Tells out of a region's rows as they are done, once a band more of them is, short of the last.
class BandTeller
{
public:
    BandTeller(const PictureRegion &region, RegionRows &out)
        : m_rows(region.height), m_band(BandRows(static_cast<std::size_t>(region.width) * 3)), m_out(out)
    {
    }

    // The region's first rows are done.
    void Done(std::int32_t rows)
    {
        if (rows < m_rows && rows - m_told >= m_band)
        {
            m_told = rows;
            m_out.Done(rows);
        }
    }

private:
    std::int32_t m_rows;
    std::int32_t m_band;
    RegionRows &m_out;
    std::int32_t m_told = 0;
};

// A region's rows back to back in one buffer, told of to onRows where given.
class RegionBuffer final : public RegionRows
{
public:
    RegionBuffer(unsigned char *rgb, const PictureRegion &region, const RegionRowsHook &onRows)
        : m_rgb(rgb), m_rowBytes(static_cast<std::size_t>(region.width) * 3), m_onRows(onRows)
    {
    }

    unsigned char *Row(std::int32_t y) override { return m_rgb + static_cast<std::size_t>(y) * m_rowBytes; }
    void Done(std::int32_t rows) override
    {
        if (m_onRows)
            m_onRows(rows);
    }

private:
    unsigned char *m_rgb;
    std::size_t m_rowBytes;
    const RegionRowsHook &m_onRows;
};
