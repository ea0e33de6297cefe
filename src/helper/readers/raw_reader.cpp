// raw_reader.cpp - see raw_reader.h.
#include "raw_reader.h"

#include "memory_policy.h"
#include "tiff_directory.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace
{
// The RAW kinds that are not TIFF, by the bytes that LibRaw knows them by and where they lie.
struct Signature
{
    std::size_t at;
    const char *bytes;
    std::size_t length;
};

constexpr Signature kSignatures[] = {
    {0, "FUJIFILMCCD-RAW", 15}, // Fujifilm RAF
    {0, "IIRO", 4},             // Olympus ORF
    {0, "IIRS", 4},
    {0, "MMOR", 4},
    {0, "IIU\0", 4},    // Panasonic RW2 and RAW, Leica RWL
    {6, "HEAPCCDR", 8}, // Canon CRW
    {4, "ftypcrx ", 8}, // Canon CR3
    {0, "\0MRM", 4},    // Minolta MRW
    {0, "FOVb", 4},     // Sigma X3F
    {0, "IIII", 4},     // Phase One IIQ
    {0, "MMMM", 4},
    {0, "NOKIARAW", 8},             // Nokia
    {0, "ARRI\x12\x34\x56\x78", 8}, // ARRIRAW
    {4, "RED1", 4},                 // RED R3D
};

constexpr std::uint32_t kSubDirectoriesTag = 330, kPhotometricTag = 262, kDngVersionTag = 50706;
constexpr std::uint32_t kCfaPhotometric = 32803, kLinearRawPhotometric = 34892;
constexpr std::uint32_t kShortType = 3, kLongType = 4, kDirectoryType = 13;

// Directories read at most in one file: a camera's TIFF holds a handful, a crafted chain of them
// costs no more than this.
constexpr std::size_t kMostDirectories = 32;

// Whether a classic TIFF holds a sensor's data: in the directories chained from the first and the
// sub-directories they point to, DNG's version or a picture that is a colour filter array's mosaic
// or linear raw data. Big TIFF is no camera's.
bool HoldsSensorData(const unsigned char *data, std::size_t size)
{
    TiffDirectory dir;
    if (!FindFirstTiffDirectory(data, size, dir) || dir.big)
        return false;
    std::uint64_t pending[kMostDirectories];
    std::size_t waiting = 0, read = 0;
    pending[waiting++] = dir.U32(data + 4);
    const auto follow = [&](std::uint64_t offset) {
        if (offset != 0 && waiting < kMostDirectories)
            pending[waiting++] = offset;
    };
    while (waiting > 0 && read++ < kMostDirectories)
    {
        // A directory lies behind the file's 8-byte header.
        const std::uint64_t offset = pending[--waiting];
        if (offset < 8 || !TiffDirectoryAt(data, size, offset, dir))
            continue;
        for (std::size_t i = 0; i < dir.count; ++i)
        {
            const unsigned char *entry = dir.Entry(i);
            const unsigned char *value = dir.Value(entry);
            const std::uint32_t tag = dir.Tag(entry), type = dir.Type(entry);
            if (tag == kDngVersionTag)
                return true;
            if (tag == kPhotometricTag && (type == kShortType || type == kLongType))
            {
                const std::uint32_t photometric = type == kShortType ? dir.U16(value) : dir.U32(value);
                if (photometric == kCfaPhotometric || photometric == kLinearRawPhotometric)
                    return true;
            }
            if (tag == kSubDirectoriesTag && (type == kLongType || type == kDirectoryType))
            {
                const std::uint32_t count = dir.U32(dir.Count(entry));
                if (count == 1)
                    follow(dir.U32(value));
                else
                    for (std::uint64_t at = dir.U32(value), k = 0;
                         k < std::min<std::uint64_t>(count, kMostDirectories) && at <= size && size - at >= 4;
                         ++k, at += 4)
                        follow(dir.U32(data + at));
            }
        }
        const std::size_t next = static_cast<std::size_t>(dir.entries - data) + dir.count * dir.entryBytes;
        if (next <= size - 4)
            follow(dir.U32(data + next));
    }
    return false;
}
} // namespace

