// What each of the helper's readers promises whatever the bytes, checked by the fuzz targets: a
// decoded picture is the size the reader gives back and within the budget, a refusal for size
// gives a size over it, a failure says why. A broken promise aborts, as a sanitizer's report does.
#pragma once

#include "decode_protocol.h"
#include "picture_bytes.h"

#include <wx/image.h>
#include <wx/string.h>

#include <cstdint>
#include <cstdlib>

// Small, so that a large picture that the bytes really hold costs the fuzzer no time.
constexpr std::int32_t kFuzzBudgetSide = 256;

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
