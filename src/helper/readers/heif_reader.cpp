// heif_reader.cpp - see heif_reader.h.
#include "heif_reader.h"

#include "byte_order.h"
#include "decode_protocol.h"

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

ReadResult Failed(wxString &error, const char *what, const heif_error &e)
{
    error = wxString::Format("HEIF: %s: %s", what, wxString::FromUTF8(e.message));
    return ReadResult::kFailed;
}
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

ReadResult ReadHeif(const unsigned char *data, std::size_t size, std::int32_t maxSide, std::int64_t &w,
                    std::int64_t &h, wxImage &out, wxString &error)
{
    const HeifPtr<heif_context> context(heif_context_alloc());
    if (context == nullptr)
    {
        error = "HEIF: not enough memory to read the file.";
        return ReadResult::kFailed;
    }
    // A grid's tiles are decoded one after another on the calling thread, not by a pool of threads.
    heif_context_set_max_decoding_threads(context.get(), 0);
    heif_error e = heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr);
    if (e.code != heif_error_Ok)
        return Failed(error, "the file cannot be read", e);
    heif_image_handle *primary = nullptr;
    e = heif_context_get_primary_image_handle(context.get(), &primary);
    const HeifPtr<const heif_image_handle> handle(primary);
    if (e.code != heif_error_Ok)
        return Failed(error, "the file has no picture", e);
    // Turned a quarter, the picture's sides swap; the budget does not mind which is which.
    w = heif_image_handle_get_width(handle.get());
    h = heif_image_handle_get_height(handle.get());
    if (w <= 0 || h <= 0)
    {
        error = "HEIF: the picture has no pixels.";
        return ReadResult::kFailed;
    }
    if (decodeproto::OverBudget(w, h, maxSide))
        return ReadResult::kTooLarge;

    const HeifPtr<heif_decoding_options> options(heif_decoding_options_alloc());
    if (options == nullptr)
    {
        error = "HEIF: not enough memory to read the file.";
        return ReadResult::kFailed;
    }
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    heif_image *decoded = nullptr;
    e = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                          options.get());
    const HeifPtr<const heif_image> image(decoded);
    if (e.code != heif_error_Ok)
        return Failed(error, "the picture cannot be decoded", e);
    const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t *rows = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (rows == nullptr || iw <= 0 || ih <= 0 || static_cast<std::int64_t>(iw) * ih > w * h ||
        stride < iw * 3 || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
    {
        error = "HEIF: the decoder gave no usable picture.";
        return ReadResult::kFailed;
    }
    if (!out.Create(iw, ih, false))
    {
        error = "HEIF: not enough memory for the picture.";
        return ReadResult::kFailed;
    }
    w = iw;
    h = ih;
    for (int y = 0; y < ih; ++y)
        std::memcpy(out.GetData() + static_cast<std::size_t>(y) * static_cast<std::size_t>(iw) * 3,
                    rows + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                    static_cast<std::size_t>(iw) * 3);
    return ReadResult::kDecoded;
}
