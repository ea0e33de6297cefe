// decode_fixtures.h - what the tests of decoding through the helper share: the run's scratch folder,
// test pictures and files written byte by byte, a client on the real helper, and the table of every
// good format with the pictures each is tried on.
#pragma once

#include "decode_client.h"
#include "exif_turn.h"
#include "exr_fixture.h"
#include "file_bytes.h"
#include "ilbm_fixture.h"
#include "jp2_fixture.h"
#include "pixel_file.h"
#include "png_bomb.h"
#include "tiff_float_fixture.h"
#include "raw_fixture.h"

#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <libheif/heif.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <wx/anidecod.h>
#include <wx/image.h>
#include <wx/imaggif.h>
#include <wx/wfstream.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/palette.h>
#include <wx/zstream.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

inline std::string g_dir; // this run's scratch directory, made by main

inline std::string Path(const std::string &name)
{
    return g_dir + "/" + name;
}

inline void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Convert(const std::string &args)
{
    return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0;
}

// Smooth gradients with a different slope per channel, so that swapped channels, rows or a
// shifted crop all show.
inline wxImage Pattern(int w, int h, int seed)
{
    wxImage img(w, h, false);
    unsigned char *d = img.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, d += 3)
        {
            d[0] = static_cast<unsigned char>(x * 7 + y * 3 + seed);
            d[1] = static_cast<unsigned char>(x * 2 + y * 11 + 2 * seed);
            d[2] = static_cast<unsigned char>((x ^ y) * 5 + 3 * seed);
        }
    return img;
}

// At most 16 colours, for the palette formats to store without loss.
inline wxImage FewColours(int w, int h, int seed)
{
    wxImage img(w, h, false);
    unsigned char *d = img.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, d += 3)
        {
            const int c = (x / 2 + y / 3 + seed) % 16;
            d[0] = static_cast<unsigned char>(c * 16);
            d[1] = static_cast<unsigned char>(255 - c * 16);
            d[2] = static_cast<unsigned char>((c * 97) & 255);
        }
    return img;
}

// The palette of FewColours, which the GIF writer needs to be given for an animation.
inline wxImage WithPalette(wxImage img)
{
    unsigned char r[16], g[16], b[16];
    for (int c = 0; c < 16; ++c)
    {
        r[c] = static_cast<unsigned char>(c * 16);
        g[c] = static_cast<unsigned char>(255 - c * 16);
        b[c] = static_cast<unsigned char>((c * 97) & 255);
    }
    img.SetPalette(wxPalette(16, r, g, b));
    return img;
}

inline wxString Wx(const std::string &s)
{
    return wxString::FromUTF8(s.c_str());
}

inline bool Save(wxImage img, const std::string &path, wxBitmapType type)
{
    return img.SaveFile(Wx(path), type);
}

