// webp_reader.cpp - see webp_reader.h.
#include "webp_reader.h"

#include "byte_order.h"
#include "exif_orientation.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
constexpr const char *kDamaged = "WebP: the picture's data is damaged or cut short.";

// Columns and rows decoded past each side of the region; see the header.
constexpr std::int32_t kCropMargin = 2;

// How much more of the file each incremental step gives the decoder: small enough that a band's
// rows come out soon after they are decoded, large enough that the steps cost nothing.
constexpr std::size_t kStepBytes = std::size_t{64} << 10;

struct AnimDecoderDelete
{
    void operator()(WebPAnimDecoder *d) const { WebPAnimDecoderDelete(d); }
};
struct IncrementalDecoderDelete
{
    void operator()(WebPIDecoder *d) const { WebPIDelete(d); }
};

// Copies rows [from, to) of the region out of an RGB buffer whose top left pixel is the picture's
// (left, top).
void CopyRows(const std::uint8_t *in, int stride, std::int32_t left, std::int32_t top,
              const PictureRegion &region, std::int32_t from, std::int32_t to, RegionRows &out,
              BandTeller &teller)
{
    const std::size_t rowBytes = static_cast<std::size_t>(region.width) * 3;
    for (std::int32_t y = from; y < to; ++y)
    {
        std::memcpy(out.Row(y),
                    in + static_cast<std::ptrdiff_t>(region.y + y - top) * stride + (region.x - left) * 3,
                    rowBytes);
        teller.Done(y + 1);
    }
}

bool DecodeStill(const unsigned char *data, std::size_t size, const WebPBitstreamFeatures &features,
                 const PictureRegion &region, RegionRows &out)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return false;
    const std::int32_t left = std::max(region.x - kCropMargin, 0) & ~1;
    const std::int32_t top = std::max(region.y - kCropMargin, 0) & ~1;
    config.options.use_cropping = 1;
    config.options.crop_left = left;
    config.options.crop_top = top;
    config.options.crop_width = std::min(region.x + region.width + kCropMargin, features.width) - left;
    config.options.crop_height = std::min(region.y + region.height + kCropMargin, features.height) - top;
    config.output.colorspace = MODE_RGB;
    std::unique_ptr<WebPIDecoder, IncrementalDecoderDelete> decoder(WebPIDecode(nullptr, 0, &config));
    if (decoder == nullptr)
        return false;

    std::int32_t copied = 0;
    BandTeller teller(region, out);
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t given = std::min(size, kStepBytes);; given = std::min(size, given + kStepBytes))
    {
        status = WebPIUpdate(decoder.get(), data, given);
        int decodedRows = 0, width = 0, height = 0, stride = 0;
        const std::uint8_t *decoded = WebPIDecGetRGB(decoder.get(), &decodedRows, &width, &height, &stride);
        if (decoded != nullptr)
        {
            const std::int32_t done = std::clamp(top + decodedRows - region.y, 0, region.height);
            CopyRows(decoded, stride, left, top, region, copied, done, out, teller);
            copied = done;
        }
        // Rows the decoder has given out are final, so a file cut short after the region's rows
        // still shows them.
        if (status != VP8_STATUS_SUSPENDED || given == size || copied == region.height)
            break;
    }
    // The decoder reads its output buffer until it goes; the buffer is the config's to free.
    decoder.reset();
    WebPFreeDecBuffer(&config.output);
    return (status == VP8_STATUS_OK || status == VP8_STATUS_SUSPENDED) && copied == region.height;
}

// The animation decoder draws each frame onto the canvas, where the first one may cover only a
// part; what it does not cover is transparent black.
bool DecodeFirstFrame(const unsigned char *data, std::size_t size, const WebPBitstreamFeatures &features,
                      const PictureRegion &region, RegionRows &out)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return false;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData bytes{data, size};
    const std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&bytes, &options));
    WebPAnimInfo info;
    if (decoder == nullptr || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        info.canvas_width != static_cast<std::uint32_t>(features.width) ||
        info.canvas_height != static_cast<std::uint32_t>(features.height))
        return false;
    std::uint8_t *rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp))
        return false;
    BandTeller teller(region, out);
    for (std::int32_t y = 0; y < region.height; ++y)
    {
        const std::uint8_t *in =
            rgba + (static_cast<std::size_t>(region.y + y) * static_cast<std::size_t>(features.width) +
                    static_cast<std::size_t>(region.x)) *
                       4;
        unsigned char *rgb = out.Row(y);
        for (std::int32_t x = 0; x < region.width; ++x, in += 4, rgb += 3)
            std::memcpy(rgb, in, 3);
        teller.Done(y + 1);
    }
    return true;
}

