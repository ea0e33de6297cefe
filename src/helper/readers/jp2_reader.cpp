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
// The most decomposition levels that a codestream may have.
constexpr unsigned kMostLevels = 32;
// OpenJPEG lays out a record of a few hundred bytes for each code-block of every tile that the
// area decoded touches, of the whole tile, before it decodes a pixel: a tile a few pixels tall and
// millions wide, or code-blocks of a few pixels, would take it gigabytes for a region of a few
// pixels. More code-blocks than one for this many pixels of the region are refused beyond the
// first few; a picture coded in blocks of 32 x 32 or more stays well within, however it is tiled.
constexpr std::uint64_t kLeastBlockPixels = 16;
constexpr std::uint64_t kFewBlocks = std::uint64_t{1} << 16;
// The markers that the weighing of the code-blocks reads: the coding style, default and of a
// component, and the start of a tile-part and of its data.
constexpr std::uint32_t kCod = 0xFF52, kCoc = 0xFF53, kSot = 0xFF90, kSod = 0xFF93;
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

// What the SIZ marker states of the canvas and its tiles, on the canvas's grid.
struct SizMarker
{
    std::uint32_t xsiz = 0, ysiz = 0, xosiz = 0, yosiz = 0;
    std::uint32_t xtsiz = 0, ytsiz = 0, xtosiz = 0, ytosiz = 0;
    // Where the marker starts in the bytes.
    std::size_t at = 0;
};

// The SIZ marker, which the codestream must start with; error set when it is missing or
// contradicts itself, or claims more tiles than there can be.
bool ReadSiz(const unsigned char *data, std::size_t size, SizMarker &siz, std::string &error)
{
    std::size_t start = 0;
    if (!FindCodestream(data, size, start) || size - start < kSizBytes ||
        std::memcmp(data + start, kCodestreamStart, sizeof kCodestreamStart) != 0)
    {
        error = kDamaged;
        return false;
    }
    siz.at = start + 2;
    const unsigned char *p = data + start + 8;
    siz.xsiz = Be32(p);
    siz.ysiz = Be32(p + 4);
    siz.xosiz = Be32(p + 8);
    siz.yosiz = Be32(p + 12);
    siz.xtsiz = Be32(p + 16);
    siz.ytsiz = Be32(p + 20);
    siz.xtosiz = Be32(p + 24);
    siz.ytosiz = Be32(p + 28);
    if (siz.xosiz >= siz.xsiz || siz.yosiz >= siz.ysiz || siz.xtsiz == 0 || siz.ytsiz == 0 ||
        siz.xtosiz > siz.xosiz || siz.ytosiz > siz.yosiz)
    {
        error = kDamaged;
        return false;
    }
    const std::uint64_t across = (std::uint64_t{siz.xsiz} - siz.xtosiz + siz.xtsiz - 1) / siz.xtsiz;
    const std::uint64_t down = (std::uint64_t{siz.ysiz} - siz.ytosiz + siz.ytsiz - 1) / siz.ytsiz;
    if (across > kMostTiles || down > kMostTiles || across * down > kMostTiles)
    {
        error = kTooManyTiles;
        return false;
    }
    const std::uint64_t area = std::uint64_t{siz.xsiz - siz.xosiz} * (siz.ysiz - siz.yosiz);
    if (across * down > std::max(kFewTiles, area / (kLeastTileSide * kLeastTileSide)))
    {
        const std::string side = std::to_string(kLeastTileSide);
        error = "The JPEG 2000 picture is cut into more tiles than the reader takes: they are smaller than " +
                side + " x " + side + " pixels on average.";
        return false;
    }
    return true;
}

// The finest coding that any COD or COC marker asks for, of the main header or of a tile-part's:
// the most decomposition levels, and the smallest code-blocks and precincts, as powers of 2. Of
// the same tiles it gives at least as many code-blocks as any component of any tile has.
struct FinestCoding
{
    unsigned levels = 0;
    unsigned blockWidth = 10, blockHeight = 10;
    unsigned precinctWidth = 15, precinctHeight = 15;

    // SPcod or SPcoc: the levels, the code-blocks' sides less 2, their style, the transform, and
    // where the style says so a precinct size a level.
    void Take(const unsigned char *p, std::size_t n, bool precincts)
    {
        if (n < 5)
            return;
        levels = std::max(levels, std::min<unsigned>(p[0], kMostLevels));
        blockWidth = std::min(blockWidth, (p[1] & 0x0Fu) + 2);
        blockHeight = std::min(blockHeight, (p[2] & 0x0Fu) + 2);
        for (std::size_t i = 5; precincts && i < n && i <= 5u + p[0]; ++i)
        {
            precinctWidth = std::min(precinctWidth, p[i] & 0x0Fu);
            precinctHeight = std::min(precinctHeight, unsigned{p[i]} >> 4);
        }
    }
};

