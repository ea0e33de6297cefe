// tiff_reader.cpp - see tiff_reader.h.
#include "tiff_reader.h"

#include "exif_orientation.h"
#include "tiff_directory.h"
#include "tiff_float.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace
{
constexpr const char *kCannotOpen = "TIFF: Error loading image.";
constexpr const char *kCannotRead = "TIFF: Error reading image.";
constexpr const char *kNoMemory = "TIFF: Couldn't allocate memory.";

// The file's bytes as libtiff reads them, through the procedures of TIFFClientOpen.
struct MemoryFile
{
    const unsigned char *data;
    toff_t size;
    toff_t at;
};

extern "C" tmsize_t TiffReadBytes(thandle_t handle, void *out, tmsize_t wanted)
{
    auto *file = static_cast<MemoryFile *>(handle);
    const toff_t left = file->at < file->size ? file->size - file->at : 0;
    const auto n =
        static_cast<toff_t>(std::max<tmsize_t>(wanted, 0)) < left ? static_cast<toff_t>(wanted) : left;
    std::memcpy(out, file->data + file->at, n);
    file->at += n;
    return static_cast<tmsize_t>(n);
}

extern "C" tmsize_t TiffWriteNothing(thandle_t, void *, tmsize_t)
{
    return -1;
}

extern "C" toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto *file = static_cast<MemoryFile *>(handle);
    const toff_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->size : 0;
    if (offset > std::numeric_limits<toff_t>::max() - base)
        return static_cast<toff_t>(-1);
    file->at = base + offset;
    return file->at;
}

extern "C" int TiffCloseNothing(thandle_t)
{
    return 0;
}

extern "C" toff_t TiffSize(thandle_t handle)
{
    return static_cast<MemoryFile *>(handle)->size;
}

// The bytes are in memory already: libtiff reads them in place, as it reads a file that it maps.
extern "C" int TiffMapBytes(thandle_t handle, void **base, toff_t *size)
{
    auto *file = static_cast<MemoryFile *>(handle);
    // Never written through: libtiff writes only to files opened for writing.
    *base = const_cast<unsigned char *>(file->data);
    *size = file->size;
    return 1;
}

extern "C" void TiffUnmapNothing(thandle_t, void *, toff_t) {}

struct TiffClose
{
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffClose>;

// The file's first directory; none, with error set, when libtiff cannot read it.
TiffFile Open(MemoryFile &file, std::string &error)
{
    // Read in place (TiffMapBytes): read through TiffReadBytes, as the toolkit's handler reads its
    // stream, libtiff 4.5 refuses an uncompressed tile that is not a whole number of kilobytes.
    TiffFile tif(TIFFClientOpen("image", "r", &file, TiffReadBytes, TiffWriteNothing, TiffSeek,
                                TiffCloseNothing, TiffSize, TiffMapBytes, TiffUnmapNothing));
    if (!tif)
        error = kCannotOpen;
    return tif;
}

struct Layout
{
    std::uint32_t width = 0, height = 0;
    std::uint32_t rowsHeld = 0; // by one strip or tile
    bool floating = false;      // floating-point samples, read as tiff_float.h says
    bool banded = false;        // read in bands of rows, see the header
    std::string refusal;        // why libtiff's RGBA reader cannot read the integer samples, if it cannot
};

// What the RGBA reader's refusal means to the user: libtiff explains it in the names of tags and
// their numbers, which are told here in words from the directory's fields.
std::string RgbaRefusal(TIFF *tif, const std::string &message)
{
    std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT, perPixel = 1, photometric = 0,
                  compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &perPixel);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const auto says = [&message](const char *start) { return message.rfind(start, 0) == 0; };
    if (says("Sorry, requested compression method is not configured"))
        return "The TIFF file is compressed by a method (number " + std::to_string(compression) +
               ") that the reader does not know.";
    if (says("Sorry, can not handle images with"))
        return "The TIFF file holds " + std::to_string(bits) + "-bit " +
               (format == SAMPLEFORMAT_INT ? "signed integer" : "integer") +
               " samples, which Tarnel cannot show.";
    if (says("Missing needed"))
        return "The TIFF file does not say how its samples make up colours.";
    if (says("Sorry, can not handle contiguous data") || says("Sorry, can not handle RGB image") ||
        says("Sorry, can not handle separated image with Samples/pixel"))
        return "The TIFF file's pixels hold " + std::to_string(perPixel) + " samples of " +
               std::to_string(bits) + " bits, which Tarnel cannot show as colours.";
    if (says("Sorry, can not handle image with PhotometricInterpretation"))
        return "The TIFF file's colours are of a kind (photometric interpretation " +
               std::to_string(photometric) + ") that Tarnel cannot show.";
    return "The TIFF file's picture is of a kind that Tarnel cannot show.";
}

