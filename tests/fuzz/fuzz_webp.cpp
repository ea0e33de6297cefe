// Any bytes as a WebP file, through the helper's WebP reader, its sizing of the file's header and
// the turn its EXIF block asks for. None may read outside what it was given; the size the reader
// finds is the one that PeekSize reports, where PeekSize reports one, as that is the size the
// helper refuses before decoding; a failed decode says why.
#include "reader_invariants.h"
#include "decode_protocol.h"
#include "exif_orientation.h"
#include "webp_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::int64_t peekW = 0, peekH = 0;
    const bool sized = PeekSizeOf(data, size, peekW, peekH);

    RegionInfo info;
    std::string error;
    if (!ReadWebpInfo(data, size, info, error))
    {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (info.width <= 0 || info.height <= 0 || (sized && (peekW != info.width || peekH != info.height)))
        std::abort();
    const int orientation = PendingOrientation(data, size);
    if (orientation < 1 || orientation > 8)
        std::abort();
    if (decodeproto::OverBudget(info.width, info.height, kFuzzBudgetSide) ||
        (info.heldWhole && std::int64_t{info.width} * info.height > kFuzzWholePixels))
        return 0;

    // The centred square, and a region at the picture's last pixel.
    const std::int32_t side = std::min(info.width, info.height);
    const PictureRegion regions[] = {{(info.width - side) / 2, (info.height - side) / 2, side, side},
                                     {info.width - 1, info.height - 1, 1, 1}};
    for (const PictureRegion &region : regions)
    {
        std::vector<unsigned char> rgb(static_cast<std::size_t>(region.width) *
                                       static_cast<std::size_t>(region.height) * 3);
        std::vector<std::string> warnings;
        error.clear();
        std::int32_t reported = 0;
        const auto onRows = [&](std::int32_t rows) {
            if (rows <= reported || rows >= region.height)
                std::abort();
            reported = rows;
        };
        if (!ReadWebpRegion(data, size, region, rgb.data(), warnings, error, onRows) && error.empty())
            std::abort();
    }
    return 0;
}
