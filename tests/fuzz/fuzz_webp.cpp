// Any bytes as a WebP file, through the helper's WebP reader, its sizing of the file's header and
// the turn its EXIF block asks for. None may read outside what it was given; a picture that the
// reader decodes or refuses as too large has the size that PeekSize reports, where PeekSize reports
// one, as that is the size the helper refuses before decoding.
#include "reader_invariants.h"
#include "decode_protocol.h"
#include "orientation.h"
#include "webp_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::int64_t peekW = 0, peekH = 0;
    const bool sized = PeekSizeOf(data, size, peekW, peekH);

    std::int64_t w = 0, h = 0;
    wxImage image;
    wxString error;
    const ReadResult result = ReadWebp(data, size, kFuzzBudgetSide, w, h, image, error);
    CheckRead(result, image, w, h, error);
    // The size its header claims, read before decoding, is the one decoded or refused.
    if (result != ReadResult::kFailed && sized && (peekW != w || peekH != h))
        std::abort();
    if (result == ReadResult::kDecoded)
    {
        const int orientation = PendingOrientation(data, size);
        const wxImage upright = Orient(image, orientation);
        if (orientation < 1 || orientation > 8 || upright.GetWidth() * upright.GetHeight() != w * h)
            std::abort();
    }
    return 0;
}