Layout LayoutOf(TIFF *tif)
{
    Layout layout;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
    std::uint16_t orientation = ORIENTATION_TOPLEFT, photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &layout.rowsHeld);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &layout.rowsHeld);
    layout.rowsHeld =
        std::clamp<std::uint32_t>(layout.rowsHeld, 1, std::max<std::uint32_t>(layout.height, 1));
    layout.floating = HasFloatSamples(tif);
    char message[1024];
    const bool rgbaReadable = layout.floating || TIFFRGBAImageOK(tif, message) != 0;
    if (!rgbaReadable)
        layout.refusal = RgbaRefusal(tif, message);
    layout.banded = layout.floating ||
                    (orientation == ORIENTATION_TOPLEFT && compression != COMPRESSION_OJPEG &&
                     (photometric != PHOTOMETRIC_YCBCR || compression == COMPRESSION_JPEG) && rgbaReadable);
    return layout;
}

inline void PutRgb(unsigned char *out, std::uint32_t abgr)
{
    out[0] = static_cast<unsigned char>(TIFFGetR(abgr));
    out[1] = static_cast<unsigned char>(TIFFGetG(abgr));
    out[2] = static_cast<unsigned char>(TIFFGetB(abgr));
}

// The rows of a band: about kBandBytes of the region's output, in whole strips or tiles.
std::uint32_t BandRowsOf(const Layout &layout, const PictureRegion &region)
{
    const std::uint32_t wanted =
        static_cast<std::uint32_t>(BandRows(static_cast<std::size_t>(region.width) * 3));
    return (wanted + layout.rowsHeld - 1) / layout.rowsHeld * layout.rowsHeld;
}

// Bands of whole rows down to the region's last, each ending on a strip or tile boundary so that
// no strip is decoded twice; readBand(top, end) decodes the picture's rows top to end into the
// region's rows from top - region.y, which are done once it returns.
template <class BandReader>
bool ReadInBands(const Layout &layout, const PictureRegion &region, RegionRows &out, BandReader readBand)
{
    const std::uint32_t bandRows = BandRowsOf(layout, region);
    const auto top = static_cast<std::uint32_t>(region.y),
               bottom = top + static_cast<std::uint32_t>(region.height);
    for (std::uint32_t y = top; y < bottom;)
    {
        const std::uint32_t end = std::min(bottom, (y / layout.rowsHeld * layout.rowsHeld) + bandRows);
        if (!readBand(y, end))
            return false;
        y = end;
        if (y < bottom)
            out.Done(static_cast<std::int32_t>(y - top));
    }
    return true;
}

// Through libtiff's RGBA interface, a band of the picture's width held.
bool ReadBands(TIFF *tif, const Layout &layout, const PictureRegion &region, RegionRows &rows,
               std::string &error)
{
    std::vector<std::uint32_t> raster;
    try
    {
        raster.resize(static_cast<std::size_t>(layout.width) *
                      std::min(BandRowsOf(layout, region), layout.height));
    }
    catch (const std::bad_alloc &)
    {
        error = kNoMemory;
        return false;
    }
    TIFFRGBAImage image;
    char message[1024];
    if (TIFFRGBAImageBegin(&image, tif, 0, message) == 0)
    {
        TIFFErrorExtR(tif, TIFFFileName(tif), "%s", message);
        error = kCannotRead;
        return false;
    }
    image.req_orientation = ORIENTATION_TOPLEFT;
    const auto top = static_cast<std::uint32_t>(region.y);
    const bool read = ReadInBands(layout, region, rows, [&](std::uint32_t y, std::uint32_t end) {
        image.row_offset = static_cast<int>(y);
        image.col_offset = 0;
        if (TIFFRGBAImageGet(&image, raster.data(), layout.width, end - y) == 0)
            return false;
        for (std::uint32_t row = y; row < end; ++row)
        {
            const std::uint32_t *in =
                raster.data() + static_cast<std::size_t>(row - y) * layout.width + region.x;
            const auto shown = static_cast<std::int32_t>(row - top);
            unsigned char *out = rows.Row(shown);
            for (std::int32_t x = 0; x < region.width; ++x, out += 3)
                PutRgb(out, in[x]);
        }
        return true;
    });
    TIFFRGBAImageEnd(&image);
    if (!read)
        error = kCannotRead;
    return read;
}

