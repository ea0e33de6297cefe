// picture_reader.cpp - the table that picks a picture's reader, and what the kinds of reader share.
#include "picture_reader.h"

#include "exif_orientation.h"
#include "heif_reader.h"
#include "jpeg_reader.h"
#include "jxl_reader.h"
#include "png_reader.h"
#include "pnm.h"
#include "raw_reader.h"
#include "tiff_reader.h"
#include "toolkit_reader.h"
#include "webp_reader.h"

#include <cstring>

namespace
{
using PeekFunction = bool (*)(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h);
using InfoFunction = bool (*)(const unsigned char *data, std::size_t size, RegionInfo &info,
                              std::string &error);
using RegionFunction = bool (*)(const unsigned char *data, std::size_t size, const PictureRegion &region,
                                unsigned char *rgb, std::vector<std::string> &warnings, std::string &error,
                                const RegionRowsHook &onRows);

// A format whose reader decodes a region alone (see region_reader.h). The size its header claims is
// read first, without the format's library, which may refuse a damaged file before it says how
// large it claims to be; the library's own reading of the header then gives the size decoded.
template <PeekFunction peek, InfoFunction info, RegionFunction region>
class RegionFormatReader final : public PictureReader
{
public:
    RegionFormatReader(const unsigned char *data, std::size_t size, const char *name)
        : PictureReader(data, size), m_name(name)
    {
    }

    bool StatedSize(RegionInfo &stated, std::string &) override
    {
        std::int64_t w = 0, h = 0;
        stated = peek(m_data, m_size, w, h) ? ClaimedInfo(w, h, false) : RegionInfo();
        return true;
    }

    bool Decode(RegionInfo &decoded, std::string &error) override
    {
        return info(m_data, m_size, decoded, error);
    }

    int Orientation() override { return PendingOrientation(m_data, m_size); }

    bool ReadRegion(const PictureRegion &wanted, unsigned char *rgb, std::vector<std::string> &warnings,
                    std::string &error, const RegionRowsHook &onRows) override
    {
        return region(m_data, m_size, wanted, rgb, warnings, error, onRows);
    }

    std::string FormatName() const override { return m_name; }

private:
    const char *m_name;
};

template <PeekFunction peek, InfoFunction info, RegionFunction region, const char *name>
std::unique_ptr<PictureReader> OpenRegionFormat(const unsigned char *data, std::size_t size)
{
    return std::make_unique<RegionFormatReader<peek, info, region>>(data, size, name);
}

constexpr char kJpegName[] = "JPEG", kPngName[] = "PNG", kWebpName[] = "WebP", kTiffName[] = "TIFF";

struct ReaderKind
{
    bool (*recognises)(const unsigned char *data, std::size_t size);
    std::unique_ptr<PictureReader> (*open)(const unsigned char *data, std::size_t size);
};

// The helper's own readers come first, for the formats that the toolkit reads wrong, whole or not
// at all; the toolkit's handlers take whatever is left.
constexpr ReaderKind kReaders[] = {
    {IsJpeg, OpenRegionFormat<PeekJpegSize, ReadJpegInfo, ReadJpegRegion, kJpegName>},
    {IsPng, OpenRegionFormat<PeekPngSize, ReadPngInfo, ReadPngRegion, kPngName>},
    {IsWebp, OpenRegionFormat<PeekWebpSize, ReadWebpInfo, ReadWebpRegion, kWebpName>},
    // Most camera RAW files are TIFF-structured: LibRaw takes those that hold a sensor's data first.
    {IsRaw, OpenRawReader},
    {IsTiff, OpenRegionFormat<PeekTiffSize, ReadTiffInfo, ReadTiffRegion, kTiffName>},
    {IsHeif, OpenHeifReader},
    {IsJxl, OpenJxlReader},
    {IsPnm, OpenPnmReader},
    {ToolkitReads, OpenToolkitReader},
};
} // namespace

std::unique_ptr<PictureReader> OpenReader(const unsigned char *data, std::size_t size)
{
    for (const ReaderKind &kind : kReaders)
        if (kind.recognises(data, size))
            return kind.open(data, size);
    return nullptr;
}

bool WholePictureReader::ReadRegion(const PictureRegion &region, unsigned char *rgb,
                                    std::vector<std::string> &, std::string &error, const RegionRowsHook &)
{
    if (m_rows == nullptr || !RegionInside(region, m_width, m_height))
    {
        error = "The region asked for lies outside the picture.";
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(region.width) * 3;
    for (std::int32_t y = 0; y < region.height; ++y)
        std::memcpy(rgb + static_cast<std::size_t>(y) * rowBytes,
                    m_rows + static_cast<std::size_t>(region.y + y) * m_stride +
                        static_cast<std::size_t>(region.x) * 3,
                    rowBytes);
    return true;
}

void WholePictureReader::KeepRows(const unsigned char *rows, std::size_t stride, std::int32_t width,
                                  std::int32_t height)
{
    m_rows = rows;
    m_stride = stride;
    m_width = width;
    m_height = height;
}
