// png_reader.cpp - a PNG's rows down to its centred square's last, through libpng with the
// toolkit handler's settings, keeping the square's columns.
#include "png_reader.h"

#include "byte_order.h"
#include "exif_orientation.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
constexpr const char *kDamaged = "PNG: the picture's data is damaged or cut short.";
constexpr const char *kNoMemory = "PNG: not enough memory to read the picture.";

// libpng's messages name chunks, checksums and zlib's states; what they mean to the user, by the
// start of the message, after any chunk's name. Every other tells of damaged data.
std::string PlainPngError(const std::string &message)
{
    struct Plain
    {
        const char *libpng;
        const char *user;
    };
    static const Plain kPlain[] = {
        {"Out of memory", kNoMemory},
        {"Insufficient memory", kNoMemory},
        {"PNG file corrupted by ASCII conversion",
         "PNG: the file was damaged by being copied as text, which changed its line ends."},
        {"Invalid IHDR data", "PNG: the file's header, which tells the picture's size and kind, is damaged."},
    };
    const std::size_t colon = message.find(": ");
    const std::string said = colon == std::string::npos ? message : message.substr(colon + 2);
    for (const Plain &p : kPlain)
        if (said.rfind(p.libpng, 0) == 0)
            return p.user;
    return kDamaged;
}

// The file's bytes as libpng reads them, and what it says meanwhile. libpng reports an error by
// calling PngOnError, which must not return: it jumps back to the reader's setjmp with the message
// kept.
struct PngSource
{
    const unsigned char *data;
    std::size_t size;
    std::size_t at;
    std::vector<std::string> *warnings;
    char message[256];
};

extern "C" void PngReadBytes(png_structp png, png_bytep out, std::size_t length)
{
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    if (length > source->size - source->at)
        png_error(png, "the file ends before its data does");
    std::memcpy(out, source->data + source->at, length);
    source->at += length;
}

extern "C" void PngOnError(png_structp png, png_const_charp message)
{
    auto *source = static_cast<PngSource *>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", message);
    png_longjmp(png, 1);
}

extern "C" void PngOnWarning(png_structp png, png_const_charp message)
{
    auto *source = static_cast<PngSource *>(png_get_error_ptr(png));
    if (source->warnings != nullptr)
        source->warnings->push_back(message);
}

// Runs work(png, info) on a reader of data, with libpng's errors caught: false, with error set,
// when libpng gave up; else what work returned. Nothing between the setjmp and the end of work
// owns anything that the jump out of libpng would have to destroy.
template <typename Work>
bool WithReader(const unsigned char *data, std::size_t size, std::vector<std::string> *warnings,
                std::string &error, Work work)
{
    PngSource source{data, size, 0, warnings, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngOnError, PngOnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = kNoMemory;
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        error = PlainPngError(source.message);
        return false;
    }
    png_set_read_fn(png, &source, PngReadBytes);
    // libpng allocates a known ancillary chunk's whole stated length before reading it, 1.6 GB for
    // a text chunk claiming so in a file of 172 bytes. None of them changes the pixels that the
    // reader asks for, so all are skipped unread but for the transparency that expansion reads;
    // the orientation's eXIf chunk is searched for without libpng.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    const bool done = work(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    return done;
}

// The toolkit's handler's transformations: every kind of PNG comes out as 8-bit RGB, or RGBA
// where the file has transparency.
void ExpandToRgb(png_structp png)
{
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_strip_16(png);
    png_set_packing(png);
}

// Copies the region's columns of one decoded row, dropping the alpha of RGBA.
void CopyColumns(const unsigned char *row, std::size_t channels, const PictureRegion &region,
                 unsigned char *out)
{
    const unsigned char *in = row + static_cast<std::size_t>(region.x) * channels;
    if (channels == 3)
    {
        std::memcpy(out, in, static_cast<std::size_t>(region.width) * 3);
        return;
    }
    for (std::int32_t x = 0; x < region.width; ++x, in += channels, out += 3)
        std::memcpy(out, in, 3);
}

// A picture stored row after row, from the top to the region's last row, each through the scratch
// row, telling of the region's rows as each band is done.
void ReadRowByRow(png_structp png, std::size_t channels, const PictureRegion &region, unsigned char *scratch,
                  RegionRows &out)
{
    const auto top = static_cast<png_uint_32>(region.y);
    const auto bottom = static_cast<png_uint_32>(region.y + region.height);
    BandTeller teller(region, out);
    for (png_uint_32 y = 0; y < bottom; ++y)
    {
        png_read_row(png, scratch, nullptr);
        if (y < top)
            continue;
        const auto row = static_cast<std::int32_t>(y - top);
        CopyColumns(scratch, channels, region, out.Row(row));
        teller.Done(row + 1);
    }
}

