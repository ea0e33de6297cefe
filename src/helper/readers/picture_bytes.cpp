// picture_bytes.cpp - see picture_bytes.h.
#include "picture_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

bool ReadWholeFile(int fd, PictureBytes &bytes, std::string &error)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0)
    {
        error = "The file cannot be read.";
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // One byte more than the file, so that even an empty file's bytes have an address.
    bytes.data.reset(new (std::nothrow) unsigned char[size + 1]);
    if (bytes.data == nullptr)
    {
        error = "Not enough memory to read the file.";
        return false;
    }
    std::size_t got = 0;
    while (got < size)
    {
        const ssize_t n = pread(fd, bytes.data.get() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = "The file cannot be read.";
            return false;
        }
        if (n == 0)
            break; // cut short while being read: the rest is judged like any truncated file
        got += static_cast<std::size_t>(n);
    }
    bytes.size = got;
    return true;
}
