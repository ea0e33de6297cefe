// jp2_fixture.h - JPEG 2000 files made in the test's own process by OpenJPEG's encoder, with the
// coding chosen by the test (JP2 or bare codestream, lossless or lossy, tiles, resolutions,
// progression, precision, sign, colour space, chroma subsampling), what OpenJPEG decodes of them
// here, and codestreams written byte by byte that claim what no encoder writes.
#pragma once

#include "file_bytes.h"

#include <openjpeg.h>
#include <wx/image.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct Jp2Coding
{
    bool jp2 = true;      // a JP2 file, else a bare codestream
    bool lossless = true; // the reversible wavelet, else the irreversible one at a ratio of 20
    int tile = 0;         // the side of square tiles; 0 for one tile
    int resolutions = 6;  // fewer where the picture is too small for them
    OPJ_PROG_ORDER order = OPJ_LRCP;
    OPJ_UINT32 precision = 8;
    bool sgnd = false;
    OPJ_COLOR_SPACE space = OPJ_CLRSPC_SRGB;
    OPJ_UINT32 chromaStep = 1; // the subsampling of the second and third components, both ways
};

// The samples of one component, rows back to back, at its own (subsampled) size.
using Jp2Plane = std::vector<int>;

// The side of a component subsampled by step from a side of n pixels.
inline int SubsampledSide(int n, OPJ_UINT32 step)
{
    return (n + static_cast<int>(step) - 1) / static_cast<int>(step);
}

struct Jp2Output
{
    std::string bytes;
    std::size_t at = 0;
};

inline OPJ_SIZE_T Jp2Write(void *buffer, OPJ_SIZE_T n, void *user)
{
    auto *out = static_cast<Jp2Output *>(user);
    if (out->bytes.size() < out->at + n)
        out->bytes.resize(out->at + n);
    std::memcpy(&out->bytes[out->at], buffer, n);
    out->at += n;
    return n;
}

inline OPJ_OFF_T Jp2Skip(OPJ_OFF_T n, void *user)
{
    static_cast<Jp2Output *>(user)->at += static_cast<std::size_t>(n);
    return n;
}

inline OPJ_BOOL Jp2Seek(OPJ_OFF_T to, void *user)
{
    static_cast<Jp2Output *>(user)->at = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

// A w x h picture of the given components, coded as asked; empty when OpenJPEG refuses.
inline std::string EncodeJp2(const std::vector<Jp2Plane> &planes, int w, int h, const Jp2Coding &coding)
{
    const auto count = static_cast<OPJ_UINT32>(planes.size());
    std::vector<opj_image_cmptparm_t> parts(count);
    for (OPJ_UINT32 c = 0; c < count; ++c)
    {
        const OPJ_UINT32 step = c == 0 ? 1 : coding.chromaStep;
        parts[c] = opj_image_cmptparm_t{};
        parts[c].dx = parts[c].dy = step;
        parts[c].w = static_cast<OPJ_UINT32>(SubsampledSide(w, step));
        parts[c].h = static_cast<OPJ_UINT32>(SubsampledSide(h, step));
        parts[c].prec = coding.precision;
        parts[c].sgnd = coding.sgnd ? 1 : 0;
    }
    opj_image_t *image = opj_image_create(count, parts.data(), coding.space);
    if (image == nullptr)
        return {};
    image->x1 = static_cast<OPJ_UINT32>(w);
    image->y1 = static_cast<OPJ_UINT32>(h);
    for (OPJ_UINT32 c = 0; c < count; ++c)
        std::copy(planes[c].begin(), planes[c].end(), image->comps[c].data);

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = coding.lossless ? 0 : 20;
    parameters.cp_disto_alloc = 1;
    parameters.irreversible = coding.lossless ? 0 : 1;
    parameters.prog_order = coding.order;
    // Every resolution's smallest component must keep a sample a side.
    int smallest = coding.tile > 0 ? std::min({w, h, coding.tile}) : std::min(w, h);
    smallest = SubsampledSide(smallest, count > 1 ? coding.chromaStep : 1);
    parameters.numresolution = 1;
    while (parameters.numresolution < coding.resolutions && smallest >> parameters.numresolution > 0)
        ++parameters.numresolution;
    if (coding.tile > 0)
    {
        parameters.tile_size_on = OPJ_TRUE;
        parameters.cp_tdx = parameters.cp_tdy = coding.tile;
    }
    parameters.tcp_mct = count >= 3 && coding.space == OPJ_CLRSPC_SRGB && coding.chromaStep == 1 ? 1 : 0;

    Jp2Output out;
    opj_codec_t *codec = opj_create_compress(coding.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_stream_t *stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, Jp2Write);
    opj_stream_set_skip_function(stream, Jp2Skip);
    opj_stream_set_seek_function(stream, Jp2Seek);
    const bool made = opj_setup_encoder(codec, &parameters, image) &&
                      opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                      opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return made ? out.bytes : std::string();
}

// The pattern's red, green and blue as three components.
inline std::vector<Jp2Plane> RgbPlanes(const wxImage &img)
{
    const std::size_t pixels =
        static_cast<std::size_t>(img.GetWidth()) * static_cast<std::size_t>(img.GetHeight());
    std::vector<Jp2Plane> planes(3, Jp2Plane(pixels));
    for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            planes[c][i] = img.GetData()[i * 3 + c];
    return planes;
}

// The picture that a whole decode by OpenJPEG in this process gives of 8-bit unsigned RGB.
inline wxImage Jp2DecodedHere(const std::string &bytes, bool jp2)
{
    Jp2Output in{bytes, 0};
    opj_codec_t *codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_stream_t *stream = opj_stream_default_create(OPJ_TRUE);
    opj_stream_set_user_data(stream, &in, nullptr);
    opj_stream_set_user_data_length(stream, bytes.size());
    opj_stream_set_read_function(stream, [](void *buffer, OPJ_SIZE_T n, void *user) -> OPJ_SIZE_T {
        auto *s = static_cast<Jp2Output *>(user);
        if (s->at >= s->bytes.size())
            return static_cast<OPJ_SIZE_T>(-1);
        n = std::min(n, s->bytes.size() - s->at);
        std::memcpy(buffer, s->bytes.data() + s->at, n);
        s->at += n;
        return n;
    });
    opj_stream_set_skip_function(stream, Jp2Skip);
    opj_stream_set_seek_function(stream, Jp2Seek);
    opj_image_t *image = nullptr;
    wxImage img;
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && image->numcomps == 3)
    {
        const int w = static_cast<int>(image->comps[0].w), h = static_cast<int>(image->comps[0].h);
        img.Create(w, h, false);
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * static_cast<std::size_t>(h); ++i)
            for (std::size_t c = 0; c < 3; ++c)
                img.GetData()[i * 3 + c] = static_cast<unsigned char>(image->comps[c].data[i]);
    }
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return img;
}

