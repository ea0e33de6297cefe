// plain_decode.cpp - see plain_decode.h.
#include "plain_decode.h"

#include <ImfArray.h>
#include <ImfRgbaFile.h>
#include <libheif/heif.h>
#include <openjpeg.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <wx/image.h>
#include <wx/log.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Decodes one whole picture file and reports only whether that worked; the pixels are dropped. The
// entry point reads the first 16 bytes, matches them against known signatures and hands the path
// to the decoder for that format, with the file name deciding for camera files. What matches
// nothing goes to wxImage, then to libwebp. The decoders share no state: each opens the file
// itself and frees what it took before returning, on failure too.
std::vector<std::uint8_t> FileBytes(const wxString &path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file's first bytes, which tell its format, without reading the rest: the plain decode's time
// is its library's alone.
std::vector<std::uint8_t> Signature(const wxString &path)
{
    // A file shorter than 16 bytes leaves the stream failed but gcount right, so the result
    // shrinks to what was read; one that cannot be opened gives an empty vector, which matches no
    // signature.
    std::ifstream in(path.fn_str(), std::ios::binary);
    std::vector<std::uint8_t> bytes(16);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The length is passed because some signatures hold zero bytes, at which strlen would stop.
bool Starts(const std::vector<std::uint8_t> &bytes, const char *signature, std::size_t length)
{
    return bytes.size() >= length && std::memcmp(bytes.data(), signature, length) == 0;
}

// codestream picks the bare J2K stream over the JP2 container, since OpenJPEG does not detect
// which it is given.
bool DecodeJpeg2000(const wxString &path, bool codestream)
{
    const std::unique_ptr<opj_codec_t, void (*)(opj_codec_t *)> codec(
        opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2), opj_destroy_codec);
    const std::unique_ptr<opj_stream_t, void (*)(opj_stream_t *)> stream(
        opj_stream_create_default_file_stream(path.fn_str(), OPJ_TRUE), opj_stream_destroy);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // Stays null if the chain below stops before the header is read; opj_image_destroy accepts
    // that.
    opj_image_t *image = nullptr;
    const bool decoded =
        codec != nullptr && stream != nullptr && opj_setup_decoder(codec.get(), &parameters) &&
        opj_read_header(stream.get(), codec.get(), &image) && opj_decode(codec.get(), stream.get(), image) &&
        opj_end_decompress(codec.get(), stream.get());
    opj_image_destroy(image);
    return decoded;
}

bool ReadExr(const wxString &path)
{
    // OpenEXR reports a bad or unreadable file by throwing, which becomes false here.
    try
    {
        Imf::RgbaInputFile file(path.fn_str());
        const Imath::Box2i window = file.dataWindow();
        const long width = window.max.x - window.min.x + 1, height = window.max.y - window.min.y + 1;
        Imf::Array2D<Imf::Rgba> pixels(height, width);
        // OpenEXR addresses pixels by their data window coordinates, so the base is shifted back
        // by the window's origin. With min (10, 20) and width 100 it moves back 2010 elements, and
        // pixel (10, 20) lands on element 0.
        file.setFrameBuffer(&pixels[0][0] - window.min.x - window.min.y * width, 1,
                            static_cast<std::size_t>(width));
        file.readPixels(window.min.y, window.max.y);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// Every strip or tile of the first directory, as libtiff decodes it.
bool ReadTiffSamples(const wxString &path)
{
    const std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(path.fn_str(), "r"), TIFFClose);
    if (tif == nullptr)
        return false;
    const bool tiled = TIFFIsTiled(tif.get()) != 0;
    const tmsize_t bytes = tiled ? TIFFTileSize(tif.get()) : TIFFStripSize(tif.get());
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
    // One buffer of a full strip or tile is reused for each, so only the last one decoded remains.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(bytes));
    for (std::uint32_t i = 0; i < count; ++i)
        if ((tiled ? TIFFReadEncodedTile(tif.get(), i, buffer.data(), bytes)
                   : TIFFReadEncodedStrip(tif.get(), i, buffer.data(), bytes)) < 0)
            return false;
    return true;
}

bool IsFloatTiff(const wxString &path)
{
    const std::unique_ptr<TIFF, void (*)(TIFF *)> tif(TIFFOpen(path.fn_str(), "r"), TIFFClose);
    // A TIFF without the tag yields the library's default, unsigned integer, and so counts as not
    // float.
    std::uint16_t format = SAMPLEFORMAT_UINT;
    return tif != nullptr && TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format) &&
           format == SAMPLEFORMAT_IEEEFP;
}

// libheif's whole decode of the primary picture to interleaved RGB, as GNOME's loader asks for it.
bool DecodeHeif(const wxString &path)
{
    // The context reads from these bytes without copying them, so they must outlive it; it is
    // freed below before they go.
    const std::vector<std::uint8_t> bytes = FileBytes(path);
    heif_context *context = heif_context_alloc();
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;
    const bool decoded =
        heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok;
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
    return decoded;
}

std::string Quoted(const wxString &path)
{
    std::string quoted = "'";
    // A single quote cannot be escaped inside a quoted shell word, so the word is closed, an
    // escaped quote added and the word reopened: it's becomes 'it'\''s'.
    for (const char c : path.utf8_string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
} // namespace

bool PlainDecode(const wxString &path)
{
    const std::vector<std::uint8_t> bytes = Signature(path);
    if (Starts(bytes, "\0\0\0\x0cjP  \r\n\x87\n", 12))
        return DecodeJpeg2000(path, false);
    if (Starts(bytes, "\xff\x4f\xff\x51", 4))
        return DecodeJpeg2000(path, true);
    if (Starts(bytes, "\x76\x2f\x31\x01", 4))
        return ReadExr(path);
    // The first four bytes are the box's size, which varies, so the match starts at offset 4.
    if (bytes.size() >= 12 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0)
        return DecodeHeif(path);
    const wxString lower = path.Lower();
    // Tested before the TIFF signatures, because camera files such as DNG and NEF are TIFF
    // containers and would match those.
    if (lower.EndsWith(".dng") || lower.EndsWith(".cr2") || lower.EndsWith(".nef") || lower.EndsWith(".arw"))
        return std::system(("dcraw_emu -w -Z - " + Quoted(path) + " >/dev/null").c_str()) == 0;
    // Only floating-point TIFFs go to libtiff directly; the others fall through to wxImage.
    if ((Starts(bytes, "II*\0", 4) || Starts(bytes, "MM\0*", 4)) && IsFloatTiff(path))
        return ReadTiffSamples(path);
    wxImage img;
    wxLogNull quiet; // the toolkit's complaint that it does not know WebP
    if (img.LoadFile(path, wxBITMAP_TYPE_ANY, -1))
        return true;
    // Reached only when wxImage fails, so a WebP's time includes that attempt. WebPDecodeRGB
    // returns null for anything it cannot decode, which makes the result false.
    const std::vector<std::uint8_t> whole = FileBytes(path);
    int w = 0, h = 0;
    std::uint8_t *rgb = WebPDecodeRGB(whole.data(), whole.size(), &w, &h);
    WebPFree(rgb);
    return rgb != nullptr;
}
