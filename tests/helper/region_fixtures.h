// region_fixtures.h - what the region readers' tests share: a picture with detail everywhere, made
// into a file of each kind by a command line, and the comparison of a region against the same
// places of a whole decode.
#pragma once

#include "picture_reader.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct FileKind
{
    const char *name;
    // Makes %s.<extension> from %s.ppm; every %s is the same path without its extension, up to eight.
    const char *command;
};

inline void PrintTo(const FileKind &kind, std::ostream *os)
{
    *os << kind.name;
}

struct PictureSize
{
    int w, h;
};

inline std::string ScratchDir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/tarnel-region-XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

// A picture with detail at every scale and in every channel, so that a shifted row, column or
// chroma sample shows.
inline void WriteDetailedPpm(const std::string &path, int w, int h)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const unsigned v = static_cast<unsigned>(x * 7 + y * 13) ^ static_cast<unsigned>(x * y);
            out.put(static_cast<char>(v & 0xFF));
            out.put(static_cast<char>((x * 255 / (w > 1 ? w - 1 : 1)) ^ (y & 8 ? 0x40 : 0)));
            out.put(static_cast<char>((y * 255 / (h > 1 ? h - 1 : 1)) ^ ((x / 3) & 1 ? 0x22 : 0)));
        }
}

// The bytes of the detailed picture of that size made into a file of that kind; empty when the
// command failed.
inline std::vector<unsigned char> MadeFile(const FileKind &kind, PictureSize size, const char *extension)
{
    const std::string base =
        ScratchDir() + "/" + kind.name + "_" + std::to_string(size.w) + "x" + std::to_string(size.h);
    WriteDetailedPpm(base + ".ppm", size.w, size.h);
    char command[1024];
    const char *b = base.c_str();
    std::snprintf(command, sizeof command, kind.command, b, b, b, b, b, b, b, b);
    if (std::system(command) != 0)
        return {};
    std::ifstream in(base + "." + extension, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The regions each table test decodes of a picture: the centred square, everything, the last
// pixel, and one at odd offsets.
inline std::vector<PictureRegion> RegionsOf(PictureSize size)
{
    const int side = std::min(size.w, size.h);
    return {
        {(size.w - side) / 2, (size.h - side) / 2, side, side},
        {0, 0, size.w, size.h},
        {size.w - 1, size.h - 1, 1, 1},
        {size.w / 3, size.h / 5, (size.w + 2) / 3, (size.h + 1) / 2},
    };
}

// The first pixel of rgb, region's rows back to back, that differs from the same place of whole;
// the region's pixel count where none does.
inline std::size_t FirstDifferentPixel(const wxImage &whole, const PictureRegion &r, const unsigned char *rgb)
{
    const wxImage want = whole.GetSubImage(wxRect(r.x, r.y, r.width, r.height));
    const std::size_t bytes = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 3;
    std::size_t at = 0;
    while (at < bytes && rgb[at] == want.GetData()[at])
        ++at;
    return at / 3;
}

using ReaderOpener = std::unique_ptr<PictureReader> (*)(const unsigned char *, std::size_t);

// Region of the picture that the reader opened on the bytes decodes, into rgb, through the steps
// the helper takes; false with error set where a step fails.
inline bool ReadRegionOf(ReaderOpener open, const unsigned char *data, std::size_t size,
                         const PictureRegion &region, unsigned char *rgb, std::string &error,
                         const RegionRowsHook &onRows = nullptr)
{
    const std::unique_ptr<PictureReader> reader = open(data, size);
    RegionInfo info;
    std::vector<std::string> warnings;
    return reader->StatedSize(info, error) && reader->Decode(info, error) &&
           reader->ReadRegion(region, rgb, warnings, error, onRows);
}

// Reads the file's size into info through the helper's steps, and each of RegionsOf(size), against
// the same places of whole, its whole decode.
inline void ExpectRegionsOfWholeDecode(const std::vector<unsigned char> &bytes, PictureSize size,
                                       const wxImage &whole, ReaderOpener open, RegionInfo &info)
{
    ASSERT_TRUE(whole.IsOk());
    const std::unique_ptr<PictureReader> reader = open(bytes.data(), bytes.size());
    std::string error;
    ASSERT_TRUE(reader->StatedSize(info, error) && reader->Decode(info, error)) << error;
    ASSERT_EQ(info.width, size.w);
    ASSERT_EQ(info.height, size.h);
    for (const PictureRegion &r : RegionsOf(size))
    {
        std::vector<unsigned char> got(static_cast<std::size_t>(r.width) *
                                       static_cast<std::size_t>(r.height) * 3);
        std::vector<std::string> warnings;
        ASSERT_TRUE(reader->ReadRegion(r, got.data(), warnings, error, nullptr)) << error;
        EXPECT_EQ(FirstDifferentPixel(whole, r, got.data()), got.size() / 3)
            << size.w << " x " << size.h << ", region " << r.x << "," << r.y << " " << r.width << " x "
            << r.height;
    }
}

// The bands that the reader reports while it decodes region of the file, each checked as it comes:
// rows that only grow, short of the region's last, and already those of whole. The region as a
// whole is checked at the end.
inline std::vector<std::int32_t> BandsReported(const std::vector<unsigned char> &bytes, const wxImage &whole,
                                               const PictureRegion &region, ReaderOpener open)
{
    std::vector<unsigned char> got(static_cast<std::size_t>(region.width) *
                                   static_cast<std::size_t>(region.height) * 3);
    std::vector<std::int32_t> reports;
    const auto onRows = [&](std::int32_t rows) {
        EXPECT_TRUE(reports.empty() || rows > reports.back());
        EXPECT_LT(rows, region.height);
        reports.push_back(rows);
        const PictureRegion done{region.x, region.y, region.width, rows};
        EXPECT_EQ(FirstDifferentPixel(whole, done, got.data()),
                  static_cast<std::size_t>(rows) * static_cast<std::size_t>(region.width))
            << "rows reported: " << rows;
    };
    std::string error;
    EXPECT_TRUE(ReadRegionOf(open, bytes.data(), bytes.size(), region, got.data(), error, onRows)) << error;
    EXPECT_EQ(FirstDifferentPixel(whole, region, got.data()), got.size() / 3);
    return reports;
}

// The exit status of a child that runs work once it may map only `more` bytes beyond what it has
// mapped already: 125 where the limit cannot be set, -1 where the child did not exit. Callers skip
// under AddressSanitizer, whose shadow memory leaves no such bound.
inline int ExitWithinAddressSpace(rlim_t more, const std::function<int()> &work)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + more;
        const rlimit limit{room, room};
        _exit(setrlimit(RLIMIT_AS, &limit) == 0 ? work() : 125);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
