// Any bytes as a WebP file, through the helper's WebP reader, its sizing of the file's header and
// the turn its EXIF block asks for. None may read outside what it was given; a picture that the
// reader decodes or refuses as too large has the size that PeekSize reports, where PeekSize reports
// one, as that is the size the helper refuses before decoding.
#include "decode_protocol.h"
#include "orientation.h"
#include "picture_header.h"
#include "webp_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const int fd = memfd_create("fuzz-webp", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    std::int64_t peekW = 0, peekH = 0;
    const bool sized = PeekSize(fd, peekW, peekH);

    // A small budget: a large picture that the bytes really hold would only cost time here.
    std::int64_t w = 0, h = 0;
    wxImage image;
    wxString error;
    switch (ReadWebp(data, size, 256, w, h, image, error))
    {
        case ReadResult::kDecoded:
        {
            if (!image.IsOk() || image.GetWidth() != w || image.GetHeight() != h ||
                (sized && (peekW != w || peekH != h)))
                std::abort();
            const int orientation = PendingOrientation(data, size);
            const wxImage upright = Orient(image, orientation);
            if (orientation < 1 || orientation > 8 || upright.GetWidth() * upright.GetHeight() != w * h)
                std::abort();
            break;
        }
        case ReadResult::kTooLarge:
            if (!decodeproto::OverBudget(w, h, 256) || (sized && (peekW != w || peekH != h)))
                std::abort();
            break;
        case ReadResult::kFailed:
            if (error.empty())
                std::abort();
            break;
    }
    return 0;
}
