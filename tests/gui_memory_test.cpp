// What the viewer holds once a small picture has replaced a large one: what the small picture
// needs, plus at most the reserve that the README's Limits states; and what it keeps between two
// pictures of one size, so that the second does not fault in fresh pages.
#include "gui_support.h"

#include <sys/resource.h>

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

// Above what the viewer holds before any picture: the small picture's square, grey, level images
// and bitmaps (about 25 MB), the reserve kept for the next load (the shared pixel file's 96 MB) and
// room for the allocator's slack.
constexpr double ShownAndReserveMb = 150;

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

// Pages this process has faulted in so far.
long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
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

    wxString SaveBmp(const wxImage &picture, const wxString &name)
    {
        const wxString path = folder + "/" + name;
        EXPECT_TRUE(picture.SaveFile(path, wxBITMAP_TYPE_BMP)) << path;
        return path;
    }
};

TEST_F(MemoryAfterLoads, LargePictureStillHeldAfterSmallOneReplacedIt)
{
    const wxString small = SaveBmp(MakeGradient(1000, 1500), "small.bmp");
    const wxString large = SaveBmp(MakeGradient(7000, 7000), "large.bmp");
    const double idle = ResidentMb();
    Show(large);
    const double largeShown = ResidentMb();
    Show(small);
    const double smallAfterLarge = ResidentMb();
    EXPECT_LE(smallAfterLarge - idle, ShownAndReserveMb)
        << "holding " << smallAfterLarge << " MB, " << idle << " MB before any picture and " << largeShown
        << " MB with the large one";
}

TEST_F(MemoryAfterLoads, SameSizedPictureFaultsInFreshPagesAgain)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator keeps and returns memory by rules of its own";
#endif
    constexpr int Side = 3000;
    const wxString first = SaveBmp(MakeGradient(Side, Side), "first.bmp");
    const wxString second = SaveBmp(MakeGradient(Side, Side).Mirror(), "second.bmp");
    const double idle = ResidentMb();
    long faults = MinorFaults();
    Show(first);
    const long firstFaults = MinorFaults() - faults;
    Show(second);
    faults = MinorFaults();
    Show(first);
    const long thirdFaults = MinorFaults() - faults;
    // Each load allocates about 34 bytes per pixel of the square; nearly all of it comes back from
    // the picture that the second load replaced.
    EXPECT_LT(thirdFaults, firstFaults / 4) << "the first load faulted in " << firstFaults << " pages";
    // The picture on screen (about 31 bytes per pixel), the heap's reserve (at most 42), the shared
    // pixel file's reserve, and room for the allocator's slack.
    const double boundMb = (31.0 + 42.0) * Side * Side / (1 << 20) + 96 + 50;
    EXPECT_LE(ResidentMb() - idle, boundMb);
}

} // namespace
