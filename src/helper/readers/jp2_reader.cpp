// jp2_reader.cpp - see jp2_reader.h.
#include "jp2_reader.h"

#include "byte_order.h"

#include <openjpeg.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Threads of OpenJPEG's pool: none, the decode on the calling thread, until PrepareJp2.
int g_decodeThreads = 0;

constexpr unsigned char kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                           0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr unsigned char kCodestreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};
// SOC, then SIZ up to its component count: the marker, Lsiz, Rsiz, eight 32-bit fields, Csiz.
constexpr std::size_t kSizBytes = 4 + 2 + 2 + 8 * 4 + 2;
// The most tiles that a codestream's tile numbers can name.
constexpr std::uint64_t kMostTiles = 65535;
// OpenJPEG lays out about 10 KB of coding parameters for each tile as it reads the main header,
// and 1 KB more for each of the tile's components, so that a file of a few kilobytes claiming the
// most tiles takes it most of a gigabyte before a pixel is decoded. No encoder cuts a picture into
// tiles of fewer pixels than this on average, beyond the few tiles that a small picture may have.
constexpr std::uint64_t kLeastTileSide = 64;
constexpr std::uint64_t kFewTiles = 1024;
// What OpenJPEG asks of the bytes at a time; it copies them into a buffer of its own.
constexpr OPJ_SIZE_T kStreamChunk = OPJ_SIZE_T{1} << 16;
// The deepest samples read; OpenJPEG takes up to 31 bits, which no camera or scanner writes.
constexpr OPJ_UINT32 kDeepest = 16;

constexpr const char *kDamaged = "The JPEG 2000 file is damaged or cut short.";
constexpr const char *kTooManyTiles =
    "The JPEG 2000 file is damaged: it claims more tiles than a JPEG 2000 picture can have.";
constexpr const char *kNoMemory = "There is not enough memory to decode the JPEG 2000 picture.";
constexpr const char *kColourSpace =
    "The JPEG 2000 picture's colours are CMYK or e-sYCC, which the reader does not convert to RGB.";
constexpr const char *kFarOffset =
    "The JPEG 2000 picture lies further from its canvas's corner than the decoder can reach.";

