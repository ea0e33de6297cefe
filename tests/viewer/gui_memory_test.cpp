// What the viewer holds once a picture is shown: its pyramids, one grey byte a pixel of each level,
// and what the README's Limits let it keep for the next load, in the shared pixel file and the heap
// together; after a small picture has replaced a large one, about the small picture's share alone.
#include "file_bytes.h"
#include "gui_support.h"
#include "pixel_file.h"

#include <malloc.h>

#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory resident in its quarantine, which would be counted as held by
// the viewer; without it the measure is the viewer's again.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=0";
}
#endif

namespace
{

// The allocator's slack, the toolkit's and cairo's own memory for a paint, and pages the X
// connection and the fonts touch: far less than an RGB copy of any square measured here.
constexpr double SlackMb = 12;

double Mb(double bytes)
{
    return bytes / (1 << 20);
}

// Resident memory of this process in MB, shared mappings included.
double ResidentMb()
{
    std::ifstream in("/proc/self/smaps_rollup");
    std::string word;
    double kb = -1;
    while (in >> word)
        if (word == "Rss:" && in >> kb)
            break;
    return kb / 1024;
}

// What this process holds before a load, once the heap has given back what writing the test's
// pictures freed, which the end of a load would otherwise give back and count against its cost.
double IdleMb()
{
    malloc_trim(0);
    return ResidentMb();
}

// A smooth picture, quick to write and to decode however large.
wxImage MakeGradient(int width, int height)
{
    wxImage picture(width, height, false);
    unsigned char *p = picture.GetData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 3)
        {
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = static_cast<unsigned char>(x + y);
        }
    return picture;
}

// What a picture's pyramids hold, 8/3 of a byte a pixel of its square, and what the README's Limits
// let it keep for the next load, its square's RGB in the pixel file, 3 bytes a pixel, in MB.
double ShownAndReserveMb(std::int32_t side)
{
    const double pixels = static_cast<double>(side) * side;
    return Mb(pixels * (8.0 / 3 + 3));
}

class MemoryAfterLoads : public ShellTest
{
protected:
    // Loads and paints, as a picture opened on screen is. Nothing reads the screen back: that
    // would wait for the X server, which a viewer does not, and let the drawing library free its
    // memory sooner than it does on a desktop.
    void Show(const wxString &path)
    {
        Load(path);
        ASSERT_TRUE(log->Errors().empty()) << log->Errors().front();
        const int before = paints;
        canvas->Refresh();
        ASSERT_TRUE(PumpUntil([&] { return paints > before; })) << "the canvas was never repainted";
    }

    // Netpbm is decoded whole, in one read, by the helper's own reader: the pixel file then holds
    // the whole picture, more than its square earns to keep.
    wxString SavePpm(const wxImage &picture, const wxString &name)
    {
        const wxString path = folder + "/" + name;
        EXPECT_TRUE(picture.SaveFile(path, wxBITMAP_TYPE_PNM)) << path;
        return path;
    }

    // An uncompressed RGB TIFF of one tile: the helper reads it a tile's rows at a time, so its
    // square passes through a ring of the whole square rather than of a few megabytes.
    wxString SaveOneTileTiff(const wxImage &picture, const wxString &name)
    {
        return SaveBytes(OneTileTiff(picture.GetData(), static_cast<std::uint32_t>(picture.GetWidth()),
                                     static_cast<std::uint32_t>(picture.GetHeight())),
                         name);
    }
};

TEST_F(MemoryAfterLoads, LargePictureStillHeldAfterSmallOneReplacedIt)
{
    const wxString small = SavePpm(MakeGradient(1000, 1500), "small.ppm");
    const wxString large = SavePpm(MakeGradient(7000, 7000), "large.ppm");
    const double idle = IdleMb();
    Show(large);
    const double largeShown = ResidentMb();
    Show(small);
    const double smallAfterLarge = ResidentMb();
    EXPECT_LE(smallAfterLarge - idle, ShownAndReserveMb(1000) + SlackMb)
        << "holding " << smallAfterLarge << " MB, " << idle << " MB before any picture and " << largeShown
        << " MB with the large one";
}

// Two pictures of one size, so that the second finds the first's pages freed: what stays is the
// second's pyramids and the reserve, not an RGB copy of the square or display bitmaps of its levels.
TEST_F(MemoryAfterLoads, PictureHeldAsMoreThanItsPyramids)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps and returns memory by rules of its own";
#endif
    constexpr int Side = 3000;
    const wxString first = SavePpm(MakeGradient(Side + 1000, Side), "first.ppm");
    const wxString second = SavePpm(MakeGradient(Side + 1000, Side).Mirror(), "second.ppm");
    const double idle = IdleMb();
    Show(first);
    Show(second);
    EXPECT_LE(ResidentMb() - idle, ShownAndReserveMb(Side) + SlackMb) << idle << " MB before any picture";
}

// A picture decoded whole leaves more in the pixel file than its square earns to keep; once it is
// shown, the file gives the rest back rather than at the next load.
TEST_F(MemoryAfterLoads, PixelFileKeptBeyondItsBound)
{
    constexpr int Side = 3000;
    Show(SavePpm(MakeGradient(Side + 1000, Side), "picture.ppm"));
    EXPECT_LE(PixelFileBytes(), 3LL * Side * Side);
    EXPECT_GT(PixelFileBytes(), 0) << "no pixel file";
}

// A square read a tile at a time passes through a ring larger than the one that every load keeps;
// once it is shown, the pixel file gives back all but the pages of the ring that the next load
// needs.
TEST_F(MemoryAfterLoads, PixelFileNotGivenBackAfterLoad)
{
    constexpr int Side = 2000; // a ring of 12 MB
    Show(SaveOneTileTiff(MakeGradient(2048, Side), "one_tile.tif"));
    EXPECT_LE(PixelFileBytes(), static_cast<long long>(DecodeClient::kWarmPixelBytes));
    EXPECT_GT(PixelFileBytes(), 0) << "no pixel file";
}

} // namespace
