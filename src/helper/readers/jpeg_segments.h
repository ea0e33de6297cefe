// jpeg_segments.h - the walk over the marker segments of a JPEG file before its first scan, which
// both the size the file states and the search for its EXIF block take. The bytes may have been
// written by anybody: a segment is only visited when it lies wholly within them.
#pragma once

#include "byte_order.h"

#include <cstddef>

struct JpegSegment
{
    unsigned char marker;
    const unsigned char *body; // after the segment's length
    std::size_t length;        // of the body
};

// Calls visit with each segment from the start of the image up to its first scan or its end, until
// visit returns true (found what it looks for); returns whether it did.
template <class Visit> bool FindJpegSegment(const unsigned char *data, std::size_t size, Visit visit)
{
    std::size_t pos = 2;
    while (pos + 4 <= size && data[pos] == 0xFF)
    {
        const unsigned char marker = data[pos + 1];
        if (marker == 0xFF) // fill byte
        {
            ++pos;
            continue;
        }
        // Markers that stand alone, without a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
        {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false;
        const std::size_t length = Be16(data + pos + 2);
        if (length < 2 || length - 2 > size - pos - 4)
            return false;
        if (visit(JpegSegment{marker, data + pos + 4, length - 2}))
            return true;
        pos += 2 + length;
    }
    return false;
}
