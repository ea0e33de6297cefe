// What each of the helper's readers promises whatever the bytes, checked by the fuzz targets: a
// decoded picture is the size the reader gives back and within the budget, a refusal for size
// gives a size over it, a failure says why. A broken promise aborts, as a sanitizer's report does.
#pragma once

#include "decode_protocol.h"
#include "picture_bytes.h"
#include "picture_header.h"

#include <wx/image.h>
#include <wx/string.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

// Small, so that a large picture that the bytes really hold costs the fuzzer no time.
constexpr std::int32_t kFuzzBudgetSide = 256;
// A picture that a decoder holds whole may be one pixel wide and millions tall within the helper's
// budget, and costs the decoder eight bytes a pixel and more: past this many pixels the fuzzer
// would spend its memory rather than its time on it.
constexpr std::int64_t kFuzzWholePixels = std::int64_t{1} << 22;

inline void CheckRead(ReadResult result, const wxImage &image, std::int64_t w, std::int64_t h,
                      const wxString &error)
{
    switch (result)
    {
        case ReadResult::kDecoded:
            if (!image.IsOk() || image.GetWidth() != w || image.GetHeight() != h ||
                decodeproto::OverBudget(w, h, kFuzzBudgetSide))
                std::abort();
            break;
        case ReadResult::kTooLarge:
            if (!decodeproto::OverBudget(w, h, kFuzzBudgetSide))
                std::abort();
            break;
        case ReadResult::kFailed:
            if (error.empty())
                std::abort();
            break;
    }
}

// The helper's sizing of the bytes as the start of a file, which it reads with pread.
inline bool PeekSizeOf(const std::uint8_t *data, std::size_t size, std::int64_t &w, std::int64_t &h)
{
    static const int fd = memfd_create("fuzz-picture", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    return PeekSize(fd, w, h);
}
