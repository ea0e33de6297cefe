// Any bytes as the start of a picture file, through the helper's sizing of picture headers
// (PeekSize and the readers of each format it knows, which read the file with pread) and through
// its own Netpbm, JPEG, PNG and TIFF readers. None may read outside what it was given, and where
// both take a Netpbm picture, the size that PeekSize reports is the one that the reader decodes.
#include "reader_invariants.h"
#include "decode_protocol.h"
#include "jpeg_reader.h"
#include "png_reader.h"
#include "tiff_reader.h"
#include "pnm.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
template <typename Is, typename Info, typename Read>
void CheckRegionReader(const std::uint8_t *data, std::size_t size, Is is, Info readInfo, Read readRegion)
{
    RegionInfo info;
    std::string error;
    if (!is(data, size) || !readInfo(data, size, info, error) ||
        std::int64_t{info.width} * info.height > (1 << 16))
        return;
    const std::int32_t side = std::min(info.width, info.height);
    const PictureRegion square{(info.width - side) / 2, (info.height - side) / 2, side, side};
    std::vector<unsigned char> rgb(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3);
    std::vector<std::string> warnings;
    std::int32_t reported = 0;
    const auto onRows = [&](std::int32_t rows) {
        if (rows <= reported || rows >= side)
            std::abort();
        reported = rows;
    };
    if (!readRegion(data, size, square, rgb.data(), warnings, error, onRows) && error.empty())
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::int64_t w = 0, h = 0;
    const bool sized = PeekSizeOf(data, size, w, h);
    decodeproto::OverBudget(w, h, 1000);

    // The helper's own Netpbm sequence; where PeekSize sized the file too, the two agree.
    wxImage image;
    wxString error;
    PnmHeader header;
    const ReadResult result = ReadPnm(data, size, kFuzzBudgetSide, header, image, error);
    CheckRead(result, image, header.width, header.height, error);
    if (result != ReadResult::kFailed && sized && (header.width != w || header.height != h))
        std::abort();

    // The helper's region readers: the size, then the centred square of a small enough picture,
    // with the bands it reports only growing and short of the square.
    CheckRegionReader(data, size, IsJpeg, ReadJpegInfo, ReadJpegRegion);
    CheckRegionReader(data, size, IsPng, ReadPngInfo, ReadPngRegion);
    CheckRegionReader(data, size, IsTiff, ReadTiffInfo, ReadTiffRegion);
    return 0;
}