// The animated cursor format, which nothing here writes: a RIFF "ACON" around one icon.
inline std::string AniFromIco(const std::string &ico, int w, int h)
{
    const std::string anih = Le32(36) + Le32(1) + Le32(1) + Le32(static_cast<std::uint32_t>(w)) +
                             Le32(static_cast<std::uint32_t>(h)) + Le32(32) + Le32(1) + Le32(10) + Le32(1);
    std::string icon = "icon" + Le32(static_cast<std::uint32_t>(ico.size())) + ico;
    if (icon.size() % 2)
        icon += '\0';
    const std::string list = "LIST" + Le32(static_cast<std::uint32_t>(4 + icon.size())) + "fram" + icon;
    const std::string body = "ACON" + std::string("anih") + Le32(36) + anih + list;
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// Decodes as the viewer does, each band of the square's rows taken out of the ring as it comes,
// and hands over the whole square upright, rows back to back, in `square`: the viewer turns only
// the grey it makes of them, and the tests hold the RGB of the square as shown.
struct Client
{
    DecodeClient client;
    std::vector<unsigned char> square;
    Client() { client.SetHelperPath(TARNEL_DECODE_PATH); }
    DecodedPicture Decode(const std::string &path)
    {
        DecodedPicture out;
        std::int32_t taken = 0;
        const auto take = [&](const unsigned char *ring, std::int32_t side, std::int32_t ringRows,
                              std::int32_t rows) {
            square.resize(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3);
            for (; taken < rows; ++taken)
                std::memcpy(square.data() +
                                static_cast<std::size_t>(taken) * static_cast<std::size_t>(side) * 3,
                            SquareRow(ring, side, ringRows, taken), static_cast<std::size_t>(side) * 3);
        };
        client.Decode(Wx(path), out, [&](const PartialSquare &part) {
            const std::int32_t side = std::min(part.width, part.height);
            take(part.rgb, side, part.ringRows, part.rows);
        });
        if (out.ok && out.squareOnly)
        {
            const std::int32_t side = std::min(out.width, out.height);
            take(out.rgb, side, out.ringRows, side);
            if (out.orientation > 1)
            {
                const std::vector<unsigned char> stored = square;
                for (std::int32_t y = 0; y < side; ++y)
                    for (std::int32_t x = 0; x < side; ++x)
                    {
                        const auto [ux, uy] = ShownAt(out.orientation, side, x, y);
                        const auto at = [side](std::int32_t px, std::int32_t py) {
                            return (static_cast<std::size_t>(py) * static_cast<std::size_t>(side) +
                                    static_cast<std::size_t>(px)) *
                                   3;
                        };
                        std::memcpy(square.data() + at(ux, uy), stored.data() + at(x, y), 3);
                    }
                out.orientation = 1;
            }
            out.rgb = square.data();
            out.ringRows = 0;
        }
        return out;
    }
};

inline ::testing::AssertionResult SamePixels(const DecodedPicture &got, const wxImage &want)
{
    if (!got.ok)
    {
        wxString log;
        for (const auto &m : got.loaderMessages)
            log += m.text + " | ";
        return ::testing::AssertionFailure()
               << "not decoded: " << got.reason.utf8_str() << " " << log.utf8_str();
    }
    if (got.width != want.GetWidth() || got.height != want.GetHeight())
        return ::testing::AssertionFailure() << got.width << "x" << got.height << " instead of "
                                             << want.GetWidth() << "x" << want.GetHeight();
    // A helper that decodes only the centred square hands over just that.
    const int side = std::min(got.width, got.height);
    const wxImage wanted =
        got.squareOnly ? want.GetSubImage(wxRect((got.width - side) / 2, (got.height - side) / 2, side, side))
                       : want;
    const std::size_t bytes =
        static_cast<std::size_t>(wanted.GetWidth()) * static_cast<std::size_t>(wanted.GetHeight()) * 3;
    for (std::size_t i = 0; i < bytes; ++i)
        if (got.rgb[i] != wanted.GetData()[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int{got.rgb[i]} << " instead of " << int{wanted.GetData()[i]};
    return ::testing::AssertionSuccess();
}

// A memory figure of a process's status, "VmRSS:" or "VmHWM:", in kB; -1 when it cannot be read.
inline long StatusKb(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kb = -1;
    while (in >> key)
        if (key == field && in >> kb)
            break;
    return kb;
}

// A failure must say something: a reason from the viewer or the loader's own messages.
inline ::testing::AssertionResult ReportedFailure(const DecodedPicture &got)
{
    if (got.ok)
        return ::testing::AssertionFailure() << "decoded " << got.width << "x" << got.height;
    if (got.reason.empty() && got.loaderMessages.empty())
        return ::testing::AssertionFailure() << "failed without any message";
    return ::testing::AssertionSuccess();
}

template <class T> std::string ParamName(const ::testing::TestParamInfo<T> &p)
{
    return p.param.name;
}

inline wxImage TrustedLoad(const std::string &path)
{
    wxLogNull quiet;
    wxImage img;
    img.LoadFile(Wx(path), wxBITMAP_TYPE_ANY, -1);
    return img;
}

// ---------------------------------------------------------------------------------------------
// Good files of every format and shape

struct Shape
{
    int w, h;
};

struct Format
{
    const char *name;
    // Writes a picture of the given shape made from pattern seed 0 and returns what a decode
    // must give: the generating pixels where the format is lossless, else a trusted decode.
    std::function<wxImage(const std::string &path, Shape s)> make;
    int maxSide;     // largest side the format stores
    int minSide = 1; // smallest side that the format's library reads
};

inline wxImage Lossless(const std::string &path, const wxImage &img, wxBitmapType type)
{
    return Save(img, path, type) ? img : wxImage();
}

// For the formats that wx writes with some loss (icons keep fewer colours).
inline wxImage Reloaded(const std::string &path, const wxImage &img, wxBitmapType type)
{
    return Save(img, path, type) ? TrustedLoad(path) : wxImage();
}

inline wxImage ViaConvert(const std::string &path, Shape s, const std::string &args)
{
    const std::string src = path + ".src.png";
    if (!Save(Pattern(s.w, s.h, 0), src, wxBITMAP_TYPE_PNG) || !Convert(src + " " + args + path))
        return wxImage();
    return TrustedLoad(path);
}

// Pure black and white, for the bitmap formats to store without loss.
inline wxImage BlackWhite(int w, int h)
{
    wxImage img(w, h, false);
    unsigned char *d = img.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, d += 3)
            d[0] = d[1] = d[2] = (x * 3 + y * 5 + x * y) % 7 < 3 ? 0 : 255;
    return img;
}

inline wxImage BitmapViaConvert(const std::string &path, Shape s, const std::string &args)
{
    const std::string src = path + ".src.png";
    const wxImage img = BlackWhite(s.w, s.h);
    return Save(img, src, wxBITMAP_TYPE_PNG) && Convert(src + " " + args + path) ? img : wxImage();
}

// 16-bit samples whose low bytes are mostly not their high bytes, so that a reader rounding them
// rather than keeping the high byte shows; what a decode must give is what the toolkit makes of
// the same samples in a 16-bit PNG.
inline wxImage Via16BitPng(const std::string &path, Shape s, const std::string &args)
{
    const std::string src = path + ".src.png", png = path + ".16.png";
    if (!Save(Pattern(s.w, s.h, 0), src, wxBITMAP_TYPE_PNG) ||
        !Convert(src + " -depth 16 -gamma 1.3 " + args + path) || !Convert(path + " -depth 16 PNG48:" + png))
        return wxImage();
    return TrustedLoad(png);
}

// A ramp of alpha that is nowhere fully transparent, where an encoder may change the colours.
inline std::vector<unsigned char> Translucent(int w, int h)
{
    std::vector<unsigned char> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = static_cast<unsigned char>(1 + (i * 37) % 255);
    return alpha;
}

inline std::vector<unsigned char> Rgba(const wxImage &img, const std::vector<unsigned char> &alpha)
{
    std::vector<unsigned char> rgba;
    for (std::size_t i = 0; i < alpha.size(); ++i)
    {
        rgba.insert(rgba.end(), img.GetData() + 3 * i, img.GetData() + 3 * i + 3);
        rgba.push_back(alpha[i]);
    }
    return rgba;
}

// A WebP file of img made here by libwebp's encoder, lossless or at quality 90, with alpha if given.
inline std::string EncodeWebp(const wxImage &img, bool lossless, const std::vector<unsigned char> &alpha = {})
{
    const int w = img.GetWidth(), h = img.GetHeight();
    std::uint8_t *out = nullptr;
    std::size_t size = 0;
    if (alpha.empty())
        size = lossless ? WebPEncodeLosslessRGB(img.GetData(), w, h, w * 3, &out)
                        : WebPEncodeRGB(img.GetData(), w, h, w * 3, 90, &out);
    else
    {
        const std::vector<unsigned char> rgba = Rgba(img, alpha);
        size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out)
                        : WebPEncodeRGBA(rgba.data(), w, h, w * 4, 90, &out);
    }
    std::string bytes(reinterpret_cast<const char *>(out), size);
    WebPFree(out);
    return bytes;
}

// An animation of the given frames, each lossless and covering the whole canvas.
inline std::string EncodeAnimatedWebp(const std::vector<wxImage> &frames)
{
    const int w = frames[0].GetWidth(), h = frames[0].GetHeight();
    WebPAnimEncoderOptions options;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config))
        return {};
    config.lossless = 1;
    WebPAnimEncoder *encoder = WebPAnimEncoderNew(w, h, &options);
    int timestamp = 0;
    for (const wxImage &frame : frames)
    {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = w;
        picture.height = h;
        picture.use_argb = 1;
        WebPPictureImportRGB(&picture, frame.GetData(), w * 3);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    std::string bytes(reinterpret_cast<const char *>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

// What libwebp makes of a lossy file in this process: the reference the helper must match.
inline wxImage WebpDecodedHere(const std::string &bytes)
{
    int w = 0, h = 0;
    std::uint8_t *rgb =
        WebPDecodeRGB(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), &w, &h);
    if (rgb == nullptr)
        return wxImage();
    wxImage img(w, h, false);
    std::memcpy(img.GetData(), rgb, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    WebPFree(rgb);
    return img;
}

inline wxImage WebpFile(const std::string &path, const std::string &bytes, bool lossless, const wxImage &img)
{
    if (bytes.empty())
        return wxImage();
    WriteFile(path, bytes);
    return lossless ? img : WebpDecodedHere(bytes);
}

// What libheif makes of the file's primary picture in this process, as 8-bit RGB.
inline wxImage HeifDecodedHere(const std::string &path)
{
    const std::string bytes = ReadFile(path);
    heif_context *context = heif_context_alloc();
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;
    wxImage img;
    if (heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok)
    {
        const int w = heif_image_get_width(image, heif_channel_interleaved);
        const int h = heif_image_get_height(image, heif_channel_interleaved);
        int stride = 0;
        const std::uint8_t *rows = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        img.Create(w, h, false);
        for (int y = 0; y < h; ++y)
            std::memcpy(img.GetData() + static_cast<std::size_t>(y * w * 3),
                        rows + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                        static_cast<std::size_t>(w) * 3);
    }
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return img;
}

// A HEIF file made by libheif's heif-enc from the pattern, with alpha if asked, at the given depth.
inline wxImage ViaHeifEnc(const std::string &path, Shape s, const std::string &args, bool alpha = false,
                          int bits = 8)
{
    wxImage img = Pattern(s.w, s.h, 0);
    if (alpha)
    {
        const std::vector<unsigned char> a = Translucent(s.w, s.h);
        img.SetAlpha();
        std::memcpy(img.GetAlpha(), a.data(), a.size());
    }
    const std::string src = path + ".src.png", deep = path + ".16.png";
    if (!Save(img, src, wxBITMAP_TYPE_PNG))
        return wxImage();
    std::string input = src;
    if (bits > 8)
    {
        if (!Convert(src + " -depth 16 PNG" + std::string(alpha ? "64:" : "48:") + deep))
            return wxImage();
        input = deep + " -b " + std::to_string(bits);
    }
    if (std::system(("heif-enc -q 90 " + args + " -o " + path + " " + input + " >/dev/null 2>&1").c_str()) !=
        0)
        return wxImage();
    return HeifDecodedHere(path);
}

// A JPEG XL codestream of img made here by libjxl's encoder, lossless or not, with alpha if given,
// its header giving the picture the orientation asked for.
inline std::string EncodeJxl(const wxImage &img, bool lossless, const std::vector<unsigned char> &alpha = {},
                             int orientation = 1)
{
    const JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(img.GetWidth());
    info.ysize = static_cast<std::uint32_t>(img.GetHeight());
    info.bits_per_sample = 8;
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    info.orientation = static_cast<JxlOrientation>(orientation);
    if (!alpha.empty())
    {
        info.alpha_bits = 8;
        info.num_extra_channels = 1;
    }
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS ||
        JxlEncoderSetColorEncoding(encoder.get(), &colour) != JXL_ENC_SUCCESS)
        return {};
    JxlEncoderFrameSettings *settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (lossless)
        JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    const std::size_t rgbBytes =
        static_cast<std::size_t>(img.GetWidth()) * static_cast<std::size_t>(img.GetHeight()) * 3;
    const std::vector<unsigned char> pixels =
        alpha.empty() ? std::vector<unsigned char>(img.GetData(), img.GetData() + rgbBytes)
                      : Rgba(img, alpha);
    const JxlPixelFormat format{alpha.empty() ? 3u : 4u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
        return {};
    JxlEncoderCloseInput(encoder.get());
    std::string out(256, '\0');
    std::size_t used = 0;
    for (;;)
    {
        auto *next = reinterpret_cast<std::uint8_t *>(&out[used]);
        std::size_t room = out.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &room);
        used = out.size() - room;
        if (status == JXL_ENC_SUCCESS)
            return out.substr(0, used);
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            return {};
        out.resize(out.size() * 2);
    }
}

// What libjxl makes of a lossy file in this process: the reference the helper must match.
inline wxImage JxlDecodedHere(const std::string &bytes)
{
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder.get(), reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    JxlDecoderCloseInput(decoder.get());
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    wxImage img;
    for (;;)
    {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        JxlBasicInfo info;
        std::size_t size = 0;
        if (status == JXL_DEC_BASIC_INFO && JxlDecoderGetBasicInfo(decoder.get(), &info) == JXL_DEC_SUCCESS)
            img.Create(static_cast<int>(info.xsize), static_cast<int>(info.ysize), false);
        else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER &&
                 JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) == JXL_DEC_SUCCESS)
            JxlDecoderSetImageOutBuffer(decoder.get(), &format, img.GetData(), size);
        else if (status == JXL_DEC_FULL_IMAGE)
            return img;
        else
            return wxImage();
    }
}

