// pixel_file.h - what the shared pixel file between the viewer and its helper holds, read from this
// process's descriptors, for the tests of what is kept between loads.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Bytes of memory that the viewer's shared pixel file holds now; -1 when there is none.
inline long long PixelFileBytes()
{
    for (int fd = 3; fd < 1024; ++fd)
    {
        char link[256] = {};
        const std::string name = "/proc/self/fd/" + std::to_string(fd);
        if (readlink(name.c_str(), link, sizeof link - 1) <= 0 ||
            std::strstr(link, "tarnel-pixels") == nullptr)
            continue;
        struct stat st;
        return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
    }
    return -1;
}