bool IsRaw(const unsigned char *data, std::size_t size)
{
    for (const Signature &s : kSignatures)
        if (size >= s.at + s.length && std::memcmp(data + s.at, s.bytes, s.length) == 0)
            return true;
    // Canon's CR2 marks its TIFF header.
    if (size >= 12 && IsTiff(data, size) && std::memcmp(data + 8, "CR\x02", 3) == 0)
        return true;
    return HoldsSensorData(data, size);
}

void PrepareRaw()
{
    setenv("TZ", "UTC", 1);
    tzset();
}

namespace
{
constexpr const char *kUnknownKind =
    "The camera RAW file is damaged, or of a camera or kind that LibRaw does not know.";
constexpr const char *kDamaged = "The camera RAW file is damaged or cut short.";
constexpr const char *kNoMemory = "Not enough memory to decode the camera RAW picture.";
constexpr const char *kTooLarge = "The camera RAW picture is too large to decode.";
constexpr const char *kNoPicture = "The camera RAW file holds no picture that LibRaw can decode.";
constexpr const char *kReadThroughDamage =
    "The camera RAW file is damaged: parts of its picture may be wrong.";

// The sensor's data that LibRaw keeps may take a third of what a decode may use of the helper's
// address space: the picture demosaiced from it, 8 bytes a pixel of a picture within the budget,
// takes another third.
unsigned RawMemoryMb()
{
    return static_cast<unsigned>(DecodeAddressSpace() / 3 >> 20);
}

std::string Failure(int code)
{
    switch (code)
    {
        case LIBRAW_UNSUFFICIENT_MEMORY:
            return kNoMemory;
        case LIBRAW_TOO_BIG:
            return kTooLarge;
        case LIBRAW_DATA_ERROR:
        case LIBRAW_IO_ERROR:
        case LIBRAW_MEMPOOL_OVERFLOW:
            return kDamaged;
        case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE:
        case LIBRAW_NOT_IMPLEMENTED:
            return kNoPicture;
        default:
            return kUnknownKind;
    }
}

// LibRaw, with the curve by which its own writers bring a rendered picture down to 8 bits.
class Renderer final : public LibRaw
{
public:
    // The damaged data that LibRaw reads through is counted, not told on standard error.
    Renderer() : LibRaw(LIBRAW_OPIONS_NO_DATAERR_CALLBACK) {}

    // LibRaw's gamma curve up to the white point that its writers set (dcraw_emu's and
    // copy_mem_image alike): where the brightest auto_bright_thr of any colour's pixels begin, unless
    // brightening is off. The histogram is the rendered picture's, which dcraw_process made.
    void PrepareOutputCurve()
    {
        const int(*histogram)[LIBRAW_HISTOGRAM_SIZE] = get_internal_data_pointer()->output_data.histogram;
        if (histogram == nullptr)
            return;
        const libraw_output_params_t &o = imgdata.params;
        int brightest = static_cast<int>(static_cast<float>(imgdata.sizes.width * imgdata.sizes.height) *
                                         o.auto_bright_thr);
        if (get_internal_data_pointer()->internal_output_params.fuji_width != 0)
            brightest /= 2;
        int white = LIBRAW_HISTOGRAM_SIZE;
        if ((o.highlight & ~2) == 0 && o.no_auto_bright == 0)
        {
            white = 0;
            for (int c = 0; c < imgdata.idata.colors; ++c)
            {
                int value = LIBRAW_HISTOGRAM_SIZE, total = 0;
                while (--value > 32)
                    if ((total += histogram[c][value]) > brightest)
                        break;
                white = std::max(white, value);
            }
        }
        gamma_curve(o.gamm[0], o.gamm[1], 2, static_cast<int>(static_cast<float>(white << 3) / o.bright));
    }
};

class RawReader final : public PictureReader
{
public:
    RawReader(const unsigned char *data, std::size_t size) : PictureReader(data, size) {}