inline wxImage JxlFile(const std::string &path, const std::string &bytes, bool lossless, const wxImage &img)
{
    if (bytes.empty())
        return wxImage();
    WriteFile(path, bytes);
    return lossless ? img : JxlDecodedHere(bytes);
}

// A deep ILBM of the pattern, of 24 or 32 bit planes, which must come back whole: a 32-plane
// file's alpha and a mask plane are dropped.
inline std::function<wxImage(const std::string &, Shape)> DeepIlbmPattern(int planes, bool byteRun1,
                                                                          bool mask)
{
    return [=](const std::string &path, Shape s) {
        IlbmLayout layout;
        layout.planes = planes;
        layout.byteRun1 = byteRun1;
        layout.mask = mask;
        WriteFile(path, DeepIlbm(Pattern(s.w, s.h, 0), layout));
        return Pattern(s.w, s.h, 0);
    };
}

// A floating-point TIFF of the pattern, each byte v written as v / 255, which must come back as v:
// a grey file holds the pattern's red, shown inverted where 0 is white; alpha, a quarter, is dropped.
inline wxImage FloatTiffPattern(const std::string &path, Shape s, const FloatTiff &f)
{
    const wxImage img = Pattern(s.w, s.h, 0);
    const unsigned char *rgb = img.GetData();
    const int colours = f.grey ? 1 : 3;
    const auto at = [&](int x, int y, int c) { return rgb[static_cast<std::size_t>((y * s.w + x) * 3 + c)]; };
    if (!WriteFloatTiff(path, f, s.w, s.h,
                        [&](int x, int y, int c) { return c == colours ? 0.25 : at(x, y, c) / 255.0; }))
        return wxImage();
    if (!f.grey)
        return img;
    wxImage grey(s.w, s.h, false);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
        {
            const auto v = static_cast<unsigned char>(f.minIsWhite ? 255 - at(x, y, 0) : at(x, y, 0));
            grey.SetRGB(x, y, v, v, v);
        }
    return grey;
}