// Where the codestream starts: at once in a bare codestream, else in the JP2 file's contiguous
// codestream box, found by walking the top-level boxes. False when there is none within the bytes.
bool FindCodestream(const unsigned char *data, std::size_t size, std::size_t &start)
{
    if (size >= sizeof kCodestreamStart && std::memcmp(data, kCodestreamStart, sizeof kCodestreamStart) == 0)
    {
        start = 0;
        return true;
    }
    std::size_t at = 0;
    while (size - at >= 8)
    {
        std::uint64_t length = Be32(data + at);
        std::size_t header = 8;
        if (length == 1)
        {
            if (size - at < 16)
                return false;
            length = Be64(data + at + 8);
            header = 16;
        }
        else if (length == 0)
            length = size - at;
        if (std::memcmp(data + at + 4, "jp2c", 4) == 0)
        {
            start = at + header;
            return true;
        }
        if (length < header || length > size - at)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return false;
}

// The picture's size on the canvas, read from the SIZ marker, which the codestream must start
// with; error set when the marker is missing or contradicts itself, or claims more tiles than
// there can be.
bool ReadSiz(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h,
             std::string &error)
{
    std::size_t start = 0;
    if (!FindCodestream(data, size, start) || size - start < kSizBytes ||
        std::memcmp(data + start, kCodestreamStart, sizeof kCodestreamStart) != 0)
    {
        error = kDamaged;
        return false;
    }
    const unsigned char *siz = data + start + 8;
    const std::uint32_t xsiz = Be32(siz), ysiz = Be32(siz + 4), xosiz = Be32(siz + 8), yosiz = Be32(siz + 12);
    const std::uint32_t xtsiz = Be32(siz + 16), ytsiz = Be32(siz + 20);
    const std::uint32_t xtosiz = Be32(siz + 24), ytosiz = Be32(siz + 28);
    if (xosiz >= xsiz || yosiz >= ysiz || xtsiz == 0 || ytsiz == 0 || xtosiz > xosiz || ytosiz > yosiz)
    {
        error = kDamaged;
        return false;
    }
    const std::uint64_t across = (std::uint64_t{xsiz} - xtosiz + xtsiz - 1) / xtsiz;
    const std::uint64_t down = (std::uint64_t{ysiz} - ytosiz + ytsiz - 1) / ytsiz;
    if (across > kMostTiles || down > kMostTiles || across * down > kMostTiles)
    {
        error = kTooManyTiles;
        return false;
    }
    w = xsiz - xosiz;
    h = ysiz - yosiz;
    const std::uint64_t area = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    if (across * down > std::max(kFewTiles, area / (kLeastTileSide * kLeastTileSide)))
    {
        const std::string side = std::to_string(kLeastTileSide);
        error = "The JPEG 2000 picture is cut into more tiles than the reader takes: they are smaller than " +
                side + " x " + side + " pixels on average.";
        return false;
    }
    return true;
}

// The file's bytes as OpenJPEG reads a stream.
struct MemoryStream
{
    const unsigned char *data;
    std::size_t size;
    std::size_t at = 0;
};

OPJ_SIZE_T ReadStream(void *buffer, OPJ_SIZE_T bytes, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (s->at >= s->size)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(bytes, s->size - s->at);
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return n;
}

OPJ_OFF_T SkipStream(OPJ_OFF_T bytes, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (bytes < 0 && static_cast<std::uint64_t>(-bytes) > s->at)
        return -1;
    if (bytes < 0)
        s->at -= static_cast<std::size_t>(-bytes);
    else
        s->at += std::min<std::size_t>(static_cast<std::uint64_t>(bytes), s->size - s->at);
    return bytes;
}

OPJ_BOOL SeekStream(OPJ_OFF_T to, void *user)
{
    auto *s = static_cast<MemoryStream *>(user);
    if (to < 0 || static_cast<std::uint64_t>(to) > s->size)
        return OPJ_FALSE;
    s->at = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

// OpenJPEG's first error, kept to tell a lack of memory from damage; its warnings and notes say
// nothing that a user could act on.
void KeepError(const char *message, void *user)
{
    auto *first = static_cast<std::string *>(user);
    if (first->empty() && message != nullptr)
        *first = message;
}

void Ignore(const char *, void *) {}

// OpenJPEG names its codec and its stream by one type, so each has a deleter of its own.
struct CodecDelete
{
    void operator()(opj_codec_t *c) const { opj_destroy_codec(c); }
};
struct StreamDelete
{
    void operator()(opj_stream_t *s) const { opj_stream_destroy(s); }
};
struct ImageDelete
{
    void operator()(opj_image_t *i) const { opj_image_destroy(i); }
};

// One component's samples over the region, each pixel's sample found by the column and row
// offsets worked out once.
struct Plane
{
    const OPJ_INT32 *data = nullptr;
    std::vector<std::size_t> columns, rows;
    // Each sample's 8 bits, by its value lifted into 0 to 2^prec - 1.
    std::vector<unsigned char> shown;
    std::int32_t lift = 0; // half the range for signed samples, else 0
    OPJ_UINT32 precision = 0;

    unsigned char Shown(std::int32_t v) const
    {
        return shown[static_cast<std::size_t>(std::clamp<std::int64_t>(
            std::int64_t{v} + lift, 0, static_cast<std::int64_t>(shown.size()) - 1))];
    }
};

// The sample index in a component of the canvas position at, repeated over the pixels that the
// sample covers and held to the samples that OpenJPEG decoded.
std::size_t SampleIndex(std::int64_t at, OPJ_UINT32 step, OPJ_UINT32 first, OPJ_UINT32 count)
{
    return static_cast<std::size_t>(std::clamp<std::int64_t>(at / step - first, 0, std::int64_t{count} - 1));
}

// A sample as OpenJPEG's tools write it, lifted when signed and held to its range, cut to 8 bits:
// a 16-bit sample keeps its high byte, others are scaled, rounding to nearest.
unsigned char EightBits(std::uint32_t lifted, OPJ_UINT32 precision)
{
    if (precision == 16)
        return static_cast<unsigned char>(lifted >> 8);
    const std::uint32_t upper = (1U << precision) - 1;
    return static_cast<unsigned char>((lifted * 255 + upper / 2) / upper);
}

bool MakePlane(const opj_image_comp_t &c, std::int64_t x, std::int64_t y, std::int32_t w, std::int32_t h,
               Plane &plane)
{
    if (c.data == nullptr || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec == 0 ||
        c.prec > kDeepest)
        return false;
    plane.data = c.data;
    plane.precision = c.prec;
    plane.lift = c.sgnd != 0 ? std::int32_t{1} << (c.prec - 1) : 0;
    plane.shown.resize(std::size_t{1} << c.prec);
    for (std::uint32_t v = 0; v < plane.shown.size(); ++v)
        plane.shown[v] = EightBits(v, c.prec);
    plane.columns.resize(static_cast<std::size_t>(w));
    plane.rows.resize(static_cast<std::size_t>(h));
    for (std::int32_t i = 0; i < w; ++i)
        plane.columns[static_cast<std::size_t>(i)] = SampleIndex(x + i, c.dx, c.x0, c.w);
    for (std::int32_t j = 0; j < h; ++j)
        plane.rows[static_cast<std::size_t>(j)] = SampleIndex(y + j, c.dy, c.y0, c.h) * c.w;
    return true;
}

// opj_decompress's sYCC to RGB (its color.c), on samples of the luma's precision, with its
// arithmetic kept: single-precision chroma in double-precision products, truncated.
void SyccToRgb(OPJ_UINT32 precision, int y, int cb, int cr, int rgb[3])
{
    const int offset = static_cast<int>(1U << (precision - 1));
    const int upper = static_cast<int>((1U << precision) - 1);
    cb -= offset;
    cr -= offset;
    rgb[0] = std::clamp(y + static_cast<int>(1.402 * static_cast<float>(cr)), 0, upper);
    rgb[1] = std::clamp(y - static_cast<int>(0.344 * static_cast<float>(cb) + 0.714 * static_cast<float>(cr)),
                        0, upper);
    rgb[2] = std::clamp(y + static_cast<int>(1.772 * static_cast<float>(cb)), 0, upper);
}

// opj_decompress's test for sYCC: named so, or three components of which the chroma is subsampled.
bool IsSycc(const opj_image_t &image)
{
    if (image.numcomps < 3)
        return false;
    return image.color_space == OPJ_CLRSPC_SYCC ||
           (image.numcomps == 3 && image.comps[0].dx == image.comps[0].dy && image.comps[1].dx != 1);
}

class Jp2Reader final : public PictureReader
{
public:
    Jp2Reader(const unsigned char *data, std::size_t size) : PictureReader(data, size) {}

    bool StatedSize(RegionInfo &info, std::string &error) override
    {
        std::int64_t w = 0, h = 0;
        if (!ReadSiz(m_data, m_size, w, h, error))
            return false;
        info = ClaimedInfo(w, h, false);
        return true;
    }

    bool Decode(RegionInfo &info, std::string &error) override
    {
        if (!ReadHeader(error))
            return false;
        const opj_image_t &image = *m_image;
        if (image.x1 > INT32_MAX || image.y1 > INT32_MAX)
            return Fail(error, kFarOffset);
        if (image.numcomps == 0 || image.x1 <= image.x0 || image.y1 <= image.y0)
            return Fail(error, kDamaged);
        if (image.color_space == OPJ_CLRSPC_CMYK || image.color_space == OPJ_CLRSPC_EYCC)
            return Fail(error, kColourSpace);
        for (OPJ_UINT32 c = 0; c < image.numcomps; ++c)
            if (image.comps[c].prec > kDeepest)
            {
                error = "The JPEG 2000 picture's samples have more than " + std::to_string(kDeepest) +
                        " bits, which the reader does not take.";
                return false;
            }
        m_width = static_cast<std::int32_t>(image.x1 - image.x0);
        m_height = static_cast<std::int32_t>(image.y1 - image.y0);
        info = ClaimedInfo(m_width, m_height, false);
        return true;
    }

    // JPEG 2000 has no orientation of its own.
    int Orientation() override { return 1; }

    bool ReadRegion(const PictureRegion &region, unsigned char *rgb, std::vector<std::string> &,
                    std::string &error, const RegionRowsHook &onRows) override
    {
        if (!RegionInside(region, m_width, m_height))
            return Fail(error, "The region asked for lies outside the picture.");
        // Each decode takes the stream to its end, so a second region starts from the header.
        if (m_decoded && !ReadHeader(error))
            return false;
        m_decoded = true;
        opj_image_t &image = *m_image;
        const std::int64_t x = std::int64_t{image.x0} + region.x, y = std::int64_t{image.y0} + region.y;
        // Grey with alpha is grey, RGBA is RGB.
        const std::uint32_t used = image.numcomps < 3 ? 1 : 3;
        // The area starts on the sample of every component that covers its first pixel.
        std::int64_t areaX = x, areaY = y;
        for (std::uint32_t c = 0; c < used; ++c)
        {
            if (image.comps[c].dx == 0 || image.comps[c].dy == 0)
                return Fail(error, kDamaged);
            areaX = std::min(areaX, x / image.comps[c].dx * image.comps[c].dx);
            areaY = std::min(areaY, y / image.comps[c].dy * image.comps[c].dy);
        }
        areaX = std::max<std::int64_t>(areaX, image.x0);
        areaY = std::max<std::int64_t>(areaY, image.y0);
        if (!opj_set_decode_area(m_codec.get(), m_image.get(), static_cast<OPJ_INT32>(areaX),
                                 static_cast<OPJ_INT32>(areaY), static_cast<OPJ_INT32>(x + region.width),
                                 static_cast<OPJ_INT32>(y + region.height)) ||
            !opj_decode(m_codec.get(), m_stream.get(), m_image.get()))
            return Fail(error, Reason());
        Plane planes[3];
        for (std::uint32_t c = 0; c < used; ++c)
            if (!MakePlane(image.comps[c], x, y, region.width, region.height, planes[c]))
                return Fail(error, kDamaged);
        // OpenJPEG gives the area in one piece; its conversion is told band by band, so that the
        // viewer can start on the rows while the rest are converted.
        if (used < 3)
            WriteGrey(planes[0], region, rgb, onRows);
        else
            WriteColour(planes, IsSycc(image), region, rgb, onRows);
        return true;
    }

    std::string FormatName() const override { return "JPEG 2000 picture"; }

private:
    // A fresh codec on the bytes, up to the end of the main header, on this thread alone.
    bool ReadHeader(std::string &error)
    {
        m_image.reset();
        m_stream.reset();
        m_firstError.clear();
        m_input = MemoryStream{m_data, m_size};
        const bool bare = m_size >= sizeof kCodestreamStart &&
                          std::memcmp(m_data, kCodestreamStart, sizeof kCodestreamStart) == 0;
        m_codec.reset(opj_create_decompress(bare ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
        m_stream.reset(opj_stream_create(kStreamChunk, OPJ_TRUE));
        if (m_codec == nullptr || m_stream == nullptr)
            return Fail(error, kNoMemory);
        opj_set_error_handler(m_codec.get(), KeepError, &m_firstError);
        opj_set_warning_handler(m_codec.get(), Ignore, nullptr);
        opj_set_info_handler(m_codec.get(), Ignore, nullptr);
        // All layers at full resolution.
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        // The pool's threads, one a processor, whatever OPJ_NUM_THREADS says: the viewer waits
        // for the square, which comes in one piece. Strict mode refuses a codestream cut short
        // rather than showing what came before the cut.
        if (!opj_setup_decoder(m_codec.get(), &parameters) ||
            !opj_codec_set_threads(m_codec.get(), g_decodeThreads) ||
            !opj_decoder_set_strict_mode(m_codec.get(), OPJ_TRUE))
            return Fail(error, kNoMemory);
        opj_stream_set_user_data(m_stream.get(), &m_input, nullptr);
        opj_stream_set_user_data_length(m_stream.get(), m_size);
        opj_stream_set_read_function(m_stream.get(), ReadStream);
        opj_stream_set_skip_function(m_stream.get(), SkipStream);
        opj_stream_set_seek_function(m_stream.get(), SeekStream);
        opj_image_t *image = nullptr;
        const bool read = opj_read_header(m_stream.get(), m_codec.get(), &image) != 0;
        m_image.reset(image);
        if (!read || m_image == nullptr)
            return Fail(error, Reason());
        return true;
    }

    // OpenJPEG says that memory ran out in words of its own, the tile data's size as exceeding
    // the system's limits among them.
    const char *Reason() const
    {
        for (const char *words : {"memory", "alloc", "system limits"})
            if (m_firstError.find(words) != std::string::npos)
                return kNoMemory;
        return kDamaged;
    }

    static void WriteGrey(const Plane &grey, const PictureRegion &region, unsigned char *rgb,
                          const RegionRowsHook &onRows)
    {
        const std::int32_t band = BandRows(static_cast<std::size_t>(region.width) * 3);
        for (std::int32_t j = 0; j < region.height; ++j)
        {
            if (onRows && j > 0 && j % band == 0)
                onRows(j);
            const OPJ_INT32 *row = grey.data + grey.rows[static_cast<std::size_t>(j)];
            for (std::int32_t i = 0; i < region.width; ++i, rgb += 3)
                rgb[0] = rgb[1] = rgb[2] = grey.Shown(row[grey.columns[static_cast<std::size_t>(i)]]);
        }
    }

    static void WriteColour(const Plane (&planes)[3], bool sycc, const PictureRegion &region,
                            unsigned char *rgb, const RegionRowsHook &onRows)
    {
        const std::int32_t band = BandRows(static_cast<std::size_t>(region.width) * 3);
        for (std::int32_t j = 0; j < region.height; ++j)
        {
            if (onRows && j > 0 && j % band == 0)
                onRows(j);
            const OPJ_INT32 *rows[3];
            for (std::size_t c = 0; c < 3; ++c)
                rows[c] = planes[c].data + planes[c].rows[static_cast<std::size_t>(j)];
            for (std::int32_t i = 0; i < region.width; ++i, rgb += 3)
            {
                const auto column = static_cast<std::size_t>(i);
                int v[3];
                for (std::size_t c = 0; c < 3; ++c)
                    v[c] = rows[c][planes[c].columns[column]];
                // The chroma is converted at the luma's precision, and the result read as such.
                if (sycc)
                    SyccToRgb(planes[0].precision, v[0], v[1], v[2], v);
                for (std::size_t c = 0; c < 3; ++c)
                    rgb[c] = planes[sycc ? 0 : c].Shown(v[c]);
            }
        }
    }

    static bool Fail(std::string &error, const char *why)
    {
        error = why;
        return false;
    }

    MemoryStream m_input{nullptr, 0};
    std::string m_firstError;
    std::unique_ptr<opj_codec_t, CodecDelete> m_codec;
    std::unique_ptr<opj_stream_t, StreamDelete> m_stream;
    std::unique_ptr<opj_image_t, ImageDelete> m_image;
    std::int32_t m_width = 0, m_height = 0;
    bool m_decoded = false;
};
} // namespace

void PrepareJp2()
{
    // The processors this process may run on, which a container or a task set may make fewer than
    // the machine's: OpenJPEG's own count is the machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    g_decodeThreads = processors > 1 ? processors : 0;
}

bool IsJp2(const unsigned char *data, std::size_t size)
{
    return (size >= sizeof kJp2Signature && std::memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0) ||
           (size >= sizeof kCodestreamStart &&
            std::memcmp(data, kCodestreamStart, sizeof kCodestreamStart) == 0);
}

std::unique_ptr<PictureReader> OpenJp2Reader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<Jp2Reader>(data, size);
}