// The whole picture, as the toolkit's handler reads it: libtiff's raster from the bottom row up.
bool ReadWhole(TIFF *tif, const Layout &layout, const PictureRegion &region, RegionRows &rows,
               std::string &error)
{
    std::vector<std::uint32_t> raster;
    try
    {
        raster.resize(static_cast<std::size_t>(layout.width) * layout.height);
    }
    catch (const std::bad_alloc &)
    {
        error = kNoMemory;
        return false;
    }
    if (TIFFReadRGBAImage(tif, layout.width, layout.height, raster.data(), 0) == 0)
    {
        error = kCannotRead;
        return false;
    }
    BandTeller teller(region, rows);
    for (std::int32_t y = 0; y < region.height; ++y)
    {
        const std::uint32_t *in =
            raster.data() +
            static_cast<std::size_t>(layout.height - 1 - static_cast<std::uint32_t>(region.y + y)) *
                layout.width +
            region.x;
        unsigned char *out = rows.Row(y);
        for (std::int32_t x = 0; x < region.width; ++x, out += 3)
            PutRgb(out, in[x]);
        teller.Done(y + 1);
    }
    return true;
}

// The first directory's ImageWidth and ImageLength, read without libtiff, so that a file claiming
// a huge picture is refused before libtiff reads its directory. False when either is missing.
bool PeekTiffSize(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h)
{
    TiffDirectory dir;
    if (!FindFirstTiffDirectory(data, size, dir))
        return false;
    w = h = -1;
    // As libtiff reads them: the first of entries of the same tag, holding a single value.
    bool seenW = false, seenH = false;
    for (std::size_t i = 0; i < dir.count && !(seenW && seenH); ++i)
    {
        const unsigned char *entry = dir.Entry(i);
        const std::uint32_t tag = dir.Tag(entry);
        if ((tag != 256 || seenW) && (tag != 257 || seenH))
            continue;
        const unsigned char *value = dir.Value(entry);
        const std::uint32_t type = dir.Type(entry);
        const std::uint64_t count = dir.big ? dir.U64(dir.Count(entry)) : dir.U32(dir.Count(entry));
        const std::int64_t v =
            count != 1  ? -1
            : type == 3 ? dir.U16(value)
            : type == 4 ? dir.U32(value)
            // LONG8, which only big TIFF's wider entries hold
            : type == 16 && dir.big
                ? static_cast<std::int64_t>(std::min<std::uint64_t>(dir.U64(value), INT64_MAX))
                : -1;
        (tag == 256 ? w : h) = v;
        (tag == 256 ? seenW : seenH) = true;
    }
    return w >= 0 && h >= 0;
}

// Damaged strips are read through, as the handler reads them, with libtiff's complaints in its
// handlers.
bool ReadLaidOutRegion(TIFF *tif, const Layout &layout, const PictureRegion &region, RegionRows &rows,
                       std::string &error)
{
    if (!RegionInside(region, layout.width, layout.height))
    {
        error = "TIFF: the region lies outside the picture.";
        return false;
    }
    if (layout.floating)
    {
        FloatTiffBands bands;
        return bands.Begin(tif, layout.rowsHeld, static_cast<std::uint32_t>(region.y + region.height),
                           error) &&
               ReadInBands(layout, region, rows, [&](std::uint32_t y, std::uint32_t end) {
                   return bands.Read(region, y, end, rows, error);
               });
    }
    return layout.banded ? ReadBands(tif, layout, region, rows, error)
                         : ReadWhole(tif, layout, region, rows, error);
}

