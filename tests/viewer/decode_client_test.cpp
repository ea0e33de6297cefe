// The viewer's decoding through tarnel-decode, without a frame: every format and shape comes
// back with the right pixels, and no bad file, bad path or misbehaving helper crashes or hangs the
// viewer or goes without an error. Every file is made here at run time.
#include "decode_client.h"
#include "file_bytes.h"
#include "pixel_file.h"
#include "png_bomb.h"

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

namespace
{
std::string g_dir; // this run's scratch directory

std::string Path(const std::string &name)
{
    return g_dir + "/" + name;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Convert(const std::string &args)
{
    return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0;
}

// Smooth gradients with a different slope per channel, so that swapped channels, rows or a
// shifted crop all show.
wxImage Pattern(int w, int h, int seed)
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
wxImage FewColours(int w, int h, int seed)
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
wxImage WithPalette(wxImage img)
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

wxString Wx(const std::string &s)
{
    return wxString::FromUTF8(s.c_str());
}

bool Save(wxImage img, const std::string &path, wxBitmapType type)
{
    return img.SaveFile(Wx(path), type);
}

// The animated cursor format, which nothing here writes: a RIFF "ACON" around one icon.
std::string AniFromIco(const std::string &ico, int w, int h)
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

struct Client
{
    DecodeClient client;
    Client() { client.SetHelperPath(TARNEL_DECODE_PATH); }
    DecodedPicture Decode(const std::string &path)
    {
        DecodedPicture out;
        client.Decode(Wx(path), out);
        return out;
    }
};

::testing::AssertionResult SamePixels(const DecodedPicture &got, const wxImage &want)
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

// A failure must say something: a reason from the viewer or the loader's own messages.
::testing::AssertionResult ReportedFailure(const DecodedPicture &got)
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

wxImage TrustedLoad(const std::string &path)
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
    int maxSide; // largest side the format stores
};

wxImage Lossless(const std::string &path, const wxImage &img, wxBitmapType type)
{
    return Save(img, path, type) ? img : wxImage();
}

// For the formats that wx writes with some loss (icons keep fewer colours).
wxImage Reloaded(const std::string &path, const wxImage &img, wxBitmapType type)
{
    return Save(img, path, type) ? TrustedLoad(path) : wxImage();
}

wxImage ViaConvert(const std::string &path, Shape s, const std::string &args)
{
    const std::string src = path + ".src.png";
    if (!Save(Pattern(s.w, s.h, 0), src, wxBITMAP_TYPE_PNG) || !Convert(src + " " + args + path))
        return wxImage();
    return TrustedLoad(path);
}

// Pure black and white, for the bitmap formats to store without loss.
wxImage BlackWhite(int w, int h)
{
    wxImage img(w, h, false);
    unsigned char *d = img.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, d += 3)
            d[0] = d[1] = d[2] = (x * 3 + y * 5 + x * y) % 7 < 3 ? 0 : 255;
    return img;
}

wxImage BitmapViaConvert(const std::string &path, Shape s, const std::string &args)
{
    const std::string src = path + ".src.png";
    const wxImage img = BlackWhite(s.w, s.h);
    return Save(img, src, wxBITMAP_TYPE_PNG) && Convert(src + " " + args + path) ? img : wxImage();
}

// 16-bit samples whose low bytes are mostly not their high bytes, so that a reader rounding them
// rather than keeping the high byte shows; what a decode must give is what the toolkit makes of
// the same samples in a 16-bit PNG.
wxImage Via16BitPng(const std::string &path, Shape s, const std::string &args)
{
    const std::string src = path + ".src.png", png = path + ".16.png";
    if (!Save(Pattern(s.w, s.h, 0), src, wxBITMAP_TYPE_PNG) ||
        !Convert(src + " -depth 16 -gamma 1.3 " + args + path) || !Convert(path + " -depth 16 PNG48:" + png))
        return wxImage();
    return TrustedLoad(png);
}

// A ramp of alpha that is nowhere fully transparent, where an encoder may change the colours.
std::vector<unsigned char> Translucent(int w, int h)
{
    std::vector<unsigned char> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = static_cast<unsigned char>(1 + (i * 37) % 255);
    return alpha;
}

std::vector<unsigned char> Rgba(const wxImage &img, const std::vector<unsigned char> &alpha)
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
std::string EncodeWebp(const wxImage &img, bool lossless, const std::vector<unsigned char> &alpha = {})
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
std::string EncodeAnimatedWebp(const std::vector<wxImage> &frames)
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
wxImage WebpDecodedHere(const std::string &bytes)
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

wxImage WebpFile(const std::string &path, const std::string &bytes, bool lossless, const wxImage &img)
{
    if (bytes.empty())
        return wxImage();
    WriteFile(path, bytes);
    return lossless ? img : WebpDecodedHere(bytes);
}