// A JPEG 2000 file of the pattern coded as asked, and what a decode must give: the pattern where
// the coding is lossless, else what OpenJPEG decodes of it in this process.
inline wxImage Jp2Rgb(const std::string &path, Shape s, const Jp2Coding &coding)
{
    const wxImage img = Pattern(s.w, s.h, 0);
    const std::string bytes = EncodeJp2(RgbPlanes(img), s.w, s.h, coding);
    if (bytes.empty())
        return wxImage();
    WriteFile(path, bytes);
    return coding.lossless ? img : Jp2DecodedHere(bytes, coding.jp2);
}

// Lossless samples of coding.precision bits, of the pattern's channels (the first alone for grey,
// with alpha for two components), whose low bits are not their high ones, so that a reader
// rounding a 16-bit sample or truncating another shows; lifted down by half their range when
// signed. What a decode must give is the 8 bits that the reader's rule leaves of each sample.
inline wxImage Jp2Deep(const std::string &path, Shape s, const Jp2Coding &coding, int components)
{
    const wxImage img = Pattern(s.w, s.h, 0);
    wxImage want(s.w, s.h, false);
    const std::size_t pixels = static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h);
    const int extra = static_cast<int>(coding.precision) - 8;
    const long upper = (1L << coding.precision) - 1;
    std::vector<Jp2Plane> planes(static_cast<std::size_t>(components), Jp2Plane(pixels));
    for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t c = 0; c < planes.size(); ++c)
        {
            // Grey is the pattern's first channel; alpha, the last component of two or four, a ramp.
            const bool alpha = components % 2 == 0 && c + 1 == planes.size();
            const long high = alpha ? static_cast<long>(1 + (i * 37) % 255)
                                    : img.GetData()[i * 3 + (components < 3 ? 0 : c)];
            const long v = high << extra |
                           static_cast<long>((i * 13 + c * 5) & static_cast<std::size_t>((1L << extra) - 1));
            planes[c][i] = static_cast<int>(coding.sgnd ? v - (1L << (coding.precision - 1)) : v);
            const auto shown =
                static_cast<unsigned char>(coding.precision == 16 ? v >> 8 : (v * 255 + upper / 2) / upper);
            if (components < 3 && c == 0)
                std::fill_n(want.GetData() + i * 3, 3, shown);
            else if (components >= 3 && c < 3)
                want.GetData()[i * 3 + c] = shown;
        }
    const std::string bytes = EncodeJp2(planes, s.w, s.h, coding);
    if (bytes.empty())
        return wxImage();
    WriteFile(path, bytes);
    return want;
}

// Y, Cb and Cr samples from the pattern's channels, the chroma subsampled as the coding says; what a
// decode must give is what OpenJPEG's own opj_decompress makes of the file.
inline wxImage Jp2Sycc(const std::string &path, Shape s, const Jp2Coding &coding)
{
    const wxImage img = Pattern(s.w, s.h, 0);
    const OPJ_UINT32 step = coding.chromaStep;
    const int cw = SubsampledSide(s.w, step), ch = SubsampledSide(s.h, step);
    std::vector<Jp2Plane> planes{Jp2Plane(static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h)),
                                 Jp2Plane(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch)),
                                 Jp2Plane(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch))};
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
        {
            const unsigned char *p =
                img.GetData() +
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(s.w) + static_cast<std::size_t>(x)) *
                    3;
            planes[0][static_cast<std::size_t>(y * s.w + x)] = p[0];
            if (x % static_cast<int>(step) == 0 && y % static_cast<int>(step) == 0)
                for (std::size_t c = 1; c < 3; ++c)
                    planes[c][static_cast<std::size_t>(y / static_cast<int>(step) * cw +
                                                       x / static_cast<int>(step))] = p[c];
        }
    const std::string bytes = EncodeJp2(planes, s.w, s.h, coding);
    // opj_decompress knows its input's kind by the name's ending.
    const std::string named = path + (coding.jp2 ? ".jp2" : ".j2k"), ppm = path + ".ppm";
    if (bytes.empty())
        return wxImage();
    WriteFile(path, bytes);
    WriteFile(named, bytes);
    if (std::system(("opj_decompress -quiet -i " + named + " -o " + ppm + " >/dev/null 2>&1").c_str()) != 0)
        return wxImage();
    return TrustedLoad(ppm);
}

