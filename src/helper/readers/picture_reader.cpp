// picture_reader.cpp - the table that picks a picture's reader, and what the kinds of reader share.
#include "picture_reader.h"

#include "exr_reader.h"
#include "heif_reader.h"
#include "ilbm_reader.h"
#include "jp2_reader.h"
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
struct ReaderKind
{
    bool (*recognises)(const unsigned char *data, std::size_t size);
    std::unique_ptr<PictureReader> (*open)(const unsigned char *data, std::size_t size);
    // What the reader's library needs done before the sandbox is in place, if anything.
    void (*prepare)() = nullptr;
};

// The helper's own readers come first, for the formats that the toolkit reads wrong, whole or not
// at all; the toolkit's handlers take whatever is left.
constexpr ReaderKind kReaders[] = {
    {IsJpeg, OpenJpegReader}, // JPEG
    {IsPng, OpenPngReader},   // PNG
    {IsWebp, OpenWebpReader}, // WebP
    // Most camera RAW files are TIFF-structured: LibRaw takes those that hold a sensor's data first.
    {IsRaw, OpenRawReader, PrepareRaw},    // camera RAW
    {IsTiff, OpenTiffReader},              // TIFF
    {IsHeif, OpenHeifReader, PrepareHeif}, // HEIC, AVIF
    {IsJxl, OpenJxlReader},                // JPEG XL
    {IsExr, OpenExrReader},                // OpenEXR
    {IsJp2, OpenJp2Reader, PrepareJp2},    // JPEG 2000
    {IsPnm, OpenPnmReader},                // the Netpbm formats
    // Deep ILBM, which the toolkit's IFF handler cannot read; the palette kinds are left to it.
    {IsDeepIlbm, OpenIlbmReader},
    // GIF, BMP, PCX, TGA, XPM, IFF, ICO, CUR, ANI
    {ToolkitReads, OpenToolkitReader},
};
} // namespace

void PrepareReaders()
{
    for (const ReaderKind &kind : kReaders)
        if (kind.prepare != nullptr)
            kind.prepare();
}

std::unique_ptr<PictureReader> OpenReader(const unsigned char *data, std::size_t size)
{
    for (const ReaderKind &kind : kReaders)
        if (kind.recognises(data, size))
            return kind.open(data, size);
    return nullptr;
}

// The region's rows are told of band by band as they are copied, so that the viewer takes a
// picture decoded whole as it takes one decoded row by row, rather than all at once at the end.
bool WholePictureReader::ReadRows(const PictureRegion &region, RegionRows &out, std::vector<std::string> &,
                                  std::string &error)
{
    if (m_rows == nullptr || !RegionInside(region, m_width, m_height))
    {
        error = "The region asked for lies outside the picture.";
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(region.width) * 3;
    BandTeller teller(region, out);
    for (std::int32_t y = 0; y < region.height; ++y)
    {
        std::memcpy(out.Row(y),
                    m_rows + static_cast<std::size_t>(region.y + y) * m_stride +
                        static_cast<std::size_t>(region.x) * 3,
                    rowBytes);
        teller.Done(y + 1);
    }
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
