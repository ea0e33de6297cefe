// jpeg_reader.cpp - a JPEG's centred square alone, through libjpeg-turbo's cropping and skipping,
// byte for byte as the toolkit's handler decodes the whole picture.
#include "jpeg_reader.h"

#include "exif_orientation.h"
#include "jpeg_segments.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace
{
// libjpeg reports an error by calling error_exit, which must not return: it jumps back to the
// reader's setjmp with the message kept. Warnings (damaged data decoded through) are kept as
// libjpeg itself shows them: the first one only.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    std::vector<std::string> *warnings;
};

void ErrorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (level >= 0)
        return; // trace messages
    if (err->pub.num_warnings++ == 0 && err->warnings != nullptr)
    {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        err->warnings->push_back(text);
    }
}

void Setup(jpeg_decompress_struct &cinfo, ErrorManager &err, std::vector<std::string> *warnings)
{
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.message[0] = '\0';
    err.warnings = warnings;
}

// Where libjpeg cannot even start, its words are about its own limits; what a user can act on is
// which kind of JPEG this is.
std::string Explain(const char *message)
{
    if (std::strstr(message, "Unsupported JPEG data precision") != nullptr)
        return "The picture is a JPEG with more than 8 bits per sample, which Tarnel cannot show (" +
               std::string(message) + ").";
    if (std::strstr(message, "Unsupported JPEG process") != nullptr ||
        std::strstr(message, "arithmetic") != nullptr)
        return "The picture is a kind of JPEG that Tarnel cannot show (" + std::string(message) + ").";
    return "JPEG: " + std::string(message);
}

// The toolkit's conversion of Adobe's inverted CMYK, which is what libjpeg gives for CMYK and YCCK.
inline void CmykToRgb(unsigned char *rgb, const unsigned char *cmyk)
{
    const int k = 255 - cmyk[3];
    const int k2 = cmyk[3];
    for (int i = 0; i < 3; ++i)
    {
        const int c = k + k2 * (255 - cmyk[i]) / 255;
        rgb[i] = static_cast<unsigned char>(c > 255 ? 0 : 255 - c);
    }
}

// The decode of a region, run inside WithDecompressor. False when the region is not inside
// the picture.
bool DecodeRows(jpeg_decompress_struct &cinfo, const PictureRegion &region, RegionRows &rows)
{
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.out_color_space == JCS_CMYK || cinfo.out_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (!RegionInside(region, cinfo.output_width, cinfo.output_height))
        return false;

    // One iMCU of margin on each side: the upsampling of a chroma sample reads its neighbours,
    // which a crop at the rectangle's edge would replace by copies of the edge. Skipped rows need
    // none: libjpeg keeps the context rows of the upsampling across a skip itself.
    const auto marginX = static_cast<JDIMENSION>(cinfo.max_h_samp_factor * cinfo.min_DCT_scaled_size);
    const auto left = static_cast<JDIMENSION>(region.x);
    const auto right = static_cast<JDIMENSION>(region.x + region.width);
    const auto top = static_cast<JDIMENSION>(region.y);
    const auto bottom = static_cast<JDIMENSION>(region.y + region.height);
    JDIMENSION cropX = left > marginX ? left - marginX : 0;
    JDIMENSION cropWidth = std::min(cinfo.output_width, right + marginX) - cropX;
    if (cropWidth < cinfo.output_width)
        jpeg_crop_scanline(&cinfo, &cropX, &cropWidth);
    if (top > 0)
        jpeg_skip_scanlines(&cinfo, top);

    const auto components = static_cast<JDIMENSION>(cinfo.output_components);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                cropWidth * components, 1);
    const std::size_t rowBytes = static_cast<std::size_t>(region.width) * 3;
    BandTeller teller(region, rows);
    while (cinfo.output_scanline < bottom)
    {
        const auto y = static_cast<std::int32_t>(cinfo.output_scanline - top);
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1)
            break;
        const unsigned char *in = row[0] + (left - cropX) * components;
        unsigned char *out = rows.Row(y);
        if (!cmyk)
            std::memcpy(out, in, rowBytes);
        else
            for (std::int32_t x = 0; x < region.width; ++x, in += 4, out += 3)
                CmykToRgb(out, in);
        teller.Done(y + 1);
    }
    return cinfo.output_scanline == bottom;
}
// Runs work(cinfo) on a decompressor that reads data, with libjpeg's errors caught: false, with
// error set, when libjpeg gave up; else what work returned. Nothing between the setjmp and the end
// of work owns anything that the jump out of libjpeg would have to destroy.
template <typename Work>
bool WithDecompressor(const unsigned char *data, std::size_t size, std::vector<std::string> *warnings,
                      std::string &error, Work work)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    Setup(cinfo, err, warnings);
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jump) != 0)
    {
        jpeg_destroy_decompress(&cinfo);
        error = Explain(err.message);
        return false;
    }
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    const bool done = work(cinfo);
    jpeg_destroy_decompress(&cinfo);
    return done;
}