    // LibRaw's reading of the file's metadata, which decodes no pixel yet: the size that the
    // picture will have once rendered and turned upright.
    bool StatedSize(RegionInfo &info, std::string &error) override
    {
        try
        {
            m_raw = std::make_unique<Renderer>();
        }
        catch (const std::bad_alloc &)
        {
            error = kNoMemory;
            return false;
        }
        libraw_output_params_t &params = m_raw->imgdata.params;
        // dcraw_emu -w: the camera's white balance, which LibRaw's reading of the metadata already
        // uses to choose the camera's colour matrix.
        params.use_camera_wb = 1;
        params.max_raw_memory_mb = RawMemoryMb();
        // LibRaw only reads the bytes, whatever its interface says.
        const int opened = m_raw->open_buffer(const_cast<unsigned char *>(m_data), m_size);
        if (opened != LIBRAW_SUCCESS)
            return Fail(error, Failure(opened));
        int width = 0, height = 0, colours = 0, bits = 0;
        m_raw->get_mem_image_format(&width, &height, &colours, &bits);
        if (width <= 0 || height <= 0)
            return Fail(error, kNoPicture);
        info = ClaimedInfo(width, height, true);
        return true;
    }

    bool Decode(RegionInfo &info, std::string &error) override
    {
        int code = m_raw->unpack();
        if (code == LIBRAW_SUCCESS)
            code = m_raw->dcraw_process();
        if (code != LIBRAW_SUCCESS)
            return Fail(error, Failure(code));
        const libraw_image_sizes_t &sizes = m_raw->imgdata.sizes;
        if (m_raw->imgdata.image == nullptr || sizes.width == 0 || sizes.height == 0)
            return Fail(error, kNoPicture);
        m_raw->PrepareOutputCurve();
        const bool sidesSwap = (sizes.flip & 4) != 0;
        m_upright =
            ClaimedInfo(sidesSwap ? sizes.height : sizes.width, sidesSwap ? sizes.width : sizes.height, true);
        info = m_upright;
        return true;
    }

    // The region is read out of the rendered picture turned as LibRaw's writers turn it.
    int Orientation() override { return 1; }

    // The rendered picture's 16-bit samples through LibRaw's 8-bit curve, as its writers take them:
    // the curve's high byte. A grey picture's one sample goes into all three channels.
    bool ReadRows(const PictureRegion &region, RegionRows &rows, std::vector<std::string> &warnings,
                  std::string &error) override
    {
        if (!RegionInside(region, m_upright.width, m_upright.height))
        {
            error = "The region asked for lies outside the picture.";
            return false;
        }
        if (m_raw->error_count() > 0)
            warnings.emplace_back(kReadThroughDamage);
        const unsigned short(*image)[4] = m_raw->imgdata.image;
        const unsigned short *curve = m_raw->imgdata.color.curve;
        const bool grey = m_raw->imgdata.idata.colors == 1;
        // Where an upright pixel lies in the picture as rendered, as LibRaw's flip_index finds it:
        // the sides swapped, then the rows mirrored, then the columns.
        const libraw_image_sizes_t &sizes = m_raw->imgdata.sizes;
        const auto stored = [&sizes](std::ptrdiff_t row, std::ptrdiff_t column) {
            if ((sizes.flip & 4) != 0)
                std::swap(row, column);
            if ((sizes.flip & 2) != 0)
                row = sizes.height - 1 - row;
            if ((sizes.flip & 1) != 0)
                column = sizes.width - 1 - column;
            return row * sizes.width + column;
        };
        const std::ptrdiff_t step = stored(0, 1) - stored(0, 0);
        BandTeller teller(region, rows);
        for (std::int32_t y = 0; y < region.height; ++y)
        {
            const unsigned short(*pixel)[4] = image + stored(region.y + y, region.x);
            unsigned char *out = rows.Row(y);
            for (std::int32_t x = 0; x < region.width; ++x, pixel += step, out += 3)
                for (int c = 0; c < 3; ++c)
                    out[c] = static_cast<unsigned char>(curve[(*pixel)[grey ? 0 : c]] >> 8);
            teller.Done(y + 1);
        }
        return true;
    }

    std::string FormatName() const override { return "camera RAW file"; }

private:
    // LibRaw's memory goes back as soon as the file is found wanting.
    bool Fail(std::string &error, std::string why)
    {
        m_raw.reset();
        error = std::move(why);
        return false;
    }

    std::unique_ptr<Renderer> m_raw;
    RegionInfo m_upright; // the rendered picture's size, turned
};
} // namespace

std::unique_ptr<PictureReader> OpenRawReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<RawReader>(data, size);
}
