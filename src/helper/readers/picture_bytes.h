// picture_bytes.h - a picture file's bytes in memory. The helper takes each file whole, once, so
// that the picking of its reader, the reader itself and the search for the picture's orientation
// all work on the same bytes, and so that a fuzzer can feed each reader anything.
//
// A regular file is mapped rather than read: its bytes are then the pages in which the system
// caches the file anyway, not a second copy of them in fresh memory of the helper's, which for the
// largest scans is gigabytes written once and dropped. A page of a mapped file that another program
// cuts short meanwhile would be a bus error: it reads as zeros instead, and the bytes say so
// (CutShort).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class PictureBytes
{
public:
    PictureBytes() = default;
    PictureBytes(const PictureBytes &) = delete;
    PictureBytes &operator=(const PictureBytes &) = delete;
    ~PictureBytes();

    const unsigned char *Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    // Whether pages of the file were gone when they were read, the file cut short since it was
    // mapped: what was decoded from them is not the file's.
    bool CutShort() const;

private:
    friend bool ReadWholeFile(int fd, PictureBytes &bytes, std::string &error);

    const unsigned char *m_data = nullptr;
    std::size_t m_size = 0;
    void *m_mapping = nullptr; // of m_size bytes, when the file is mapped
    // The bytes as read, when the file cannot be mapped, in memory that is not cleared first:
    // pread writes each page once, where a cleared buffer would be written twice.
    std::unique_ptr<unsigned char[]> m_read;
};

// All of the open file's bytes, mapped or else read with pread so that the file's offset stays put;
// false with a message when they cannot be read or held. A file cut short while it is read gives
// the bytes that were there. One PictureBytes at a time holds a mapping.
bool ReadWholeFile(int fd, PictureBytes &bytes, std::string &error);

// Makes the pages of a mapped file that are gone read as zeros, where they would raise SIGBUS; a
// SIGBUS for anything else ends the process with 128 + SIGBUS, as a shell shows a death by that
// signal. Once, before the sandbox, which forbids setting a signal's handler.
bool CatchCutShortFiles();