// Walks the marker segments from at up to the marker stop, taking the coding of each COD and COC
// into coding; the position of stop, or 0 where the segments run out or break off first.
std::size_t WalkSegments(const unsigned char *data, std::size_t size, std::size_t at, std::uint32_t stop,
                         bool wideComponents, FinestCoding &coding)
{
    while (at <= size && size - at >= 4)
    {
        const std::uint32_t marker = Be16(data + at);
        if (marker == stop)
            return at;
        const std::size_t length = Be16(data + at + 2);
        if ((marker >> 8) != 0xFF || length < 2 || length > size - at - 2)
            return 0;
        const unsigned char *body = data + at + 4;
        const std::size_t n = length - 2;
        if (marker == kCod && n >= 1)
            coding.Take(body + 5, n >= 5 ? n - 5 : 0, (body[0] & 1) != 0);
        const std::size_t component = wideComponents ? 2 : 1;
        if (marker == kCoc && n > component)
            coding.Take(body + component + 1, n - component - 1, (body[component] & 1) != 0);
        at += 2 + length;
    }
    return 0;
}

// The finest coding of the main header and of every tile-part's header.
FinestCoding FindFinestCoding(const unsigned char *data, std::size_t size, const SizMarker &siz,
                              std::uint32_t components)
{
    FinestCoding coding;
    const bool wide = components >= 257;
    std::size_t at = WalkSegments(data, size, siz.at, kSot, wide, coding);
    // SOT: Lsot, the tile's number, Psot, the tile-part's length from the marker, and two counts.
    while (at != 0 && size - at >= 12)
    {
        const std::uint32_t length = Be32(data + at + 6);
        WalkSegments(data, size, at + 2 + Be16(data + at + 2), kSod, wide, coding);
        if (length < 14 || length > size - at)
            break;
        at += length;
    }
    return coding;
}

// Code-blocks of 2^block samples along one side of a band, from the tile-component's first
// sample to before its last, at nb decompositions, a high-pass band's half step off.
std::uint64_t BlocksAlong(std::uint64_t first, std::uint64_t last, unsigned nb, bool high, unsigned block)
{
    const auto ceilShift = [](std::uint64_t v, unsigned s) { return (v + (std::uint64_t{1} << s) - 1) >> s; };
    const std::uint64_t half = high ? std::uint64_t{1} << (nb - 1) : 0;
    const std::uint64_t from = first > half ? ceilShift(first - half, nb) : 0;
    const std::uint64_t to = last > half ? ceilShift(last - half, nb) : 0;
    return to > from ? ceilShift(to, block) - (from >> block) : 0;
}

// The code-blocks that OpenJPEG lays out for one component of a tile, [x0, x1) x [y0, y1) of its
// samples, at the finest coding, and a record for each resolution whatever its blocks.
std::uint64_t TileComponentBlocks(std::uint64_t x0, std::uint64_t x1, std::uint64_t y0, std::uint64_t y1,
                                  const FinestCoding &c)
{
    std::uint64_t blocks = c.levels + 1;
    blocks += BlocksAlong(x0, x1, c.levels, false, std::min(c.blockWidth, c.precinctWidth)) *
              BlocksAlong(y0, y1, c.levels, false, std::min(c.blockHeight, c.precinctHeight));
    // A resolution's precincts are halved in its high-pass bands, and so are the blocks within.
    const unsigned width = std::min(c.blockWidth, std::max(c.precinctWidth, 1u) - 1);
    const unsigned height = std::min(c.blockHeight, std::max(c.precinctHeight, 1u) - 1);
    for (unsigned nb = 1; nb <= c.levels; ++nb)
    {
        const std::uint64_t lowAcross = BlocksAlong(x0, x1, nb, false, width);
        const std::uint64_t highAcross = BlocksAlong(x0, x1, nb, true, width);
        const std::uint64_t lowDown = BlocksAlong(y0, y1, nb, false, height);
        const std::uint64_t highDown = BlocksAlong(y0, y1, nb, true, height);
        blocks += highAcross * lowDown + lowAcross * highDown + highAcross * highDown;
    }
    return blocks;
}