// An interlaced picture: each pass visits every row, and those outside the region go to the
// scratch row, those inside it to the region's rows kept, rowBytes apart. The last pass completes
// each row in turn, so each is final as it leaves it, told of band by band, and it stops after the
// region's last.
void ReadInterlaced(png_structp png, int passes, std::size_t channels, const PictureRegion &region,
                    png_uint_32 pictureHeight, std::size_t rowBytes, unsigned char *scratch,
                    unsigned char *kept, RegionRows &out)
{
    const auto top = static_cast<png_uint_32>(region.y);
    const auto bottom = static_cast<png_uint_32>(region.y + region.height);
    for (int pass = 0; pass + 1 < passes; ++pass)
        for (png_uint_32 y = 0; y < pictureHeight; ++y)
            png_read_row(png, y >= top && y < bottom ? kept + (y - top) * rowBytes : scratch, nullptr);
    BandTeller teller(region, out);
    for (png_uint_32 y = 0; y < bottom; ++y)
    {
        if (y < top)
        {
            png_read_row(png, scratch, nullptr);
            continue;
        }
        unsigned char *row = kept + (y - top) * rowBytes;
        png_read_row(png, row, nullptr);
        const auto shown = static_cast<std::int32_t>(y - top);
        CopyColumns(row, channels, region, out.Row(shown));
        teller.Done(shown + 1);
    }
}

// The EXIF block of the eXIf chunk, searched for up to the image's end.
int ExifChunkOrientation(const unsigned char *data, std::size_t size)
{
    std::size_t pos = 8;
    while (pos + 12 <= size)
    {
        const std::size_t length = Be32(data + pos);
        if (length > size - pos - 12 || std::memcmp(data + pos + 4, "IEND", 4) == 0)
            break;
        if (std::memcmp(data + pos + 4, "eXIf", 4) == 0)
            return ExifBlockOrientation(data + pos + 8, length);
        pos += 12 + length;
    }
    return 1;
}

class PngReader final : public PictureReader
{
public:
    using PictureReader::PictureReader;

    // The size that the header chunk claims, read without libpng, so that a file claiming a huge
    // picture is refused even where libpng would refuse the chunk.
    bool StatedSize(RegionInfo &info, std::string &) override
    {
        info = m_size >= 24 && std::memcmp(m_data + 12, "IHDR", 4) == 0
                   ? ClaimedInfo(Be32(m_data + 16), Be32(m_data + 20), false)
                   : RegionInfo();
        return true;
    }

    // An interlaced picture is held whole.
    bool Decode(RegionInfo &info, std::string &error) override
    {
        const bool read =
            WithReader(m_data, m_size, nullptr, error, [&info](png_structp png, png_infop header) {
                png_read_info(png, header);
                info.width = static_cast<std::int32_t>(png_get_image_width(png, header));
                info.height = static_cast<std::int32_t>(png_get_image_height(png, header));
                info.heldWhole = png_get_interlace_type(png, header) != PNG_INTERLACE_NONE;
                return info.width > 0 && info.height > 0;
            });
        m_picture = info;
        return read;
    }

    int Orientation() override { return ExifChunkOrientation(m_data, m_size); }

    // A PNG damaged in the rows shown is refused, not filled in; libpng's warnings are kept as
    // the toolkit's handler logs them.
    bool ReadRows(const PictureRegion &region, RegionRows &out, std::vector<std::string> &warnings,
                  std::string &error) override
    {
        if (!RegionInside(region, m_picture.width, m_picture.height))
        {
            error = "PNG: the region lies outside the picture.";
            return false;
        }
        // Room for one decoded row of RGBA, and for an interlaced picture every row of the region,
        // which the passes fill in turn. Allocated here, outside the jumps of libpng.
        const std::size_t rowBytes = static_cast<std::size_t>(m_picture.width) * 4;
        std::vector<unsigned char> rows;
        try
        {
            rows.resize(rowBytes * (m_picture.heldWhole ? static_cast<std::size_t>(region.height) + 1 : 1));
        }
        catch (const std::bad_alloc &)
        {
            error = kNoMemory;
            return false;
        }
        unsigned char *const scratch = rows.data();
        const auto height = static_cast<png_uint_32>(m_picture.height);
        return WithReader(m_data, m_size, &warnings, error, [&](png_structp png, png_infop header) {
            png_read_info(png, header);
            ExpandToRgb(png);
            const int passes = png_set_interlace_handling(png);
            png_read_update_info(png, header);
            const std::size_t channels = png_get_channels(png, header);
            if (passes == 1)
                ReadRowByRow(png, channels, region, scratch, out);
            else
                ReadInterlaced(png, passes, channels, region, height, rowBytes, scratch, scratch + rowBytes,
                               out);
            return true;
        });
    }

    std::string FormatName() const override { return "PNG"; }

private:
    RegionInfo m_picture;
};
} // namespace

bool IsPng(const unsigned char *data, std::size_t size)
{
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

std::unique_ptr<PictureReader> OpenPngReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<PngReader>(data, size);
}
