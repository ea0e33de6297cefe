// decode_report.cpp - the viewer's words for what became of a decode.
#include "decode_report.h"

#include "readable_formats.h"

#include <wx/log.h>

#include <algorithm>
#include <utility>

using namespace decodeproto;

namespace
{
// TakeReply casts a message's level number straight to wxLogLevel, so a mismatch has to stop the
// build here.
static_assert(kError == int{wxLOG_Error} && kWarning == int{wxLOG_Warning} && kMessage == int{wxLOG_Message},
              "the protocol numbers the loader's message levels as the toolkit does");

wxString Megapixels(long long pixels, int decimals)
{
    return wxString::Format("%.*f megapixels", decimals, static_cast<double>(pixels) / 1e6);
}

// Figures for a picture's pixels and the limit they pass, with as many decimals as it takes for the
// picture's to read larger: 18318 x 18318 and 18317 x 18317 are both 335.5 megapixels to one
// decimal. Six decimals count single pixels.
std::pair<wxString, wxString> MegapixelsApart(long long pixels, long long limit)
{
    int decimals = 1;
    // The rounded texts are compared, not the counts, since a tie is what the user would see. For
    // the squares above, 335549124 and 335512489 pixels, two decimals give 335.55 and 335.51 and
    // the loop ends there; equal counts end it at six.
    while (decimals < 6 && Megapixels(pixels, decimals) == Megapixels(limit, decimals))
        ++decimals;
    return {Megapixels(pixels, decimals), Megapixels(limit, decimals)};
}
} // namespace

void TakeReply(const Reply &reply, const Budget &budget, DecodedPicture &out)
{
    // Clears what an earlier decode left. ok stays false for every status but kDecoded, and rgb
    // stays null until Continue points it at the shared pixels.
    out = DecodedPicture();
    // Copied whatever the status, since ReportDecode has a use for them after a success too.
    for (const LoaderMessage &m : reply.messages)
        out.loaderMessages.push_back(
            {static_cast<wxLogLevel>(m.level), wxString::FromUTF8(m.text.data(), m.text.size())});
    // Widened before multiplying: 50000 x 50000 is 2500000000, past what a signed 32-bit product
    // holds.
    const long long w = reply.width, h = reply.height;
    switch (reply.status)
    {
        // No reason is set here, so the loader's messages are left to explain the failure.
        case kFailed:
            break;
        case kUnknownFormat:
            out.reason = "It is not a picture in a format that Tarnel reads: " +
                         wxString::FromUTF8(ReadableFormatList()) + ".";
            break;
        case kTooLarge:
        {
            const long long side = std::min(w, h), largest = budget.maxSide;
            if (side > largest)
            {
                const auto [shown, limit] = MegapixelsApart(side * side, largest * largest);
                out.reason =
                    wxString::Format("The picture is too large: its centred square of %lld x %lld pixels "
                                     "(%s) is more than the %lld x %lld pixels (%s) that Tarnel can show "
                                     "on this computer.",
                                     side, side, shown, largest, largest, limit);
            }
            else
            {
                // The square fits, so the count of the whole picture is reported instead: 30000 x
                // 1000 has a side of only 1000 but 30000000 pixels to hold.
                const auto [whole, limit] = MegapixelsApart(w * h, budget.maxHeld);
                out.reason =
                    wxString::Format("The picture is too large: stored as it is, it must be decoded "
                                     "whole, and its %lld x %lld pixels (%s) are more than the %s that "
                                     "Tarnel decodes at once.",
                                     w, h, whole, limit);
            }
            break;
        }
        case kDecoded:
            out.ok = true;
            out.width = reply.width;
            out.height = reply.height;
            out.squareOnly = reply.squareOnly;
            out.ringRows = reply.ringRows;
            out.orientation = reply.orientation;
            out.decodeMicros = reply.decodeMicros;
            break;
    }
}

// Also serves refusals that never reached the helper: a dropped URI arrives with only its reason
// filled in.
void ReportDecode(const wxString &path, const DecodedPicture &decoded, std::FILE *quiet)
{
    if (decoded.ok)
    {
        for (const DecodedPicture::Message &m : decoded.loaderMessages)
            std::fprintf(quiet, "tarnel: %s: %s\n", path.utf8_str().data(), m.text.utf8_str().data());
        return;
    }
    // Text goes in as an argument, never as the format, so a percent sign in it is printed as it
    // stands.
    for (const DecodedPicture::Message &m : decoded.loaderMessages)
        wxLogGeneric(m.level, "%s", m.text);
    if (!decoded.reason.empty())
        wxLogError("%s", decoded.reason);
    // Logged on every failure, even one with neither messages nor a reason, so that none passes in
    // silence.
    wxLogError("Couldn't load image from '%s'.", path);
}
