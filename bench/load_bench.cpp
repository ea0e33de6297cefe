// load_bench - a large photo loaded through MyFrame::LoadImage against one plain in-process
// wxImage::LoadFile of the same file, interleaved round by round, with the median ratio, the time
// of each step of a load and the memory at its peak and after it.
//
// The per-step split comes from the same steps run one by one beside the frame (decode in the
// helper, hand-over, crop, grey, build, level images, bitmaps); the ratio comes from the frame's own
// LoadImage. Needs a display: scripts/bench runs it under Xvfb.
//
//   load_bench PHOTO [ROUNDS]
#include "decode_client.h"
#include "viewer.h"

#include <wx/wx.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
double Now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Memory
{
    double peakMb = 0; // VmHWM since the last reset
    double heldMb = 0; // VmRSS now
};

Memory ReadMemory(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    Memory m;
    std::string key;
    double kb = 0;
    while (in >> key)
    {
        if (key == "VmHWM:" && in >> kb)
            m.peakMb = kb / 1024;
        else if (key == "VmRSS:" && in >> kb)
            m.heldMb = kb / 1024;
    }
    return m;
}

// Lets the next ReadMemory report the peak of what follows only.
void ResetPeak(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// The frame's decoder: this process's child, or any other than `other`.
pid_t FrameHelper(pid_t other)
{
    const std::string dir = "/proc/self/task";
    DIR *d = opendir(dir.c_str());
    pid_t found = 0;
    for (dirent *e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
    {
        std::ifstream in(dir + "/" + e->d_name + "/children");
        pid_t pid = 0;
        while (in >> pid)
            if (pid != other)
                found = pid;
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

struct Steps
{
    std::vector<double> decode, handOver, crop, grey, build, levelImages, bitmaps, total;
};

// The steps of LoadImage one by one, so that each can be timed.
bool TimeSteps(DecodeClient &client, const wxString &path, Steps &s)
{
    const double t0 = Now();
    DecodedPicture d;
    client.Decode(path, d);
    const double t1 = Now();
    if (!d.ok)
        return false;
    const std::int32_t W = d.width, H = d.height, N = std::min(W, H);
    wxImage whole(W, H, const_cast<unsigned char *>(d.rgb), true);
    auto square = std::make_unique<wxImage>(whole.GetSubImage(wxRect((W - N) / 2, (H - N) / 2, N, N)));
    const double t2 = Now();
    auto *grey =
        static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(N) * static_cast<std::size_t>(N)));
    RgbToGrey(square->GetData(), grey, N, N);
    const double t3 = Now();
    unsigned char *gauss[MAX_LEVELS] = {}, *laplace[MAX_LEVELS] = {};
    AllocPyramids(N, N);
    BuildPyramids(grey, gauss, laplace);
    const double t4 = Now();
    std::vector<std::unique_ptr<wxImage>> images;
    for (std::int32_t side = N, k = 0; side > 0; side /= 2, ++k)
        for (unsigned char *level : {gauss[k], laplace[k]})
        {
            images.push_back(std::make_unique<wxImage>());
            images.back()->Create(side, side, true);
            GreyToRgb(level, images.back()->GetData(), side, side);
        }
    const double t5 = Now();
    std::vector<wxBitmap> bitmaps;
    for (const auto &image : images)
        bitmaps.emplace_back(*image, -1);
    const double t6 = Now();
    FreePyramids();
    std::free(grey);

    const double decode = d.decodeMicros / 1000.0;
    s.decode.push_back(decode);
    s.handOver.push_back(t1 - t0 - decode);
    s.crop.push_back(t2 - t1);
    s.grey.push_back(t3 - t2);
    s.build.push_back(t4 - t3);
    s.levelImages.push_back(t5 - t4);
    s.bitmaps.push_back(t6 - t5);
    s.total.push_back(t6 - t0);
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s PHOTO [ROUNDS]\n", argv[0]);
        return 2;
    }
    const wxString path = wxString::FromUTF8(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv))
        return 1;
    wxInitAllImageHandlers();
    wxLog::SetActiveTarget(new wxLogStderr);
    auto *frame = new MyFrame("load_bench", wxPoint(50, 50), wxSize(800, 600));
    frame->Show();

    std::vector<double> plain, viewer, ratio;
    const pid_t self = getpid();
    const double baseMb = ReadMemory(self).heldMb;
    double plainPeak = 0, viewerPeak = 0, viewerHeld = 0;
    Memory helperMem;
    // Round 0 warms both sides up (helper start, page cache) and is not counted.
    for (int round = 0; round <= rounds; ++round)
    {
        const double idle = ReadMemory(self).heldMb;
        ResetPeak(self);
        double t = Now();
        std::int32_t side = 0;
        {
            wxImage img;
            if (!img.LoadFile(path, wxBITMAP_TYPE_ANY, -1))
                return 1;
            side = std::min(img.GetWidth(), img.GetHeight());
        }
        const double plainMs = Now() - t;
        plainPeak = std::max(plainPeak, ReadMemory(self).peakMb - idle);

        const double before = ReadMemory(self).heldMb;
        ResetPeak(self);
        const pid_t helper = FrameHelper(0);
        if (helper != 0)
            ResetPeak(helper);
        displayWidth = 0; // set again only by a load that succeeds
        t = Now();
        frame->LoadImage(path);
        const double viewerMs = Now() - t;
        if (displayWidth != side)
        {
            std::fprintf(stderr, "LoadImage did not show %s\n", argv[1]);
            return 1;
        }
        const Memory after = ReadMemory(self);
        if (round == 0)
            continue;
        plain.push_back(plainMs);
        viewer.push_back(viewerMs);
        ratio.push_back(viewerMs / plainMs);
        viewerPeak = std::max(viewerPeak, after.peakMb - before);
        viewerHeld = after.heldMb - baseMb;
        if (helper != 0)
            helperMem = ReadMemory(helper);
    }

    // The split, after the ratio rounds so that this second client's memory is not counted above.
    DecodeClient client;
    Steps steps;
    for (int round = 0; round <= rounds; ++round)
    {
        if (!TimeSteps(client, path, steps))
            return 1;
        if (round == 0)
            steps = Steps();
    }

    const char *tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("\nLoading %s, %d rounds, GLIBC_TUNABLES=%s\n", argv[1], rounds,
                tunables ? tunables : "(unset)");
    std::printf("  plain wxImage::LoadFile     %8.1f ms (median)\n", Median(plain));
    std::printf("  MyFrame::LoadImage          %8.1f ms (median)\n", Median(viewer));
    std::printf("  ratio LoadImage / LoadFile  %8.2f x (median of per-round ratios)\n", Median(ratio));
    std::printf("  steps, run one by one (median ms):\n");
    const std::pair<const char *, const std::vector<double> *> rows[] = {
        {"decode (in the helper)", &steps.decode},
        {"hand-over", &steps.handOver},
        {"crop", &steps.crop},
        {"grey", &steps.grey},
        {"build", &steps.build},
        {"level images", &steps.levelImages},
        {"bitmaps", &steps.bitmaps},
        {"total", &steps.total},
    };
    for (const auto &row : rows)
        std::printf("    %-24s %8.1f\n", row.first, Median(*row.second));
    std::printf("  memory (MB, resident; the viewer idles at %.0f):\n", baseMb);
    std::printf("    plain decode: peak %.0f above what was held before it\n", plainPeak);
    std::printf(
        "    LoadImage:    peak %.0f above what was held before it; afterwards %.0f held above idle\n",
        viewerPeak, viewerHeld);
    std::printf("    helper:       peak %.0f, held between loads %.0f (its own process)\n", helperMem.peakMb,
                helperMem.heldMb);

    frame->Destroy();
    wxEntryCleanup();
    return 0;
}