// A codestream whose SIZ marker claims a w x h picture of three 8-bit components in tiles of
// tileW x tileH, followed by nothing but its end.
inline std::string CodestreamClaiming(std::uint32_t w, std::uint32_t h, std::uint32_t tileW,
                                      std::uint32_t tileH)
{
    std::string siz = Be16(0) + Be32(w) + Be32(h) + Be32(0) + Be32(0) + Be32(tileW) + Be32(tileH) + Be32(0) +
                      Be32(0) + Be16(3);
    for (int c = 0; c < 3; ++c)
        siz += std::string("\x07\x01\x01", 3);
    return std::string("\xFF\x4F\xFF\x51", 4) + Be16(static_cast<std::uint32_t>(siz.size() + 2)) + siz +
           std::string("\xFF\xD9", 2);
}

// A COD marker segment of the reversible wavelet at these levels, in code-blocks of 2^block
// samples a side, one layer, no precincts of its own.
inline std::string CodMarker(unsigned levels, unsigned block)
{
    const std::string body = std::string(1, '\0') + std::string("\x00\x00\x01\x00", 4) +
                             std::string(1, static_cast<char>(levels)) +
                             std::string(2, static_cast<char>(block - 2)) + std::string("\x00\x01", 2);
    return std::string("\xFF\x52", 2) + Be16(static_cast<std::uint32_t>(body.size() + 2)) + body;
}

// A single-tile w x h codestream of three 8-bit components, coded as CodMarker says, its one
// tile-part empty; tilePartBlock, if not 0, is the code-blocks' side that a COD of the tile-part's
// own asks for instead.
inline std::string CodestreamCoded(std::uint32_t w, std::uint32_t h, unsigned levels, unsigned block,
                                   unsigned tilePartBlock)
{
    std::string start = CodestreamClaiming(w, h, w, h);
    start.resize(start.size() - 2);
    // No quantization: a guard of two bits, and an exponent a sub-band.
    const std::string qcd = std::string(1, '\x40') + std::string(3 * levels + 1, '\x48');
    const std::string tileCod = tilePartBlock != 0 ? CodMarker(levels, tilePartBlock) : std::string();
    const std::string tilePart = std::string("\xFF\x90\x00\x0A\x00\x00", 6) +
                                 Be32(static_cast<std::uint32_t>(12 + tileCod.size() + 2)) +
                                 std::string("\x00\x01", 2) + tileCod + std::string("\xFF\x93", 2);
    return start + CodMarker(levels, block) + std::string("\xFF\x5C", 2) +
           Be16(static_cast<std::uint32_t>(qcd.size() + 2)) + qcd + tilePart + std::string("\xFF\xD9", 2);
}
