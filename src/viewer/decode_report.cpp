// decode_report.cpp - the viewer's words for what became of a decode.
#include "decode_report.h"

#include <wx/log.h>

#include <algorithm>

using namespace decodeproto;

namespace
{
static_assert(kError == int{wxLOG_Error} && kWarning == int{wxLOG_Warning} && kMessage == int{wxLOG_Message},
              "the protocol numbers the loader's message levels as the toolkit does");

const char *const kReadableFormats = "JPEG, PNG, WebP, HEIC, AVIF, JPEG XL, JPEG 2000, TIFF, GIF, BMP, PCX, "
                                     "TGA, XPM, ICO, CUR, ANI and the Netpbm formats (PBM, PGM, PPM)";

wxString Megapixels(long long pixels)
{
    return wxString::Format("%.1f megapixels", static_cast<double>(pixels) / 1e6);
}
} // namespace

void TakeReply(const Reply &reply, std::int32_t maxSide, DecodedPicture &out)
{
    out = DecodedPicture();
    for (const LoaderMessage &m : reply.messages)
        out.loaderMessages.push_back(
            {static_cast<wxLogLevel>(m.level), wxString::FromUTF8(m.text.data(), m.text.size())});
    const long long w = reply.width, h = reply.height;
    switch (reply.status)
    {
        case kFailed:
            break;
        case kUnknownFormat:
            out.reason =
                "It is not a picture in a format that Tarnel reads: " + wxString(kReadableFormats) + ".";
            break;
        case kTooLarge:
            // Short enough that the error box's list of messages shows them whole.
            if (std::min(w, h) > maxSide)
                out.reason = wxString::Format(
                    "The picture is too large: its centred square of %lld x %lld pixels (%s) is more than "
                    "this computer's memory lets Tarnel show (%d x %d pixels, %s).",
                    std::min(w, h), std::min(w, h), Megapixels(std::min(w, h) * std::min(w, h)), maxSide,
                    maxSide, Megapixels(static_cast<long long>(maxSide) * maxSide));
            else
                out.reason =
                    wxString::Format("The picture is too large: %lld x %lld pixels (%s) are more than the "
                                     "%s that Tarnel decodes.",
                                     w, h, Megapixels(w * h), Megapixels(kMaxPixels));
            break;
        case kDecoded:
            out.ok = true;
            out.width = reply.width;
            out.height = reply.height;
            out.squareOnly = reply.squareOnly;
            out.decodeMicros = reply.decodeMicros;
            break;
    }
}

void ReportDecode(const wxString &path, const DecodedPicture &decoded, std::FILE *quiet)
{
    if (decoded.ok)
    {
        for (const DecodedPicture::Message &m : decoded.loaderMessages)
            std::fprintf(quiet, "tarnel: %s: %s\n", path.utf8_str().data(), m.text.utf8_str().data());
        return;
    }
    for (const DecodedPicture::Message &m : decoded.loaderMessages)
        wxLogGeneric(m.level, "%s", m.text);
    if (!decoded.reason.empty())
        wxLogError("%s", decoded.reason);
    wxLogError("Couldn't load image from '%s'.", path);
}