// What libheif makes of the file's primary picture in this process, as 8-bit RGB.
wxImage HeifDecodedHere(const std::string &path)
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
wxImage ViaHeifEnc(const std::string &path, Shape s, const std::string &args, bool alpha = false,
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
std::string EncodeJxl(const wxImage &img, bool lossless, const std::vector<unsigned char> &alpha = {},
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
wxImage JxlDecodedHere(const std::string &bytes)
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

wxImage JxlFile(const std::string &path, const std::string &bytes, bool lossless, const wxImage &img)
{
    if (bytes.empty())
        return wxImage();
    WriteFile(path, bytes);
    return lossless ? img : JxlDecodedHere(bytes);
}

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
};

const Shape kShapes[] = {{1, 1}, {2, 2}, {3, 3}, {1, 500}, {99, 150}};

class EveryFormat : public ::testing::TestWithParam<Format>
{
};

TEST_P(EveryFormat, DecodesWithWrongPixels)
{
    const Format &f = GetParam();
    Client c;
    for (Shape s : kShapes)
    {
        if (s.w > f.maxSide || s.h > f.maxSide)
            continue;
        const std::string path =
            Path(std::string(f.name) + "_" + std::to_string(s.w) + "x" + std::to_string(s.h));
        const wxImage want = f.make(path, s);
        ASSERT_TRUE(want.IsOk()) << "could not make " << path;
        EXPECT_TRUE(SamePixels(c.Decode(path), want)) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(kFormats), ParamName<Format>);

TEST(DecodeLarge, LargePhotoDecodesWithWrongPixels)
{
    Client c;
    const std::string png = Path("large.png"), jpeg = Path("large.jpg");
    const wxImage img = Pattern(2400, 1600, 3);
    ASSERT_TRUE(Save(img, png, wxBITMAP_TYPE_PNG) && Save(img, jpeg, wxBITMAP_TYPE_JPEG));
    EXPECT_TRUE(SamePixels(c.Decode(png), img));
    EXPECT_TRUE(SamePixels(c.Decode(jpeg), TrustedLoad(jpeg)));
    // A small picture after a large one must not see the large one's pixels.
    const std::string small = Path("after_large.png");
    ASSERT_TRUE(Save(Pattern(3, 2, 8), small, wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(SamePixels(c.Decode(small), Pattern(3, 2, 8)));
}

// ---------------------------------------------------------------------------------------------
// Paths: the viewer opens them itself, so nothing in a name can be taken for an option or syntax

TEST(DecodePaths, UnusualNameIsNotDecoded)
{
    const std::string names[] = {
        "with space.png",
        "quote's \"double\".png",
        "\xC3\xBCn\xC3\xAF"
        "c\xC3\xB8"
        "d\xC3\xA9.png",
        "-leading-dash.png",
        "$(touch pwned) `x`;|&.png",
        std::string(251, 'n') + ".png",
    };
    Client c;
    const wxImage img = Pattern(5, 4, 1);
    for (const std::string &name : names)
    {
        ASSERT_TRUE(Save(img, Path(name), wxBITMAP_TYPE_PNG)) << name;
        EXPECT_TRUE(SamePixels(c.Decode(Path(name)), img)) << name;
    }
    EXPECT_NE(access(Path("pwned").c_str(), F_OK), 0);
}

// ---------------------------------------------------------------------------------------------
// Bad files

// A little-endian TIFF whose one directory claims w x h pixels of 8-bit RGB in one strip of 16
// bytes, stored with the given compression (1: none, 5: LZW).
std::string TiffClaiming(std::uint32_t w, std::uint32_t h, std::uint32_t compression)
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

struct BadFile
{
    const char *name;
    std::function<std::string()> make; // returns the path to load
    const char *reason;                // a phrase the reason must hold, or null for any report
};

std::string Written(const std::string &name, const std::string &bytes)
{
    WriteFile(Path(name), bytes);
    return Path(name);
}

const BadFile kBadFiles[] = {
    // A file in no format Tarnel reads says so, and which formats it reads.
    {"empty", [] { return Written("empty.png", ""); },
     "not a picture in a format that tarnel reads: jpeg, png, webp, heic, avif"},
    {"text_named_png", [] { return Written("text.png", "This is not a picture.\n"); },
     "not a picture in a format that tarnel reads"},
    {"unsupported_pdf", [] { return Written("doc.pdf", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n"); },
     "not a picture in a format that tarnel reads"},
    {"unsupported_svg", [] { return Written("pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"); },
     nullptr},
    {"missing", [] { return Path("no such file.png"); }, "cannot be opened"},
    {"directory", [] { return g_dir; }, "not a regular file"},
    {"named_pipe",
     [] {
         mkfifo(Path("fifo.png").c_str(), 0600);
         return Path("fifo.png");
     },
     "not a regular file"},
    {"dev_zero", [] { return std::string("/dev/zero"); }, "not a regular file"},
    {"dev_null", [] { return std::string("/dev/null"); }, "not a regular file"},
    {"symlink_loop",
     [] {
         symlink(Path("loop_b").c_str(), Path("loop_a").c_str());
         symlink(Path("loop_a").c_str(), Path("loop_b").c_str());
         return Path("loop_a");
     },
     "cannot be opened"},
    {"png_zero_size", [] { return Written("zero.png", PngClaiming(0, 0, "")); }, nullptr},
    {"png_claims_20000_square", [] { return Written("claim.png", PngClaiming(20000, 20000, "")); },
     "too large"},
    {"png_size_wraps_32_bits", [] { return Written("wrap.png", PngClaiming(65536, 65536, "")); },
     "too large"},
    {"png_size_times_3_wraps", [] { return Written("wrap3.png", PngClaiming(37838, 37838, "")); },
     "too large"},
    {"png_decompression_bomb", [] { return Written("bomb.png", PngBomb(18432, 18432)); }, "too large"},
    {"bmp_claims_huge",
     [] {
         return Written("huge.bmp", "BM" + Le32(70) + Le32(0) + Le32(54) + Le32(40) + Le32(0x7FFFFFFF) +
                                        Le32(0x80000001u) + Le16(1) + Le16(24) + std::string(24, '\0') +
                                        std::string(16, '\x55'));
     },
     "too large"},
    {"gif_claims_huge",
     [] {
         return Written("huge.gif", std::string("GIF89a") + Le16(65535) + Le16(65535) +
                                        std::string("\0\0\0", 3) + "," + Le32(0) + Le16(65535) + Le16(65535) +
                                        std::string("\0\x08\x02\x4c\x01\0;", 7));
     },
     "too large"},
    {"jpeg_claims_huge",
     [] {
         return Written(
             "huge.jpg",
             std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) +
                 std::string("\xFF\xC0\0\x11\x08\xFF\xDC\xFF\xDC\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 19) +
                 std::string("\xFF\xD9", 2));
     },
     "too large"},
    {"pnm_claims_huge", [] { return Written("huge.ppm", "P6\n# comment\n100000 100000\n255\n\x01\x02\x03"); },
     "too large"},
    {"pcx_claims_huge",
     [] {
         std::string h(128, '\0');
         h[0] = 0x0A, h[1] = 5, h[2] = 1, h[3] = 8;
         h.replace(8, 4, Le16(65535) + Le16(65535));
         h[65] = 3;
         return Written("huge.pcx", h + std::string(64, '\xC1'));
     },
     "too large"},
    {"tga_claims_huge",
     [] {
         std::string h(18, '\0');
         h[2] = 2;
         h.replace(12, 4, Le16(65535) + Le16(65535));
         h[16] = 24;
         return Written("huge.tga", h + std::string(30, '\x7f'));
     },
     "too large"},
    {"xpm_claims_huge",
     [] {
         return Written(
             "huge.xpm",
             "/* XPM */\nstatic const char *x[] = {\n\"60000 60000 1 1\",\n\"a c #ff0000\",\n\"aaaa\"};\n");
     },
     nullptr},
    {"tiff_claims_huge", [] { return Written("huge.tif", TiffClaiming(20000, 20000, 1)); }, "too large"},
};

class BadFiles : public ::testing::TestWithParam<BadFile>
{
};

TEST_P(BadFiles, BadFileDecodedOrUnreported)
{
    const BadFile &b = GetParam();
    Client c;
    const DecodedPicture got = c.Decode(b.make());
    EXPECT_TRUE(ReportedFailure(got));
    if (b.reason != nullptr)
    {
        EXPECT_NE(got.reason.Lower().Find(b.reason), wxNOT_FOUND) << got.reason.utf8_str();
    }
    EXPECT_EQ(got.rgb, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, BadFiles, ::testing::ValuesIn(kBadFiles), ParamName<BadFile>);

// ---------------------------------------------------------------------------------------------
// Orientation: the picture comes upright as its file says

// The block as a PNG's eXIf chunk, after the header chunk.
std::string WithPngExif(const std::string &png, const std::string &tiff)
{
    return png.substr(0, 33) + PngChunk("eXIf", tiff) + png.substr(33);
}

// A simple lossless WebP's frame put into the extended form, which carries the block in an EXIF
// chunk and says so in its flags.
std::string WithWebpExif(const std::string &webp, const std::string &tiff, int w, int h)
{
    const std::string frame = webp.substr(12);
    std::string vp8x = "VP8X" + Le32(10) + Le32(0x08) + Le32(static_cast<std::uint32_t>(w - 1)).substr(0, 3) +
                       Le32(static_cast<std::uint32_t>(h - 1)).substr(0, 3);
    std::string exif = "EXIF" + Le32(static_cast<std::uint32_t>(tiff.size())) + tiff;
    if (tiff.size() % 2)
        exif += '\0';
    const std::string body = "WEBP" + vp8x + frame + exif;
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// The stored picture as it is to be seen, by the toolkit's own turns: where each orientation puts the
// stored first row and first column.
wxImage Upright(const wxImage &stored, int orientation)
{
    switch (orientation)
    {
        case 2:
            return stored.Mirror(true); // first column on the right
        case 3:
            return stored.Rotate180(); // first row at the bottom, column right
        case 4:
            return stored.Mirror(false); // first row at the bottom
        case 5:
            return stored.Rotate90(true).Mirror(true); // first row on the left, column on top
        case 6:
            return stored.Rotate90(true); // first row on the right, column on top
        case 7:
            return stored.Rotate90(true).Mirror(false); // first row right, column at the bottom
        case 8:
            return stored.Rotate90(false); // first row left, column at the bottom
        default:
            return stored;
    }
}

struct Container
{
    const char *name;
    // Writes the picture stored with the given orientation and returns what a decode must give.
    std::function<wxImage(const std::string &path, int orientation)> make;
};

const Container kContainers[] = {
    // JPEG is lossy: the turn is held against the toolkit's decode of the same bytes, which the
    // helper's reader matches byte for byte (jpeg_reader_test). An odd difference of the sides puts
    // the centred square off the middle by half a pixel, which a square taken from the wrong side
    // of the stored picture shows.
    {"jpeg_app1",
     [](const std::string &p, int o) {
         const std::string src = p + ".src.jpg";
         if (!Save(Pattern(7, 4, 1), src, wxBITMAP_TYPE_JPEG))
             return wxImage();
         const wxImage stored = TrustedLoad(src);
         WriteFile(p, WithJpegExif(ReadFile(src), OrientationBlock(static_cast<std::uint32_t>(o))));
         return Upright(stored, o);
     }},
    {"jpeg_app1_big_endian",
     [](const std::string &p, int o) {
         const std::string src = p + ".src.jpg";
         if (!Save(Pattern(9, 14, 1), src, wxBITMAP_TYPE_JPEG))
             return wxImage();
         const wxImage stored = TrustedLoad(src);
         WriteFile(p, WithJpegExif(ReadFile(src), OrientationBlock(static_cast<std::uint32_t>(o), false)));
         return Upright(stored, o);
     }},
    {"png_exif_chunk",
     [](const std::string &p, int o) {
         const std::string src = p + ".src.png";
         if (!Save(Pattern(6, 4, 1), src, wxBITMAP_TYPE_PNG))
             return wxImage();
         WriteFile(p, WithPngExif(ReadFile(src), OrientationBlock(static_cast<std::uint32_t>(o))));
         return Upright(Pattern(6, 4, 1), o);
     }},
    {"webp_exif_chunk",
     [](const std::string &p, int o) {
         const std::string webp = EncodeWebp(Pattern(6, 4, 1), true);
         WriteFile(p, WithWebpExif(webp, OrientationBlock(static_cast<std::uint32_t>(o), false), 6, 4));
         return Upright(Pattern(6, 4, 1), o);
     }},
    // libjxl turns the picture as the codestream's header says; nothing is applied on top.
    {"jxl_header",
     [](const std::string &p, int o) {
         const std::string jxl = EncodeJxl(Pattern(6, 4, 1), true, {}, o);
         WriteFile(p, jxl);
         return jxl.empty() ? wxImage() : Upright(Pattern(6, 4, 1), o);
     }},
    {"tiff_tag",
     [](const std::string &p, int o) {
         static const char *const kNames[] = {"",           "TopLeft", "TopRight", "BottomRight",
                                              "BottomLeft", "LeftTop", "RightTop", "RightBottom",
                                              "LeftBottom"};
         const std::string src = p + ".src.png";
         if (!Save(Pattern(6, 4, 1), src, wxBITMAP_TYPE_PNG) ||
             !Convert(src + " -orient " + kNames[o] + " TIFF:" + p))
             return wxImage();
         return Upright(Pattern(6, 4, 1), o);
     }},
};

class EveryOrientation : public ::testing::TestWithParam<Container>
{
};

TEST_P(EveryOrientation, PictureNotTurnedAsFileSays)
{
    Client c;
    for (int o = 1; o <= 8; ++o)
    {
        const std::string path = Path(std::string("oriented_") + GetParam().name + "_" + std::to_string(o));
        const wxImage want = GetParam().make(path, o);
        ASSERT_TRUE(want.IsOk()) << "could not make " << path;
        EXPECT_TRUE(SamePixels(c.Decode(path), want)) << "orientation " << o;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, EveryOrientation, ::testing::ValuesIn(kContainers),
                         ParamName<Container>);

// A block or tag that cannot be read leaves the picture as stored.
struct DamagedExif
{
    const char *name;
    std::string tiff;
};

const DamagedExif kDamagedExif[] = {
    {"orientation_zero", OrientationBlock(0)},
    {"orientation_nine", OrientationBlock(9)},
    {"orientation_all_ones", OrientationBlock(0xFFFF)},
    {"orientation_as_long", ExifBlock({{274, 4, 1, Le32(6)}})},
    {"orientation_as_ascii", ExifBlock({{274, 2, 2, std::string("6\0\0\0", 4)}})},
    // Three shorts do not fit in the entry: their offset points far past the block's end.
    {"orientation_offset_outside_block", ExifBlock({{274, 3, 3, Le32(0x7FFFFFF0)}})},
    {"orientation_offset_just_past_end", ExifBlock({{274, 3, 3, Le32(26)}})},
    {"count_wraps", ExifBlock({{274, 3, 0xFFFFFFFF, Le32(6)}})},
    {"directory_offset_outside_block", std::string("II*\0", 4) + Le32(0x10000) + Le16(1)},
    {"directory_cut_short", OrientationBlock(6).substr(0, 14)},
    {"entry_count_past_end", std::string("II*\0", 4) + Le32(8) + Le16(500) + Le16(274) + Le16(3)},
    {"byte_order_unknown", "XX" + OrientationBlock(6).substr(2)},
    {"header_only", std::string("II*\0", 4)},
    {"empty", ""},
    {"text", "This is not an EXIF block at all."},
};

class DamagedExifBlocks : public ::testing::TestWithParam<DamagedExif>
{
};

TEST_P(DamagedExifBlocks, PictureTurnedOrRefused)
{
    const wxImage stored = Pattern(6, 4, 2);
    const std::string png = Path("damaged_exif_src.png");
    ASSERT_TRUE(Save(stored, png, wxBITMAP_TYPE_PNG));
    Client c;
    EXPECT_TRUE(SamePixels(
        c.Decode(Written(std::string(GetParam().name) + ".png", WithPngExif(ReadFile(png), GetParam().tiff))),
        stored));
    const std::string webp = EncodeWebp(stored, true);
    EXPECT_TRUE(SamePixels(
        c.Decode(Written(std::string(GetParam().name) + ".webp", WithWebpExif(webp, GetParam().tiff, 6, 4))),
        stored));
}

INSTANTIATE_TEST_SUITE_P(Blocks, DamagedExifBlocks, ::testing::ValuesIn(kDamagedExif),
                         ParamName<DamagedExif>);

// The segment or chunk that should hold the block lies about its length, or the file ends inside it.
TEST(DamagedExifContainer, PictureTurnedOrHelperCrashed)
{
    const wxImage stored = Pattern(6, 4, 3);
    const std::string src = Path("container_src.png");
    ASSERT_TRUE(Save(stored, src, wxBITMAP_TYPE_PNG));
    const std::string png = ReadFile(src), tiff = OrientationBlock(6);
    std::string longChunk = WithPngExif(png, tiff);
    longChunk.replace(33, 4, Be32(0x7FFFFFF0));
    const std::string webp = EncodeWebp(stored, true);
    std::string longWebpChunk = WithWebpExif(webp, tiff, 6, 4);
    longWebpChunk.replace(longWebpChunk.size() - tiff.size() - 4, 4, Le32(0x7FFFFFF0));
    const std::string riffCutBeforeExif =
        "RIFF" + Le32(static_cast<std::uint32_t>(longWebpChunk.size() - 8 - 8 - tiff.size())) +
        WithWebpExif(webp, tiff, 6, 4).substr(8);
    Client c;
    for (const std::string &bytes : {longChunk, longWebpChunk, riffCutBeforeExif})
    {
        const DecodedPicture got = c.Decode(Written("lying_container", bytes));
        if (got.ok)
            EXPECT_TRUE(SamePixels(got, stored));
        else
            EXPECT_TRUE(ReportedFailure(got));
        EXPECT_EQ(got.reason.Find("crashed"), wxNOT_FOUND) << got.reason.utf8_str();
    }
}

// HEIF pictures come upright from libheif, which applies the file's own transformations: an EXIF
// block in the file must not turn them again.
TEST(HeifOrientation, HeifTurnedByItsExifBlock)
{
    const std::string path = Path("exif.heic");
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *image = nullptr;
    heif_image_handle *handle = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 90);
    ASSERT_EQ(heif_image_create(16, 8, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code,
              heif_error_Ok);
    ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, 16, 8, 8).code, heif_error_Ok);
    int stride = 0;
    std::uint8_t *rows = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const wxImage pattern = Pattern(16, 8, 4);
    for (int y = 0; y < 8; ++y)
        std::memcpy(rows + y * stride, pattern.GetData() + y * 16 * 3, 16 * 3);
    ASSERT_EQ(heif_context_encode_image(context, image, encoder, nullptr, &handle).code, heif_error_Ok);
    const std::string exif = std::string(4, '\0') + OrientationBlock(6);
    ASSERT_EQ(
        heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size())).code,
        heif_error_Ok);
    ASSERT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);

    const wxImage want = HeifDecodedHere(path);
    ASSERT_TRUE(want.IsOk());
    ASSERT_EQ(want.GetWidth(), 16);
    Client c;
    EXPECT_TRUE(SamePixels(c.Decode(path), want));
}

// ---------------------------------------------------------------------------------------------
// Hostile WebP, HEIF, AVIF and JPEG XL files: each is refused with a reason or shown, and the
// helper that read it goes on to read the next

std::string HeifMade(const std::string &name, const std::string &args)
{
    return ViaHeifEnc(Path(name), {16, 8}, args).IsOk() ? ReadFile(Path(name)) : std::string();
}

// Every ispe box, which states a picture's size (the coded one's, the cropped one's), set to claim
// w x h.
std::string HeifClaiming(std::string heif, std::uint32_t w, std::uint32_t h)
{
    for (std::size_t at = heif.find("ispe"); at != std::string::npos && at + 16 <= heif.size();
         at = heif.find("ispe", at + 16))
        heif.replace(at + 8, 8, Be32(w) + Be32(h));
    return heif;
}

std::string WebpVp8x(std::uint32_t w, std::uint32_t h)
{
    const std::string body = "WEBPVP8X" + Le32(10) + Le32(0) + Le32(w - 1).substr(0, 3) +
                             Le32(h - 1).substr(0, 3) + "VP8L" + Le32(5) + std::string("\x2f\0\0\0\0\0", 6);
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string WebpVp8l(std::uint32_t w, std::uint32_t h, bool alpha = false)
{
    const std::uint32_t bits = (w - 1) | (h - 1) << 14 | (alpha ? 1U << 28 : 0U);
    const std::string body = "WEBPVP8L" + Le32(6) + "\x2f" + Le32(bits) + std::string(1, '\0');
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string WebpVp8(std::uint32_t w, std::uint32_t h)
{
    const std::string frame =
        std::string("\x50\x01\x00\x9d\x01\x2a", 6) + Le16(w) + Le16(h) + std::string(20, '\0');
    const std::string body = "WEBPVP8 " + Le32(static_cast<std::uint32_t>(frame.size())) + frame;
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A PNG that claims w x h pixels of 8-bit RGB, its rows a few bytes of deflate that end at once.
std::string PngClaiming(std::uint32_t w, std::uint32_t h, bool interlaced)
{
    const std::string header =
        Be32(w) + Be32(h) + std::string("\x08\x02\x00\x00", 4) + std::string(1, interlaced ? '\x01' : '\x00');
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
           PngChunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + PngChunk("IEND", "");
}

struct Hostile
{
    const char *name;
    std::function<std::string()> bytes;
    const char *reason; // a phrase the reason must hold, or null when the file may also be shown
};

const Hostile kHostile[] = {
    // Of a PNG stored row after row only the square is held, so a panorama's claim is read and
    // fails on its data; an interlaced one is held whole.
    {"png_panorama_claims_24000_by_6000", [] { return PngClaiming(24000, 6000, false); }, nullptr},
    {"png_interlaced_claims_24000_by_14000", [] { return PngClaiming(24000, 14000, true); }, "too large"},
    {"png_claims_20000_square", [] { return PngClaiming(20000, 20000, false); }, "too large"},
    {"png_one_pixel_wide_claims_5000000_rows", [] { return PngClaiming(1, 5000000, false); }, nullptr},
    {"png_cut_in_square",
     [] {
         const std::string path = Path("cut_in_square.png");
         const std::string p =
             Save(Pattern(40, 30, 0), path, wxBITMAP_TYPE_PNG) ? ReadFile(path) : std::string();
         return p.substr(0, p.size() / 2);
     },
     nullptr},
    // Of a WebP only the square is held, unless its transparency must be held whole.
    // Of a TIFF read in bands only the square is held; one strip of compressed rows is held whole.
    {"tiff_panorama_claims_24000_by_6000", [] { return TiffClaiming(24000, 6000, 1); }, nullptr},
    {"tiff_compressed_strip_claims_24000_by_14000", [] { return TiffClaiming(24000, 14000, 5); },
     "too large"},
    {"tiff_one_pixel_wide_claims_5000000_rows", [] { return TiffClaiming(1, 5000000, 1); }, nullptr},
    {"webp_lossless_claims_16384_by_8193", [] { return WebpVp8l(16384, 8193); }, nullptr},
    {"webp_with_alpha_claims_16384_by_8193", [] { return WebpVp8l(16384, 8193, true); }, nullptr},
    {"webp_canvas_claims_20000_square", [] { return WebpVp8x(20000, 20000); }, "too large"},
    {"webp_canvas_claims_most", [] { return WebpVp8x(1 << 24, 1 << 24); }, "too large"},
    {"webp_lossless_claims_16384_square", [] { return WebpVp8l(16384, 16384); }, nullptr},
    {"webp_lossy_claims_16383_square", [] { return WebpVp8(16383, 16383); }, nullptr},
    {"webp_lossy_zero_width", [] { return WebpVp8(0, 10); }, nullptr},
    {"webp_lossy_zero_size", [] { return WebpVp8(0, 0); }, nullptr},
    {"webp_riff_only", [] { return std::string("RIFF\x04\0\0\0WEBP", 12); }, nullptr},
    {"webp_chunk_longer_than_file",
     [] {
         std::string w = EncodeWebp(Pattern(8, 8, 0), true);
         w.replace(16, 4, Le32(0x7FFFFFF0));
         return w;
     },
     nullptr},
    {"webp_riff_longer_than_file",
     [] {
         std::string w = EncodeWebp(Pattern(8, 8, 0), false);
         w.replace(4, 4, Le32(0xFFFFFFF0));
         return w;
     },
     nullptr},
    {"webp_animation_cut_in_second_frame",
     [] {
         const std::string a = EncodeAnimatedWebp({Pattern(8, 8, 0), Pattern(8, 8, 9)});
         return a.substr(0, a.size() - 10);
     },
     nullptr},
    {"webp_frame_of_garbage",
     [] { return std::string("RIFF\x1a\0\0\0WEBPVP8 \x0e\0\0\0", 20) + std::string(14, 'x'); }, nullptr},
    {"heic_claims_20000_square", [] { return HeifClaiming(HeifMade("huge.heic", ""), 20000, 20000); },
     "too large"},
    {"avif_claims_20000_square", [] { return HeifClaiming(HeifMade("huge.avif", "-A"), 20000, 20000); },
     "too large"},
    {"heic_claims_4g_square", [] { return HeifClaiming(HeifMade("wrap.heic", ""), 0xFFFFFFFF, 0xFFFFFFFF); },
     nullptr},
    {"heic_claims_zero_size", [] { return HeifClaiming(HeifMade("zero.heic", ""), 0, 0); }, nullptr},
    {"avif_claims_zero_size", [] { return HeifClaiming(HeifMade("zero.avif", "-A"), 0, 0); }, nullptr},
    {"heic_claims_smaller_than_coded", [] { return HeifClaiming(HeifMade("small.heic", ""), 2, 2); },
     nullptr},
    {"heic_cut_in_boxes", [] { return HeifMade("cut.heic", "").substr(0, 200); }, nullptr},
    {"avif_cut_in_picture",
     [] {
         const std::string a = HeifMade("cut.avif", "-A");
         return a.substr(0, a.size() - 20);
     },
     nullptr},
    // A bare codestream's size header: 20000 x 20000, then default metadata.
    {"jxl_claims_20000_square",
     [] { return std::string("\xFF\x0A\xFC\x70\x22\x01", 6) + std::string(16, '\0'); }, "too large"},
    {"jxl_signature_only", [] { return std::string("\xFF\x0A", 2); }, nullptr},
    {"jxl_cut_in_picture",
     [] {
         const std::string j = EncodeJxl(Pattern(40, 30, 0), true);
         return j.substr(0, j.size() / 2);
     },
     nullptr},
    {"heif_file_type_box_only", [] { return Be32(24) + "ftypheic" + Be32(0) + "mif1heic"; }, nullptr},
    {"heif_file_type_box_longer_than_file", [] { return Be32(0xFFFFFFF0) + "ftypheic" + Be32(0) + "mif1"; },
     nullptr},
};

class HostileFiles : public ::testing::TestWithParam<Hostile>
{
};

TEST_P(HostileFiles, HostileFileCrashesHelperOrShowsGarbage)
{
    const Hostile &f = GetParam();
    const std::string bytes = f.bytes();
    ASSERT_FALSE(bytes.empty()) << "could not make " << f.name;
    Client c;
    const DecodedPicture got = c.Decode(Written(f.name, bytes));
    if (f.reason != nullptr || !got.ok)
    {
        EXPECT_TRUE(ReportedFailure(got));
        EXPECT_EQ(got.rgb, nullptr);
    }
    else
        EXPECT_TRUE(got.width > 0 && got.height > 0 && got.rgb != nullptr);
    if (f.reason != nullptr)
    {
        EXPECT_NE(got.reason.Lower().Find(f.reason), wxNOT_FOUND) << got.reason.utf8_str();
    }
    EXPECT_EQ(got.reason.Find("crashed"), wxNOT_FOUND) << got.reason.utf8_str();
    const pid_t helper = c.client.GetHelperPid();
    const std::string good = Path(std::string(f.name) + "_then.png");
    ASSERT_TRUE(Save(Pattern(3, 2, 5), good, wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(SamePixels(c.Decode(good), Pattern(3, 2, 5)));
    EXPECT_EQ(c.client.GetHelperPid(), helper) << "the helper did not survive the file";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFiles, ::testing::ValuesIn(kHostile), ParamName<Hostile>);

// A JPEG that libjpeg cannot show says which kind it is, once: not that the file is damaged.
TEST(DecodeJpeg, TwelveBitJpegBlamedOnDamage)
{
    const std::string path = Path("twelve.jpg");
    ASSERT_TRUE(Save(Pattern(40, 30, 5), path, wxBITMAP_TYPE_JPEG));
    std::string bytes = ReadFile(path);
    const std::size_t frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    bytes[frame + 4] = 12; // the frame header's sample precision
    Client c;
    const DecodedPicture got = c.Decode(Written("twelve.jpg", bytes));
    ASSERT_TRUE(ReportedFailure(got));
    ASSERT_EQ(got.loaderMessages.size(), 1u);
    EXPECT_NE(got.loaderMessages[0].text.Find("more than 8 bits per sample"), wxNOT_FOUND)
        << got.loaderMessages[0].text.utf8_str();
}

// A JPEG cut short is shown, its missing part grey as libjpeg makes it, with libjpeg's warning.
TEST(DecodeJpeg, TruncatedJpegRefusedOrSilent)
{
    const std::string path = Path("whole.jpg");
    ASSERT_TRUE(Save(Pattern(64, 48, 6), path, wxBITMAP_TYPE_JPEG));
    const std::string bytes = ReadFile(path);
    Client c;
    const DecodedPicture got = c.Decode(Written("cut.jpg", bytes.substr(0, bytes.size() * 2 / 3)));
    ASSERT_TRUE(got.ok) << got.reason.utf8_str();
    ASSERT_FALSE(got.loaderMessages.empty());
    EXPECT_EQ(got.loaderMessages[0].level, wxLOG_Warning);
    EXPECT_NE(got.loaderMessages[0].text.Lower().Find("premature end"), wxNOT_FOUND)
        << got.loaderMessages[0].text.utf8_str();
}

// ---------------------------------------------------------------------------------------------
// Netpbm through the helper: its own reader's refusals reach the viewer as reasons (the reader's
// cases are in pnm_test.cpp)

struct BadPnm
{
    const char *name;
    std::string bytes;
    const char *phrase; // what the reason or the loader's messages must say
};

const BadPnm kBadPnms[] = {
    {"ppm_raw_truncated", "P6\n2 1\n255\n\x01\x02\x03", "ends before"},
    {"pgm_plain_sample_above_maxval", "P2\n2 1\n15\n3 16\n", "above"},
    // The size comes after more comment than the helper looks at before it decodes.
    {"huge_claim_behind_long_comment", "P6\n#" + std::string(300, 'x') + "\n20000 20000\n255\n\x01\x02\x03",
     "too large"},
};

class BadPnms : public ::testing::TestWithParam<BadPnm>
{
};

TEST_P(BadPnms, BadPnmShownAsPicture)
{
    const BadPnm &b = GetParam();
    Client c;
    const DecodedPicture got = c.Decode(Written(std::string(b.name) + ".pnm", b.bytes));
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_EQ(got.rgb, nullptr);
    wxString said = got.reason;
    for (const auto &m : got.loaderMessages)
        said += " | " + m.text;
    EXPECT_NE(said.Lower().Find(b.phrase), wxNOT_FOUND) << said.utf8_str();
}

INSTANTIATE_TEST_SUITE_P(Pnm, BadPnms, ::testing::ValuesIn(kBadPnms), ParamName<BadPnm>);

TEST(DecodeBudget, SquareOverViewerBudgetDecoded)
{
    // 4000 x 3000 black, claiming a square larger than the 1000 x 1000 that the budget allows.
    Client c;
    c.client.SetMemoryLimit(DecodeClient::kBytesPerSquarePixel * 1000 * 1000);
    const std::string path = Written("budget.png", PngBomb(4000, 3000));
    const DecodedPicture got = c.Decode(path);
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_NE(got.reason.Find("too large"), wxNOT_FOUND) << got.reason.utf8_str();
    // The same picture's square fits once the budget allows 3000 x 3000.
    c.client.SetMemoryLimit(DecodeClient::kBytesPerSquarePixel * 3000 * 3000);
    EXPECT_TRUE(c.Decode(path).ok);
}

TEST(DecodeBudget, MaxSquareSideWrong)
{
    EXPECT_EQ(MaxSquareSide(DecodeClient::kBytesPerSquarePixel * 1000 * 1000), 1000);
    EXPECT_EQ(MaxSquareSide(DecodeClient::kBytesPerSquarePixel * 1000 * 1000 - 1), 999);
    EXPECT_EQ(MaxSquareSide(0), 0);
    EXPECT_EQ(MaxSquareSide(std::uint64_t{1} << 60), 46340); // the engine's bound
}

// The photos that phones and cameras make today, against the budget of a machine with 8 GiB (the
// viewer takes half) and with 24 GiB: the square of each is shown where the helper decodes the
// square alone, and the whole of all but the largest where it holds the picture whole.
TEST(DecodeBudget, TodaysPhotoRefused)
{
    struct Photo
    {
        const char *name;
        std::int64_t width, height;
        bool wholeFits;
    };
    const Photo photos[] = {
        {"24 MP", 6000, 4000, true},
        {"108 MP phone", 12000, 9000, true},
        {"200 MP phone", 16320, 12240, true},
        {"407 MP camera multi-shot", 23296, 17472, false},
    };
    for (const std::uint64_t machine : {std::uint64_t{8} << 30, std::uint64_t{24} << 30})
        for (const Photo &p : photos)
        {
            const std::int32_t maxSide = MaxSquareSide(machine / 2);
            SCOPED_TRACE(std::string(p.name) + " on " + std::to_string(machine >> 30) + " GiB");
            EXPECT_FALSE(decodeproto::SquareOverBudget(p.width, p.height, maxSide));
            EXPECT_EQ(decodeproto::OverBudget(p.width, p.height, maxSide), !p.wholeFits);
        }
}

// Every good format cut short and with damaged bytes: whatever the loader makes of it, the
// viewer gets a coherent answer and the next good file still decodes.
TEST(DecodeDamaged, TruncatedOrCorruptFileCrashesOrHangs)
{
    Client c;
    c.client.SetTimeoutMs(20000);
    const wxImage good = Pattern(4, 3, 2);
    const std::string goodPath = Path("good_after_damage.png");
    ASSERT_TRUE(Save(good, goodPath, wxBITMAP_TYPE_PNG));
    for (const Format &f : kFormats)
    {
        const std::string original = Path(std::string("damage_src_") + f.name);
        ASSERT_TRUE(f.make(original, {40, 30}).IsOk()) << f.name;
        const std::string bytes = ReadFile(original);
        std::vector<std::string> variants;
        for (std::size_t cut : {std::size_t{1}, std::size_t{8}, std::size_t{20}, bytes.size() / 4,
                                bytes.size() / 2, bytes.size() - 1})
            variants.push_back(bytes.substr(0, cut));
        for (std::size_t at :
             {std::size_t{2}, std::size_t{6}, std::size_t{12}, std::size_t{18}, std::size_t{24}})
        {
            std::string v = bytes;
            if (at + 4 <= v.size())
                v.replace(at, 4, "\xFF\xFF\xFF\x7F");
            variants.push_back(v);
        }
        std::uint32_t lcg = 12345;
        std::string scattered = bytes;
        for (std::size_t i = bytes.size() / 8; i < bytes.size(); i += 1 + (lcg >> 28))
        {
            lcg = lcg * 1103515245u + 12345u;
            scattered[i] = static_cast<char>(lcg >> 16);
        }
        variants.push_back(scattered);
        for (std::size_t i = 0; i < variants.size(); ++i)
        {
            const std::string path =
                Written(std::string("damaged_") + f.name + "_" + std::to_string(i), variants[i]);
            const DecodedPicture got = c.Decode(path);
            if (got.ok)
                EXPECT_TRUE(got.width > 0 && got.height > 0 && got.rgb != nullptr) << path;
            else
                EXPECT_TRUE(ReportedFailure(got)) << path;
        }
        EXPECT_TRUE(SamePixels(c.Decode(goodPath), good)) << "after damaged " << f.name;
    }
}

// The viewer hands over an open descriptor, so renaming, replacing, truncating or removing the
// path mid-load changes at most which bytes the loader sees.
TEST(DecodeRace, FileChangedWhileLoadingCrashes)
{
    Client c;
    const wxImage big = Pattern(1500, 1000, 4);
    const std::string src = Path("race_src.png");
    ASSERT_TRUE(Save(big, src, wxBITMAP_TYPE_PNG));
    const std::string bytes = ReadFile(src);
    const std::function<void(const std::string &)> changes[] = {
        [](const std::string &p) { unlink(p.c_str()); },
        [](const std::string &p) { truncate(p.c_str(), 100); },
        [](const std::string &p) {
            WriteFile(p + ".new", "not a picture");
            rename((p + ".new").c_str(), p.c_str());
        },
    };
    for (const auto &change : changes)
        for (int delayUs : {0, 2000, 20000})
        {
            const std::string path = Written("race.png", bytes);
            std::thread t([&] {
                usleep(static_cast<useconds_t>(delayUs));
                change(path);
            });
            const DecodedPicture got = c.Decode(path);
            t.join();
            if (got.ok)
                EXPECT_TRUE(SamePixels(got, big));
            else
                EXPECT_TRUE(ReportedFailure(got));
        }
}

// ---------------------------------------------------------------------------------------------
// The helper process

bool Exists(pid_t pid)
{
    return pid > 0 && kill(pid, 0) == 0;
}

std::string ProcFile(pid_t pid, const char *name)
{
    return ReadFile("/proc/" + std::to_string(pid) + "/" + name);
}

TEST(DecodeHelper, HelperNotKeptWarmOrLeftBehind)
{
    const std::string path = Path("warm.png");
    ASSERT_TRUE(Save(Pattern(8, 8, 0), path, wxBITMAP_TYPE_PNG));
    pid_t pid = 0;
    {
        Client c;
        ASSERT_TRUE(c.Decode(path).ok);
        pid = c.client.GetHelperPid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(c.Decode(path).ok);
        EXPECT_EQ(c.client.GetHelperPid(), pid);
    }
    EXPECT_FALSE(Exists(pid)) << "the helper outlived its client";
}

long ResidentKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long kb = -1;
    while (in >> key)
        if (key == "VmRSS:" && in >> kb)
            break;
    return kb;
}

// After a large picture an idle helper keeps 64 MB at most, and the pixel file, once the viewer is
// done with the pixels, the 96 MB that the README promises: a 7000 x 6000 picture's square passes
// 108 MB through both.
TEST(DecodeHelper, LargePictureStillHeldWhenIdle)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory is no measure of the helper's";
#endif
    Client c;
    ASSERT_TRUE(c.Decode(Written("large.png", PngBomb(7000, 6000))).ok);
    EXPECT_GT(PixelFileBytes(), 100LL << 20) << "the square did not pass the bound";
    EXPECT_EQ(c.client.KeepWarmPixels(std::size_t{1} << 30), DecodeClient::kWarmPixelBytes);
    EXPECT_LE(PixelFileBytes(), 96LL << 20);
    const std::string small = Path("small.png");
    ASSERT_TRUE(Save(Pattern(30, 20, 1), small, wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(c.Decode(small).ok);
    const pid_t helper = c.client.GetHelperPid();
    ASSERT_GT(helper, 0);
    EXPECT_LE(ResidentKb(helper), 64 * 1024);
}

TEST(DecodeHelper, HelperRunsUnconfined)
{
    Client c;
    const std::string path = Path("confined.png");
    ASSERT_TRUE(Save(Pattern(8, 8, 0), path, wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(c.Decode(path).ok);
    const pid_t pid = c.client.GetHelperPid();
    const std::string status = ProcFile(pid, "status");
    EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos);
    const std::string limits = ProcFile(pid, "limits");
    auto limited = [&](const char *name) {
        const std::size_t at = limits.find(name);
        return at != std::string::npos &&
               limits.substr(at, limits.find('\n', at) - at).find("unlimited") == std::string::npos;
    };
    EXPECT_TRUE(limited("Max cpu time")) << limits;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(limited("Max address space")) << limits;
#endif
}

TEST(DecodeHelper, KilledHelperNotRestarted)
{
    Client c;
    const std::string path = Path("restart.png");
    ASSERT_TRUE(Save(Pattern(8, 8, 0), path, wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(c.Decode(path).ok);
    const pid_t pid = c.client.GetHelperPid();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Wait until it is a zombie, its socket closed, without reaping it: that is the client's job.
    for (int i = 0; i < 5000 && ProcFile(pid, "stat").find(") Z ") == std::string::npos; ++i)
        usleep(1000);
    EXPECT_TRUE(SamePixels(c.Decode(path), Pattern(8, 8, 0)));
    EXPECT_NE(c.client.GetHelperPid(), pid);
}

TEST(DecodeHelper, MissingHelperCrashes)
{
    Client c;
    c.client.SetHelperPath(Wx(Path("no-such-helper")));
    const DecodedPicture got = c.Decode(TARNEL_DECODE_PATH);
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_NE(got.reason.Find("could not be started"), wxNOT_FOUND) << got.reason.utf8_str();
}

struct FakeHelper
{
    const char *name;
    const char *path;
    const char *reason;
};

const FakeHelper kFakes[] = {
    {"crashes", FAKE_CRASH_PATH, "crashed"},
    {"hangs", FAKE_HANG_PATH, "longer than"},
    {"writes_too_little", FAKE_SHORT_PATH, "malformed"},
    {"claims_pixels_it_never_sends", FAKE_CLAIMS_PATH, "malformed"},
    {"writes_garbage", FAKE_GARBAGE_PATH, "malformed"},
    {"exits_at_once", FAKE_EXIT_PATH, "decoder"},
};

class MisbehavingHelper : public ::testing::TestWithParam<FakeHelper>
{
};

TEST_P(MisbehavingHelper, ViewerHangsCrashesOrTrustsIt)
{
    const FakeHelper &f = GetParam();
    const std::string path = Path("fake_input.png");
    ASSERT_TRUE(Save(Pattern(6, 6, 0), path, wxBITMAP_TYPE_PNG));
    Client c;
    c.client.SetHelperPath(f.path);
    c.client.SetTimeoutMs(1500);
    const DecodedPicture got = c.Decode(path);
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_NE(got.reason.Find(f.reason), wxNOT_FOUND) << got.reason.utf8_str();
    EXPECT_EQ(c.client.GetHelperPid(), 0) << "the misbehaving helper was kept";
    // The real helper takes over on the next load.
    c.client.SetHelperPath(TARNEL_DECODE_PATH);
    EXPECT_TRUE(SamePixels(c.Decode(path), Pattern(6, 6, 0)));
}

INSTANTIATE_TEST_SUITE_P(Fakes, MisbehavingHelper, ::testing::ValuesIn(kFakes), ParamName<FakeHelper>);
} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    if (!init)
        return 1;
    wxInitAllImageHandlers();
    char dir[] = "/tmp/tarnel-decode-test-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    g_dir = dir;
    const int result = RUN_ALL_TESTS();
    std::system(("rm -rf '" + g_dir + "'").c_str());
    return result;
}
