// picture_bytes.h - a picture file's bytes in memory. The helper reads each file whole, once, so
// that the picking of its reader, the reader itself and the search for the picture's orientation
// all work on the same bytes, and so that a fuzzer can feed each reader anything.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// The bytes as read, in memory that is not cleared first: pread writes each page once, where a
// cleared buffer would be written twice, a second of a 5 GB scan.
struct PictureBytes
{
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
};

// All of the open file's bytes, read with pread so that the file's offset stays put; false with a
// message when they cannot be read or held. A file cut short while it is read gives the bytes that
// were there.
bool ReadWholeFile(int fd, PictureBytes &bytes, std::string &error);