// A DNG of the shape written here, and what LibRaw's dcraw_emu -w makes of it.
inline wxImage ViaDcrawEmu(const std::string &path, Shape s, DngLayout layout)
{
    layout.width = s.w;
    layout.height = s.h;
    if (!WriteDng(path, layout))
        return wxImage();
    const RawRendering rendered = DcrawEmu(path);
    wxImage img;
    if (!rendered.rgb.empty() && img.Create(rendered.width, rendered.height, false))
        std::memcpy(img.GetData(), rendered.rgb.data(), rendered.rgb.size());
    return img;
}

// LibRaw refuses a picture less than 22 pixels a side.
constexpr int kRawMinSide = 22;

const Format kFormats[] = {
    {"png_rgb8",
     [](const std::string &p, Shape s) { return Lossless(p, Pattern(s.w, s.h, 0), wxBITMAP_TYPE_PNG); },
     1 << 20},
    {"png_rgb16", [](const std::string &p, Shape s) { return ViaConvert(p, s, "-depth 16 PNG48:"); },
     1 << 20},
    {"png_grey",
     [](const std::string &p, Shape s) {
         wxImage img = Pattern(s.w, s.h, 0);
         img.SetOption(wxIMAGE_OPTION_PNG_FORMAT, wxPNG_TYPE_GREY);
         return Save(img, p, wxBITMAP_TYPE_PNG) ? TrustedLoad(p) : wxImage();
     },
     1 << 20},
    {"png_palette",
     [](const std::string &p, Shape s) {
         wxImage img = FewColours(s.w, s.h, 0);
         img.SetOption(wxIMAGE_OPTION_PNG_FORMAT, wxPNG_TYPE_PALETTE);
         return Lossless(p, img, wxBITMAP_TYPE_PNG);
     },
     1 << 20},
    {"png_alpha",
     [](const std::string &p, Shape s) {
         wxImage img = Pattern(s.w, s.h, 0);
         img.InitAlpha();
         for (int y = 0; y < s.h; ++y)
             for (int x = 0; x < s.w; ++x)
                 img.SetAlpha(x, y, static_cast<unsigned char>(x * 40 + y * 9));
         return Save(img, p, wxBITMAP_TYPE_PNG) ? Pattern(s.w, s.h, 0) : wxImage();
     },
     1 << 20},
    {"jpeg_baseline",
     [](const std::string &p, Shape s) {
         return Save(Pattern(s.w, s.h, 0), p, wxBITMAP_TYPE_JPEG) ? TrustedLoad(p) : wxImage();
     },
     65500},
    {"jpeg_progressive",
     [](const std::string &p, Shape s) { return ViaConvert(p, s, "-interlace Plane JPEG:"); }, 65500},
    {"jpeg_grey", [](const std::string &p, Shape s) { return ViaConvert(p, s, "-colorspace Gray JPEG:"); },
     65500},
    {"jpeg_cmyk", [](const std::string &p, Shape s) { return ViaConvert(p, s, "-colorspace CMYK JPEG:"); },
     65500},
    {"tiff_first_page",
     [](const std::string &p, Shape s) {
         const std::string a = p + ".a.png", b = p + ".b.png";
         if (!Save(Pattern(s.w, s.h, 0), a, wxBITMAP_TYPE_PNG) ||
             !Save(Pattern(s.w, s.h, 99), b, wxBITMAP_TYPE_PNG) ||
             !Convert(a + " " + b + " -compress LZW TIFF:" + p))
             return wxImage();
         return Pattern(s.w, s.h, 0);
     },
     1 << 20},
    // Floating-point TIFFs are read past libtiff's RGBA interface, which refuses them.
    {"tiff_float32_deflate_float_predictor",
     [](const std::string &p, Shape s) {
         return FloatTiffPattern(p, s,
                                 FloatTiffOf(32, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, ""));
     },
     1 << 20},
    {"tiff_float32_big_endian_lzw_float_predictor_tiles",
     [](const std::string &p, Shape s) {
         return FloatTiffPattern(p, s, FloatTiffOf(32, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, "bt"));
     },
     1 << 20},
    {"tiff_float32_alpha_tiles_planes",
     [](const std::string &p, Shape s) {
         return FloatTiffPattern(p, s, FloatTiffOf(32, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, "atp"));
     },
     1 << 20},
    {"tiff_float32_grey_min_is_white_alpha",
     [](const std::string &p, Shape s) {
         return FloatTiffPattern(p, s, FloatTiffOf(32, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, "wa"));
     },
     1 << 20},
    {"tiff_half_big_endian_planes",
     [](const std::string &p, Shape s) {
         return FloatTiffPattern(p, s, FloatTiffOf(16, COMPRESSION_NONE, PREDICTOR_NONE, "bp"));
     },
     1 << 20},
    {"tiff_half_grey_deflate_float_predictor",
     [](const std::string &p, Shape s) {
         return FloatTiffPattern(p, s,
                                 FloatTiffOf(16, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, "g"));
     },
     1 << 20},
    {"tiff_float24_big_endian_lzw_float_predictor",
     [](const std::string &p, Shape s) {
         return FloatTiffPattern(p, s, FloatTiffOf(24, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, "b"));
     },
     1 << 20},
    {"tiff_float64_big_endian_deflate_differences",
     [](const std::string &p, Shape s) {
         return FloatTiffPattern(p, s, FloatTiffOf(64, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, "b"));
     },
     1 << 20},
    {"gif_first_frame",
     [](const std::string &p, Shape s) {
         wxImageArray frames;
         frames.Add(WithPalette(FewColours(s.w, s.h, 0)));
         frames.Add(WithPalette(FewColours(s.w, s.h, 5)));
         wxFileOutputStream out(Wx(p));
         wxGIFHandler gif;
         if (!out.IsOk() || !gif.SaveAnimation(frames, &out, false, 100))
             return wxImage();
         return FewColours(s.w, s.h, 0);
     },
     65535},
    // Netpbm pictures are read by the helper's own reader, which must agree byte for byte with the
    // toolkit's on the 8-bit files that the toolkit reads right.
    {"pnm",
     [](const std::string &p, Shape s) { return Lossless(p, Pattern(s.w, s.h, 0), wxBITMAP_TYPE_PNM); },
     1 << 20},
    {"ppm_plain", [](const std::string &p, Shape s) { return ViaConvert(p, s, "-compress none PPM:"); },
     1 << 20},
    {"pgm_raw", [](const std::string &p, Shape s) { return ViaConvert(p, s, "-colorspace Gray PGM:"); },
     1 << 20},
    {"pgm_plain",
     [](const std::string &p, Shape s) { return ViaConvert(p, s, "-colorspace Gray -compress none PGM:"); },
     1 << 20},
    {"ppm_raw_16bit", [](const std::string &p, Shape s) { return Via16BitPng(p, s, "PPM:"); }, 1 << 20},
    {"ppm_plain_16bit",
     [](const std::string &p, Shape s) { return Via16BitPng(p, s, "-compress none PPM:"); }, 1 << 20},
    {"pgm_raw_16bit",
     [](const std::string &p, Shape s) { return Via16BitPng(p, s, "-colorspace Gray PGM:"); }, 1 << 20},
    {"pgm_plain_16bit",
     [](const std::string &p, Shape s) { return Via16BitPng(p, s, "-colorspace Gray -compress none PGM:"); },
     1 << 20},
    {"pbm_raw", [](const std::string &p, Shape s) { return BitmapViaConvert(p, s, "PBM:"); }, 1 << 20},
    {"pbm_plain", [](const std::string &p, Shape s) { return BitmapViaConvert(p, s, "-compress none PBM:"); },
     1 << 20},
    {"pcx",
     [](const std::string &p, Shape s) { return Lossless(p, Pattern(s.w, s.h, 0), wxBITMAP_TYPE_PCX); },
     65535},
    // Deep ILBM is read by the helper's own reader, the palette kinds by the toolkit's IFF handler.
    {"ilbm_24_planes_byterun1", DeepIlbmPattern(24, true, false), 65535},
    {"ilbm_24_planes_uncompressed", DeepIlbmPattern(24, false, false), 65535},
    {"ilbm_32_planes_byterun1_alpha_dropped", DeepIlbmPattern(32, true, false), 65535},
    {"ilbm_32_planes_uncompressed_mask_plane", DeepIlbmPattern(32, false, true), 65535},
    {"ilbm_24_planes_netpbm",
     [](const std::string &p, Shape s) {
         const std::string ppm = p + ".ppm";
         if (!Save(Pattern(s.w, s.h, 0), ppm, wxBITMAP_TYPE_PNM) ||
             std::system(("ppmtoilbm -24force " + ppm + " >" + p + " 2>/dev/null").c_str()) != 0)
             return wxImage();
         return Pattern(s.w, s.h, 0);
     },
     65535},
    {"iff_8_planes_colour_map",
     [](const std::string &p, Shape s) {
         IlbmLayout layout;
         layout.byteRun1 = true;
         WriteFile(p, PaletteIlbm(FewColours(s.w, s.h, 0), layout));
         // The toolkit takes a colour map for the Amiga's 4 bits a channel, each widened to 8.
         wxImage want = FewColours(s.w, s.h, 0);
         unsigned char *v = want.GetData();
         for (std::size_t i = 0; i < static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h) * 3; ++i)
             v[i] = static_cast<unsigned char>((v[i] >> 4) * 17);
         return want;
     },
     65535},
    {"ico",
     [](const std::string &p, Shape s) { return Reloaded(p, Pattern(s.w, s.h, 0), wxBITMAP_TYPE_ICO); }, 256},
    {"cur",
     [](const std::string &p, Shape s) { return Reloaded(p, Pattern(s.w, s.h, 0), wxBITMAP_TYPE_CUR); }, 256},
    {"ani",
     [](const std::string &p, Shape s) {
         const std::string ico = p + ".ico";
         if (!Save(Pattern(s.w, s.h, 0), ico, wxBITMAP_TYPE_ICO))
             return wxImage();
         WriteFile(p, AniFromIco(ReadFile(ico), s.w, s.h));
         return TrustedLoad(ico);
     },
     256},
    {"tga",
     [](const std::string &p, Shape s) { return Lossless(p, Pattern(s.w, s.h, 0), wxBITMAP_TYPE_TGA); },
     65535},
    {"xpm",
     [](const std::string &p, Shape s) { return Lossless(p, FewColours(s.w, s.h, 0), wxBITMAP_TYPE_XPM); },
     1 << 20},
    {"bmp",
     [](const std::string &p, Shape s) { return Lossless(p, Pattern(s.w, s.h, 0), wxBITMAP_TYPE_BMP); },
     1 << 20},
    // WebP is read by libwebp, HEIF and AVIF by libheif, inside the helper; alpha is dropped.
    {"webp_lossless",
     [](const std::string &p, Shape s) {
         const wxImage img = Pattern(s.w, s.h, 0);
         return WebpFile(p, EncodeWebp(img, true), true, img);
     },
     16383},
    {"webp_lossless_alpha",
     [](const std::string &p, Shape s) {
         const wxImage img = Pattern(s.w, s.h, 0);
         return WebpFile(p, EncodeWebp(img, true, Translucent(s.w, s.h)), true, img);
     },
     16383},
    {"webp_lossy",
     [](const std::string &p, Shape s) {
         const wxImage img = Pattern(s.w, s.h, 0);
         return WebpFile(p, EncodeWebp(img, false), false, img);
     },
     16383},
    {"webp_lossy_alpha",
     [](const std::string &p, Shape s) {
         const wxImage img = Pattern(s.w, s.h, 0);
         return WebpFile(p, EncodeWebp(img, false, Translucent(s.w, s.h)), false, img);
     },
     16383},
    {"webp_animation_first_frame",
     [](const std::string &p, Shape s) {
         const wxImage first = Pattern(s.w, s.h, 0);
         return WebpFile(p, EncodeAnimatedWebp({first, Pattern(s.w, s.h, 77)}), true, first);
     },
     16383},
    {"heic", [](const std::string &p, Shape s) { return ViaHeifEnc(p, s, ""); }, 1 << 20},
    {"heic_alpha", [](const std::string &p, Shape s) { return ViaHeifEnc(p, s, "", true); }, 1 << 20},
    {"heic_10bit", [](const std::string &p, Shape s) { return ViaHeifEnc(p, s, "", false, 10); }, 1 << 20},
    {"avif", [](const std::string &p, Shape s) { return ViaHeifEnc(p, s, "-A"); }, 1 << 20},
    {"avif_alpha", [](const std::string &p, Shape s) { return ViaHeifEnc(p, s, "-A", true); }, 1 << 20},
    {"jxl_lossless",
     [](const std::string &p, Shape s) {
         const wxImage img = Pattern(s.w, s.h, 0);
         return JxlFile(p, EncodeJxl(img, true), true, img);
     },
     1 << 20},
    {"jxl_lossless_alpha",
     [](const std::string &p, Shape s) {
         const wxImage img = Pattern(s.w, s.h, 0);
         return JxlFile(p, EncodeJxl(img, true, Translucent(s.w, s.h)), true, img);
     },
     1 << 20},
    {"jxl_lossy",
     [](const std::string &p, Shape s) {
         const wxImage img = Pattern(s.w, s.h, 0);
         return JxlFile(p, EncodeJxl(img, false), false, img);
     },
     1 << 20},
    // OpenEXR is read by the OpenEXR library inside the helper, its light shown through sRGB.
    {"exr_half_none", [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::NO_COMPRESSION}); },
     1 << 20},
    {"exr_half_rle", [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::RLE_COMPRESSION}); },
     1 << 20},
    {"exr_half_zips", [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::ZIPS_COMPRESSION}); },
     1 << 20},
    {"exr_half_zip", [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::ZIP_COMPRESSION}); },
     1 << 20},
    {"exr_half_piz", [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::PIZ_COMPRESSION}); },
     1 << 20},
    {"exr_half_pxr24",
     [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::PXR24_COMPRESSION}); }, 1 << 20},
    {"exr_half_b44",
     [](const std::string &p, Shape s) {
         ExrLayout layout{Imf::B44_COMPRESSION};
         layout.lossy = true;
         return WriteExr(p, s.w, s.h, layout);
     },
     1 << 20},
    {"exr_half_b44a",
     [](const std::string &p, Shape s) {
         ExrLayout layout{Imf::B44A_COMPRESSION};
         layout.lossy = true;
         return WriteExr(p, s.w, s.h, layout);
     },
     1 << 20},
    {"exr_half_dwaa",
     [](const std::string &p, Shape s) {
         ExrLayout layout{Imf::DWAA_COMPRESSION};
         layout.lossy = true;
         return WriteExr(p, s.w, s.h, layout);
     },
     1 << 20},
    {"exr_half_dwab",
     [](const std::string &p, Shape s) {
         ExrLayout layout{Imf::DWAB_COMPRESSION};
         layout.lossy = true;
         return WriteExr(p, s.w, s.h, layout);
     },
     1 << 20},
    {"exr_float_zip",
     [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::ZIP_COMPRESSION, Imf::FLOAT}); },
     1 << 20},
    {"exr_float_pxr24",
     [](const std::string &p, Shape s) {
         ExrLayout layout{Imf::PXR24_COMPRESSION, Imf::FLOAT};
         layout.lossy = true;
         return WriteExr(p, s.w, s.h, layout);
     },
     1 << 20},
    {"exr_uint_piz",
     [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::PIZ_COMPRESSION, Imf::UINT}); },
     1 << 20},
    {"exr_rgba_alpha_ignored",
     [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::ZIP_COMPRESSION, Imf::HALF, "RGBA"}); },
     1 << 20},
    {"exr_missing_green_black",
     [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::ZIP_COMPRESSION, Imf::HALF, "RB"}); },
     1 << 20},
    {"exr_y_grey",
     [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::PIZ_COMPRESSION, Imf::HALF, "Y"}); },
     1 << 20},
    {"exr_luminance_chroma", [](const std::string &p, Shape s) { return WriteExrLuminanceChroma(p, s.w, s.h); },
     1 << 20},
    {"exr_negative_origin",
     [](const std::string &p, Shape s) {
         ExrLayout layout;
         layout.originX = -37;
         layout.originY = -11;
         return WriteExr(p, s.w, s.h, layout);
     },
     1 << 20},
    {"exr_first_part", [](const std::string &p, Shape s) { return WriteExrMultiPart(p, s.w, s.h); }, 1 << 20},
    {"exr_tiled_none",
     [](const std::string &p, Shape s) {
         return WriteExr(p, s.w, s.h, {Imf::NO_COMPRESSION, Imf::HALF, "RGB", true, 5, -9});
     },
     1 << 20},
    {"exr_tiled_zip",
     [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::ZIP_COMPRESSION, Imf::HALF, "RGB", true}); },
     1 << 20},
    {"exr_tiled_piz_float",
     [](const std::string &p, Shape s) {
         return WriteExr(p, s.w, s.h, {Imf::PIZ_COMPRESSION, Imf::FLOAT, "RGB", true, -20, 3});
     },
     1 << 20},
    {"exr_tiled_rle_y_grey",
     [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::RLE_COMPRESSION, Imf::HALF, "Y", true}); },
     1 << 20},
    {"exr_tiled_dwaa",
     [](const std::string &p, Shape s) {
         return WriteExr(p, s.w, s.h, {Imf::DWAA_COMPRESSION, Imf::HALF, "RGB", true, 0, 0, true});
     },
     1 << 20},
    {"exr_tiled_b44_uint",
     [](const std::string &p, Shape s) { return WriteExr(p, s.w, s.h, {Imf::B44_COMPRESSION, Imf::UINT, "RGB", true}); },
     1 << 20},
    // JPEG 2000 is read by OpenJPEG inside the helper, the square alone; alpha is dropped.
    {"jp2_lossless", [](const std::string &p, Shape s) { return Jp2Rgb(p, s, {}); }, 1 << 20},
    {"jp2_lossy",
     [](const std::string &p, Shape s) {
         Jp2Coding coding;
         coding.lossless = false;
         return Jp2Rgb(p, s, coding);
     },
     1 << 20},
    {"j2k_lossy_tiled_rpcl",
     [](const std::string &p, Shape s) {
         Jp2Coding coding;
         coding.jp2 = false;
         coding.lossless = false;
         coding.tile = 64;
         coding.resolutions = 4;
         coding.order = OPJ_RPCL;
         return Jp2Rgb(p, s, coding);
     },
     1 << 20},
    {"jp2_grey",
     [](const std::string &p, Shape s) {
         Jp2Coding coding;
         coding.space = OPJ_CLRSPC_GRAY;
         return Jp2Deep(p, s, coding, 1);
     },
     1 << 20},
    {"jp2_rgba_12bit",
     [](const std::string &p, Shape s) {
         Jp2Coding coding;
         coding.precision = 12;
         return Jp2Deep(p, s, coding, 4);
     },
     1 << 20},
    {"j2k_grey_alpha_16bit_signed",
     [](const std::string &p, Shape s) {
         Jp2Coding coding;
         coding.jp2 = false;
         coding.precision = 16;
         coding.sgnd = true;
         coding.space = OPJ_CLRSPC_GRAY;
         return Jp2Deep(p, s, coding, 2);
     },
     1 << 20},
    {"jp2_sycc_420",
     [](const std::string &p, Shape s) {
         Jp2Coding coding;
         coding.space = OPJ_CLRSPC_SYCC;
         coding.chromaStep = 2;
         return Jp2Sycc(p, s, coding);
     },
     1 << 20},
    {"j2k_subsampled_chroma_lossy",
     [](const std::string &p, Shape s) {
         Jp2Coding coding;
         coding.jp2 = false;
         coding.lossless = false;
         coding.space = OPJ_CLRSPC_UNSPECIFIED;
         coding.chromaStep = 2;
         return Jp2Sycc(p, s, coding);
     },
     1 << 20},
    // Camera RAW files are rendered by LibRaw inside the helper, as its dcraw_emu -w renders them.
    {"dng_rggb_16bit", [](const std::string &p, Shape s) { return ViaDcrawEmu(p, s, DngLayout()); }, 65000,
     kRawMinSide},
    {"dng_gbrg_12bit",
     [](const std::string &p, Shape s) {
         DngLayout layout;
         layout.bits = 12;
         layout.cfa = {1, 2, 0, 1};
         return ViaDcrawEmu(p, s, layout);
     },
     65000, kRawMinSide},
    {"dng_linear_raw_rgb",
     [](const std::string &p, Shape s) {
         DngLayout layout;
         layout.linearChannels = 3;
         return ViaDcrawEmu(p, s, layout);
     },
     65000, kRawMinSide},
    {"dng_monochrome",
     [](const std::string &p, Shape s) {
         DngLayout layout;
         layout.linearChannels = 1;
         return ViaDcrawEmu(p, s, layout);
     },
     65000, kRawMinSide},
};

const Shape kShapes[] = {{1, 1}, {2, 2}, {3, 3}, {1, 500}, {99, 150}};

// A little-endian TIFF whose one directory claims w x h pixels of 8-bit RGB in one strip of 16
// bytes, stored with the given compression (1: none, 5: LZW).
inline std::string TiffClaiming(std::uint32_t w, std::uint32_t h, std::uint32_t compression)
{
    auto entry = [](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
        return Le16(tag) + Le16(type) + Le32(count) + Le32(value);
    };
    std::string t = "II*" + std::string(1, '\0') + Le32(8) + Le16(9) + entry(256, 4, 1, w) +
                    entry(257, 4, 1, h) + entry(258, 3, 1, 8) + entry(259, 3, 1, compression) +
                    entry(262, 3, 1, 2) + entry(273, 4, 1, 200) + entry(277, 3, 1, 3) + entry(278, 4, 1, h) +
                    entry(279, 4, 1, 16) + Le32(0);
    t.resize(200, '\0');
    return t + std::string(16, '\x40');
}

inline std::string Written(const std::string &name, const std::string &bytes)
{
    WriteFile(Path(name), bytes);
    return Path(name);
}
