// heif_reader.cpp - see heif_reader.h.
#include "heif_reader.h"

#include "byte_order.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
struct HeifDelete
{
    void operator()(heif_context *c) const { heif_context_free(c); }
    void operator()(const heif_image_handle *h) const { heif_image_handle_release(h); }
    void operator()(const heif_image *i) const { heif_image_release(i); }
    void operator()(heif_decoding_options *o) const { heif_decoding_options_free(o); }
};

template <class T> using HeifPtr = std::unique_ptr<T, HeifDelete>;

// The side of HEVC's largest coding tree block is 64 pixels, of AV1's largest superblock 128.
constexpr int kLargestCodingBlock = 128;
} // namespace

bool IsHeif(const unsigned char *data, std::size_t size)
{
    if (size < 16 || std::memcmp(data + 4, "ftyp", 4) != 0)
        return false;
    // The major brand, then the compatible brands up to the end of the box.
    const std::size_t end = std::min<std::size_t>(size, Be32(data));
    static const char *const kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                          "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4)
        for (const char *brand : kBrands)
            if (std::memcmp(data + at, brand, 4) == 0)
                return true;
    return false;
}

void PrepareHeif()
{
    heif_init(nullptr);
}

namespace
{
bool Failed(std::string &error, const char *what, const heif_error &e)
{
    error = std::string("HEIF: ") + what + ": " + e.message;
    return false;
}

class HeifReader final : public WholePictureReader
{
public:
    HeifReader(const unsigned char *data, std::size_t size) : WholePictureReader(data, size) {}

    // The primary picture's size as the file states it, turned as its transformations say.
    bool StatedSize(RegionInfo &info, std::string &error) override
    {
        m_context.reset(heif_context_alloc());
        if (m_context == nullptr)
        {
            error = "HEIF: not enough memory to read the file.";
            return false;
        }
        // A grid's tiles are decoded one after another on the calling thread, not by a pool of threads.
        heif_context_set_max_decoding_threads(m_context.get(), 0);
        heif_error e = heif_context_read_from_memory_without_copy(m_context.get(), m_data, m_size, nullptr);
        if (e.code != heif_error_Ok)
            return Failed(error, "the file cannot be read", e);
        heif_image_handle *primary = nullptr;
        e = heif_context_get_primary_image_handle(m_context.get(), &primary);
        m_handle.reset(primary);
        if (e.code != heif_error_Ok)
            return Failed(error, "the file has no picture", e);
        info = ClaimedInfo(heif_image_handle_get_width(m_handle.get()),
                           heif_image_handle_get_height(m_handle.get()), true);
        if (info.width <= 0 || info.height <= 0)
        {
            error = "HEIF: the picture has no pixels.";
            return false;
        }
        m_stated = info;
        return true;
    }

    bool Decode(RegionInfo &info, std::string &error) override
    {
        const HeifPtr<heif_decoding_options> options(heif_decoding_options_alloc());
        if (options == nullptr)
        {
            error = "HEIF: not enough memory to read the file.";
            return false;
        }
        options->ignore_transformations = 0;
        options->convert_hdr_to_8bit = 1;
        // The budget was judged on the primary picture's stated size, but a grid's own box may
        // claim a far larger canvas, which libheif would allocate before finding no tiles for it.
        // Nothing that libheif makes of a sound file is larger than the picture as stored, but
        // for the codec's padding of its pictures to whole coding blocks.
        const int storedSide = std::max(heif_image_handle_get_ispe_width(m_handle.get()),
                                        heif_image_handle_get_ispe_height(m_handle.get()));
        heif_context_set_maximum_image_size_limit(m_context.get(), storedSide + kLargestCodingBlock);
        heif_image *decoded = nullptr;
        const heif_error e = heif_decode_image(m_handle.get(), &decoded, heif_colorspace_RGB,
                                               heif_chroma_interleaved_RGB, options.get());
        m_image.reset(decoded);
        if (e.code != heif_error_Ok)
            return Failed(error, "the picture cannot be decoded", e);
        const int width = heif_image_get_width(m_image.get(), heif_channel_interleaved);
        const int height = heif_image_get_height(m_image.get(), heif_channel_interleaved);
        int stride = 0;
        const std::uint8_t *rows =
            heif_image_get_plane_readonly(m_image.get(), heif_channel_interleaved, &stride);
        if (rows == nullptr || width <= 0 || height <= 0 ||
            std::int64_t{width} * height > std::int64_t{m_stated.width} * m_stated.height ||
            stride < width * 3 ||
            heif_image_get_bits_per_pixel_range(m_image.get(), heif_channel_interleaved) != 8)
        {
            error = "HEIF: the decoder gave no usable picture.";
            return false;
        }
        info = m_stated;
        info.width = width;
        info.height = height;
        KeepRows(rows, static_cast<std::size_t>(stride), width, height);
        return true;
    }

    // libheif applies the file's transformations itself.
    int Orientation() override { return 1; }

    std::string FormatName() const override { return "HEIF picture"; }

private:
    HeifPtr<heif_context> m_context;
    HeifPtr<const heif_image_handle> m_handle;
    HeifPtr<const heif_image> m_image;
    RegionInfo m_stated;
};
} // namespace

std::unique_ptr<PictureReader> OpenHeifReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<HeifReader>(data, size);
}
