// webp_reader.cpp - see webp_reader.h.
#include "webp_reader.h"

#include "decode_protocol.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace
{
// Lets the unique_ptr in DecodeFirstFrame release the decoder through libwebp on every return
// path.
struct AnimDecoderDelete
{
    void operator()(WebPAnimDecoder *d) const { WebPAnimDecoderDelete(d); }
};

// Decodes straight into the image's own buffer, so out must already have the size that ReadWebp
// read from the header.
bool DecodeStill(const unsigned char *data, std::size_t size, wxImage &out)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return false;
    config.output.colorspace = MODE_RGB;
    // libwebp writes to the buffer given here instead of allocating one. Rows are packed without
    // padding: a width of 100 gives a stride of 300.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.GetData();
    config.output.u.RGBA.stride = out.GetWidth() * 3;
    config.output.u.RGBA.size =
        static_cast<std::size_t>(out.GetWidth()) * static_cast<std::size_t>(out.GetHeight()) * 3;
    const bool ok = WebPDecode(data, size, &config) == VP8_STATUS_OK;
    // Frees only what libwebp allocated itself; external memory such as out's pixels is left
    // alone.
    WebPFreeDecBuffer(&config.output);
    return ok;
}

// The animation decoder draws each frame onto the canvas, where the first one may cover only a
// part; what it does not cover is transparent black.
bool DecodeFirstFrame(const unsigned char *data, std::size_t size, wxImage &out)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return false;
    // The animation decoder offers only four-channel output, so alpha is dropped in the copy
    // below.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData bytes{data, size};
    const std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&bytes, &options));
    WebPAnimInfo info;
    // The copy below takes its pixel count from out, so a canvas of another size would make it
    // read past the frame or misplace rows.
    if (decoder == nullptr || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        info.canvas_width != static_cast<std::uint32_t>(out.GetWidth()) ||
        info.canvas_height != static_cast<std::uint32_t>(out.GetHeight()))
        return false;
    // Will point into memory the decoder owns, so the pixels must be copied before the decoder
    // goes.
    std::uint8_t *rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp))
        return false;
    unsigned char *rgb = out.GetData();
    const std::size_t pixels =
        static_cast<std::size_t>(out.GetWidth()) * static_cast<std::size_t>(out.GetHeight());
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3, rgba += 4)
        std::memcpy(rgb, rgba, 3);
    return true;
}
} // namespace

bool IsWebp(const unsigned char *data, std::size_t size)
{
    // The length test comes first to keep both compares within the data. Bytes 4 to 7 hold the
    // RIFF size and are not checked.
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

ReadResult ReadWebp(const unsigned char *data, std::size_t size, std::int32_t maxSide, std::int64_t &w,
                    std::int64_t &h, wxImage &out, wxString &error)
{
    WebPBitstreamFeatures features;
    if (!IsWebp(data, size) || WebPGetFeatures(data, size, &features) != VP8_STATUS_OK ||
        features.width <= 0 || features.height <= 0)
    {
        error = "WebP: the file is damaged or not a WebP picture.";
        return ReadResult::kFailed;
    }
    // Set before the budget check, so the caller has the size even when the result is kTooLarge.
    w = features.width;
    h = features.height;
    if (decodeproto::OverBudget(w, h, maxSide))
        return ReadResult::kTooLarge;
    // False skips clearing the pixels, since a successful decode overwrites them all.
    if (!out.Create(features.width, features.height, false))
    {
        error = "WebP: not enough memory for the picture.";
        return ReadResult::kFailed;
    }
    const bool decoded =
        features.has_animation ? DecodeFirstFrame(data, size, out) : DecodeStill(data, size, out);
    if (!decoded)
    {
        // A failed decode may have written some rows, so the partial picture is discarded.
        out.Destroy();
        error = "WebP: the picture's data is damaged or cut short.";
        return ReadResult::kFailed;
    }
    return ReadResult::kDecoded;
}