// Whether the code-blocks that OpenJPEG lays out for the tiles that the area [x0, x1) x [y0, y1)
// of the canvas touches are within reach of a region of that many pixels; error set if not.
bool CodeBlocksWithinReach(const SizMarker &siz, const FinestCoding &coding, const opj_image_t &image,
                           std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1,
                           std::uint64_t pixels, std::string &error)
{
    const std::uint64_t most = std::max(kFewBlocks, pixels / kLeastBlockPixels);
    const auto ceilDiv = [](std::uint64_t v, std::uint64_t d) { return (v + d - 1) / d; };
    std::uint64_t blocks = 0;
    for (std::uint64_t down = (y0 - siz.ytosiz) / siz.ytsiz; down <= (y1 - 1 - siz.ytosiz) / siz.ytsiz;
         ++down)
        for (std::uint64_t across = (x0 - siz.xtosiz) / siz.xtsiz;
             across <= (x1 - 1 - siz.xtosiz) / siz.xtsiz; ++across)
        {
            const std::uint64_t tileX0 = std::max<std::uint64_t>(siz.xtosiz + across * siz.xtsiz, siz.xosiz);
            const std::uint64_t tileX1 =
                std::min<std::uint64_t>(siz.xtosiz + (across + 1) * siz.xtsiz, siz.xsiz);
            const std::uint64_t tileY0 = std::max<std::uint64_t>(siz.ytosiz + down * siz.ytsiz, siz.yosiz);
            const std::uint64_t tileY1 =
                std::min<std::uint64_t>(siz.ytosiz + (down + 1) * siz.ytsiz, siz.ysiz);
            for (OPJ_UINT32 c = 0; c < image.numcomps; ++c)
            {
                const opj_image_comp_t &comp = image.comps[c];
                if (comp.dx == 0 || comp.dy == 0)
                {
                    error = kDamaged;
                    return false;
                }
                blocks += TileComponentBlocks(ceilDiv(tileX0, comp.dx), ceilDiv(tileX1, comp.dx),
                                              ceilDiv(tileY0, comp.dy), ceilDiv(tileY1, comp.dy), coding);
                if (blocks > most)
                {
                    error = "The JPEG 2000 picture is coded in blocks too small for the reader: the tiles "
                            "around the part shown hold more than one code-block for every " +
                            std::to_string(kLeastBlockPixels) + " of its pixels.";
                    return false;
                }
            }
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
        if (!ReadSiz(m_data, m_size, m_siz, error))
            return false;
        info = ClaimedInfo(std::int64_t{m_siz.xsiz} - m_siz.xosiz, std::int64_t{m_siz.ysiz} - m_siz.yosiz,
                           false);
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
        m_coding = FindFinestCoding(m_data, m_size, m_siz, image.numcomps);
        m_width = static_cast<std::int32_t>(image.x1 - image.x0);
        m_height = static_cast<std::int32_t>(image.y1 - image.y0);
        info = ClaimedInfo(m_width, m_height, false);
        return true;
    }

    // JPEG 2000 has no orientation of its own.
    int Orientation() override { return 1; }

    bool ReadRows(const PictureRegion &region, RegionRows &rows, std::vector<std::string> &,
                  std::string &error) override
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
        const std::uint64_t areaX1 = static_cast<std::uint64_t>(x + region.width);
        const std::uint64_t areaY1 = static_cast<std::uint64_t>(y + region.height);
        if (!CodeBlocksWithinReach(m_siz, m_coding, image, static_cast<std::uint64_t>(areaX),
                                   static_cast<std::uint64_t>(areaY), areaX1, areaY1,
                                   std::uint64_t{static_cast<std::uint32_t>(region.width)} *
                                       static_cast<std::uint32_t>(region.height),
                                   error))
            return false;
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
            WriteGrey(planes[0], region, rows);
        else
            WriteColour(planes, IsSycc(image), region, rows);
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

    static void WriteGrey(const Plane &grey, const PictureRegion &region, RegionRows &out)
    {
        BandTeller teller(region, out);
        for (std::int32_t j = 0; j < region.height; ++j)
        {
            const OPJ_INT32 *row = grey.data + grey.rows[static_cast<std::size_t>(j)];
            unsigned char *rgb = out.Row(j);
            for (std::int32_t i = 0; i < region.width; ++i, rgb += 3)
                rgb[0] = rgb[1] = rgb[2] = grey.Shown(row[grey.columns[static_cast<std::size_t>(i)]]);
            teller.Done(j + 1);
        }
    }

    static void WriteColour(const Plane (&planes)[3], bool sycc, const PictureRegion &region, RegionRows &out)
    {
        BandTeller teller(region, out);
        for (std::int32_t j = 0; j < region.height; ++j)
        {
            const OPJ_INT32 *rows[3];
            for (std::size_t c = 0; c < 3; ++c)
                rows[c] = planes[c].data + planes[c].rows[static_cast<std::size_t>(j)];
            unsigned char *rgb = out.Row(j);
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
            teller.Done(j + 1);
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
    // What the codestream's markers state of its tiles, read by StatedSize, and of its coding,
    // read by Decode.
    SizMarker m_siz;
    FinestCoding m_coding;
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
