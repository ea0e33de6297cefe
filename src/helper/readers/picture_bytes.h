// picture_bytes.h - a picture file's bytes in memory. The helper reads each file whole, once, so
// that the picking of its reader, the reader itself and the search for the picture's orientation
// all work on the same bytes, and so that a fuzzer can feed each reader anything.
#pragma once

#include <string>
#include <vector>

// All of the open file's bytes, read with pread so that the file's offset stays put; false with a
// message when they cannot be read or held. A file cut short while it is read gives the bytes that
// were there.
bool ReadWholeFile(int fd, std::vector<unsigned char> &bytes, std::string &error);
