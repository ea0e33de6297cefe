// What each of the helper's readers promises whatever the bytes, checked by the fuzz targets on the
// sequence the helper runs (see picture_reader.h): a stated or decoded size is never negative, a
// decoded picture has pixels, the bands a region reports only grow and stay short of the region,
// and a failure says why. A broken promise aborts, as a sanitizer's report does.
#pragma once

#include "decode_protocol.h"
#include "picture_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Small, so that a large picture that the bytes really hold costs the fuzzer no time.
constexpr std::int32_t kFuzzBudgetSide = 256;
constexpr decodeproto::Budget kFuzzBudget{kFuzzBudgetSide, decodeproto::kMaxHeldPixels};
// A picture that a decoder holds whole may be one pixel wide and millions tall within the helper's
// budget, and costs the decoder eight bytes a pixel and more: past this many pixels the fuzzer
// would spend its memory rather than its time on it.
constexpr std::int64_t kFuzzWholePixels = std::int64_t{1} << 22;

inline bool OverFuzzBudget(const RegionInfo &info)
{
    return info.heldWhole ? decodeproto::OverBudget(info.width, info.height, kFuzzBudget) ||
                                std::int64_t{info.width} * info.height > kFuzzWholePixels
                          : decodeproto::SquareOverBudget(info.width, info.height, kFuzzBudget);
}

inline void CheckFailure(const std::string &error)
{
    if (error.empty())
        std::abort();
}

// The region, read into a buffer of its own size, with the bands it reports checked.
inline void CheckRegion(PictureReader &reader, const PictureRegion &region)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(region.width) *
                                   static_cast<std::size_t>(region.height) * 3);
    std::vector<std::string> warnings;
    std::string error;
    std::int32_t reported = 0;
    const auto onRows = [&](std::int32_t rows) {
        if (rows <= reported || rows >= region.height)
            std::abort();
        reported = rows;
    };
    if (!reader.ReadRegion(region, rgb.data(), warnings, error, onRows))
        CheckFailure(error);
}

// The stated size, the decode of a picture within the fuzzer's budget, then its centred square
// and a region at its last pixel.
inline void CheckReader(PictureReader &reader)
{
    RegionInfo info;
    std::string error;
    if (!reader.StatedSize(info, error))
        return CheckFailure(error);
    if (info.width < 0 || info.height < 0)
        std::abort();
    if (OverFuzzBudget(info))
        return;
    if (!reader.Decode(info, error))
        return CheckFailure(error);
    if (info.width <= 0 || info.height <= 0)
        std::abort();
    if (OverFuzzBudget(info))
        return;
    const std::int32_t side = std::min(info.width, info.height);
    CheckRegion(reader, {(info.width - side) / 2, (info.height - side) / 2, side, side});
    CheckRegion(reader, {info.width - 1, info.height - 1, 1, 1});
}