// The size that the frame header claims, read from the segments before the first scan without
// libjpeg, so that a file claiming a huge picture is refused even where libjpeg would refuse its
// data.
bool PeekSize(const unsigned char *data, std::size_t size, std::int64_t &w, std::int64_t &h)
{
    return FindJpegSegment(data, size, [&](const JpegSegment &segment) {
        const unsigned char m = segment.marker;
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (!frame || segment.length < 5)
            return false;
        h = Be16(segment.body + 1);
        w = Be16(segment.body + 3);
        return true;
    });
}

// The first APP1 segment that holds EXIF counts.
int ExifSegmentOrientation(const unsigned char *data, std::size_t size)
{
    int orientation = 1;
    FindJpegSegment(data, size, [&](const JpegSegment &segment) {
        if (segment.marker != 0xE1 || !StartsWithExifHeader(segment.body, segment.length))
            return false;
        orientation = ExifBlockOrientation(segment.body, segment.length);
        return true;
    });
    return orientation;
}

class JpegReader final : public PictureReader
{
public:
    using PictureReader::PictureReader;

    bool StatedSize(RegionInfo &info, std::string &) override
    {
        std::int64_t w = 0, h = 0;
        info = PeekSize(m_data, m_size, w, h) ? ClaimedInfo(w, h, false) : RegionInfo();
        return true;
    }

    // A multi-scan (progressive) picture is held whole. libjpeg refuses what it cannot show (12-bit
    // samples, say) here, with a message a user can act on.
    bool Decode(RegionInfo &info, std::string &error) override
    {
        return WithDecompressor(m_data, m_size, nullptr, error, [&info](jpeg_decompress_struct &cinfo) {
            jpeg_read_header(&cinfo, TRUE);
            info.width = static_cast<std::int32_t>(cinfo.image_width);
            info.height = static_cast<std::int32_t>(cinfo.image_height);
            info.heldWhole = jpeg_has_multiple_scans(&cinfo) != 0;
            return true;
        });
    }

    int Orientation() override { return ExifSegmentOrientation(m_data, m_size); }

    // The rest of the file after the region holds nothing that is shown, and is not read. libjpeg
    // decodes damaged data through, with a warning; the part of a file cut short is grey.
    bool ReadRows(const PictureRegion &region, RegionRows &rows, std::vector<std::string> &warnings,
                  std::string &error) override
    {
        const bool decoded =
            WithDecompressor(m_data, m_size, &warnings, error,
                             [&](jpeg_decompress_struct &cinfo) { return DecodeRows(cinfo, region, rows); });
        if (!decoded && error.empty())
            error = "JPEG: the picture is not the size its header gave.";
        return decoded;
    }

    std::string FormatName() const override { return "JPEG"; }
};
} // namespace

bool IsJpeg(const unsigned char *data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::unique_ptr<PictureReader> OpenJpegReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<JpegReader>(data, size);
}