bool ReadFeatures(const unsigned char *data, std::size_t size, WebPBitstreamFeatures &features,
                  std::string &error)
{
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK || features.width <= 0 ||
        features.height <= 0)
    {
        error = "WebP: the file is damaged or not a WebP picture.";
        return false;
    }
    return true;
}

// The size that the first chunk claims, an extended file's canvas, else the lossy or lossless
// frame's, read without libwebp.
bool PeekSize(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h)
{
    if (size < 30)
        return false;
    const unsigned char *chunk = data + 12, *body = data + 20;
    if (std::memcmp(chunk, "VP8X", 4) == 0)
    {
        w = 1 + std::int64_t{Le16(body + 4) | std::uint32_t{body[6]} << 16};
        h = 1 + std::int64_t{Le16(body + 7) | std::uint32_t{body[9]} << 16};
        return true;
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0 && body[0] == 0x2F)
    {
        const std::uint32_t bits = Le32(body + 1);
        w = 1 + std::int64_t{bits & 0x3FFF};
        h = 1 + std::int64_t{(bits >> 14) & 0x3FFF};
        return true;
    }
    if (std::memcmp(chunk, "VP8 ", 4) == 0 && std::memcmp(body + 3, "\x9d\x01\x2a", 3) == 0)
    {
        w = Le16(body + 6) & 0x3FFF;
        h = Le16(body + 8) & 0x3FFF;
        return true;
    }
    return false;
}

// The EXIF chunk among the RIFF container's chunks, each padded to an even length, within the
// size that the container states.
int ExifChunkOrientation(const unsigned char *data, std::size_t size)
{
    const std::size_t end = std::min<std::size_t>(size, std::size_t{8} + Le32(data + 4));
    std::size_t pos = 12;
    while (pos + 8 <= end)
    {
        const std::size_t length = Le32(data + pos + 4);
        if (length > end - pos - 8)
            break;
        if (std::memcmp(data + pos, "EXIF", 4) == 0)
            return ExifBlockOrientation(data + pos + 8, length);
        pos += 8 + length + (length & 1);
    }
    return 1;
}

class WebpReader final : public PictureReader
{
public:
    using PictureReader::PictureReader;

    bool StatedSize(RegionInfo &info, std::string &) override
    {
        std::int64_t w = 0, h = 0;
        info = PeekSize(m_data, m_size, w, h) ? ClaimedInfo(w, h, false) : RegionInfo();
        return true;
    }

    // An animation's canvas is held whole, and so is the alpha plane of a picture with
    // transparency.
    bool Decode(RegionInfo &info, std::string &error) override
    {
        if (!ReadFeatures(m_data, m_size, m_features, error))
            return false;
        info.width = m_features.width;
        info.height = m_features.height;
        info.heldWhole = m_features.has_animation != 0 || m_features.has_alpha != 0;
        return true;
    }

    int Orientation() override { return ExifChunkOrientation(m_data, m_size); }

    // libwebp warns of nothing.
    bool ReadRows(const PictureRegion &region, RegionRows &rows, std::vector<std::string> &,
                  std::string &error) override
    {
        if (!RegionInside(region, m_features.width, m_features.height))
        {
            error = "WebP: the region lies outside the picture.";
            return false;
        }
        const bool decoded = m_features.has_animation != 0
                                 ? DecodeFirstFrame(m_data, m_size, m_features, region, rows)
                                 : DecodeStill(m_data, m_size, m_features, region, rows);
        if (!decoded)
            error = kDamaged;
        return decoded;
    }

    std::string FormatName() const override { return "WebP"; }

private:
    WebPBitstreamFeatures m_features{};
};
} // namespace

bool IsWebp(const unsigned char *data, std::size_t size)
{
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

std::unique_ptr<PictureReader> OpenWebpReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<WebpReader>(data, size);
}