// A TIFF file's first directory may lie anywhere in it, often behind the pixels, and may be of big
// TIFF's wider form, which libexif does not read: its entries are copied into a small classic
// block of their own, its header and then the directory. Values too large for an entry keep their
// offsets, which point nowhere useful, but the Orientation is a single short held in its entry.
int DirectoryOrientation(const unsigned char *data, std::size_t size)
{
    TiffDirectory dir;
    if (!FindFirstTiffDirectory(data, size, dir))
        return 1;
    const bool little = dir.little;
    std::vector<unsigned char> block(data, data + 8);
    block[2] = little ? 42 : 0;
    block[3] = little ? 0 : 42;
    const unsigned char at8[4] = {static_cast<unsigned char>(little ? 8 : 0), 0, 0,
                                  static_cast<unsigned char>(little ? 0 : 8)};
    std::copy(at8, at8 + 4, block.begin() + 4);
    block.push_back(static_cast<unsigned char>(little ? dir.count : dir.count >> 8));
    block.push_back(static_cast<unsigned char>(little ? dir.count >> 8 : dir.count));
    for (std::size_t i = 0; i < dir.count; ++i)
    {
        const unsigned char *e = dir.Entry(i);
        // Tag and type, then the count and the value or offset, each cut to 32 bits.
        block.insert(block.end(), e, e + 4);
        const unsigned char *count = dir.big && !little ? dir.Count(e) + 4 : dir.Count(e);
        block.insert(block.end(), count, count + 4);
        block.insert(block.end(), dir.Value(e), dir.Value(e) + 4);
    }
    block.insert(block.end(), 4, 0); // no next directory
    return ExifOrientation(block.data(), block.size());
}

class TiffReader final : public PictureReader
{
public:
    using PictureReader::PictureReader;

    bool StatedSize(RegionInfo &info, std::string &) override
    {
        std::int64_t w = 0, h = 0;
        info = PeekTiffSize(m_data, m_size, w, h) ? ClaimedInfo(w, h, false) : RegionInfo();
        return true;
    }

    // The first directory, read once by libtiff, which keeps it open for the region; held whole
    // when it is read whole, or when one strip or tile holds more than a quarter of its rows.
    bool Decode(RegionInfo &info, std::string &error) override
    {
        m_tif = Open(m_file, error);
        if (!m_tif)
            return false;
        m_layout = LayoutOf(m_tif.get());
        if (m_layout.width == 0 || m_layout.height == 0 || m_layout.width > INT32_MAX ||
            m_layout.height > INT32_MAX)
        {
            error = kCannotRead;
            return false;
        }
        // Refused before libtiff's RGBA reader logs its own words for it.
        if (!m_layout.refusal.empty())
        {
            error = m_layout.refusal;
            return false;
        }
        info.width = static_cast<std::int32_t>(m_layout.width);
        info.height = static_cast<std::int32_t>(m_layout.height);
        info.heldWhole = !m_layout.banded || std::uint64_t{m_layout.rowsHeld} * 4 > m_layout.height;
        return !m_layout.floating || FloatSamplesReadable(m_tif.get(), error);
    }

    // libtiff's RGBA reader, which the toolkit's handler uses, mirrors the picture as orientations
    // 2 to 4 say, and takes 5 to 8 for 1 to 4: it mirrors those but does not transpose them. What
    // is left of 6 and 8 is then a transverse, of 5 and 7 a transpose. Floating-point samples
    // are read as stored, past the RGBA reader, and are turned here whole.
    int Orientation() override
    {
        static const int kLeftByLibtiff[9] = {1, 1, 1, 1, 1, 5, 7, 5, 7};
        const int orientation = DirectoryOrientation(m_data, m_size);
        return m_layout.floating ? orientation : kLeftByLibtiff[orientation];
    }

    bool ReadRows(const PictureRegion &region, RegionRows &rows, std::vector<std::string> &,
                  std::string &error) override
    {
        return ReadLaidOutRegion(m_tif.get(), m_layout, region, rows, error);
    }

    // Told of in bands of whole strips or tiles.
    std::int32_t RowsInFlight(const PictureRegion &region) const override
    {
        return m_layout.banded ? static_cast<std::int32_t>(std::min<std::uint32_t>(
                                     BandRowsOf(m_layout, region), static_cast<std::uint32_t>(region.height)))
                               : PictureReader::RowsInFlight(region);
    }

    std::string FormatName() const override { return "TIFF"; }

private:
    MemoryFile m_file{m_data, m_size, 0};
    TiffFile m_tif;
    Layout m_layout;
};
} // namespace

bool IsTiff(const unsigned char *data, std::size_t size)
{
    return size >= 4 &&
           ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
            (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43)));
}

std::unique_ptr<PictureReader> OpenTiffReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<TiffReader>(data, size);
}
