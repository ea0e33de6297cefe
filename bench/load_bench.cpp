// load_bench - a large photo loaded through MyFrame::LoadImage against a plain in-process whole
// decode of the same file by its format's own library or tool (plain_decode.h): the first load after start
// against the first decode in a fresh process, the later loads against decodes interleaved with them round by
// round, the time of each step of a load, and the memory a viewer holds after a large picture and then a
// small one.
//
// The per-step split comes from the viewer's own load steps (load_steps.h) called one by one on a
// frame: the exchange with the helper, split into the rows taken while it decodes and the time the
// GUI thread waited, then what is left of crop, grey, build and level images, the bitmaps and the
// show, during which the helper's core is idle; the ratios come from the frame's load started by
// LoadImage, which the frame carries through the same steps from the event loop. Every load is
// followed by the paint that shows it, timed on its own. Needs a display: scripts/bench runs it under Xvfb.
//
//   load_bench PHOTO [ROUNDS [SMALL]]    with SMALL: also what is held after PHOTO, then SMALL
//   load_bench --make SOURCE OUT W H     writes a W x H JPEG tiled from SOURCE's mirror images
//   load_bench --make-dng OUT W H        writes a W x H camera's DNG, 16-bit samples of a mosaic
#include "load_steps.h"
#include "memory_policy.h"
#include "plain_decode.h"
#include "raw_fixture.h"
#include "viewer.h"

#include <wx/evtloop.h>
#include <wx/wx.h>

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Resident memory of this process by kind of mapping: the System V segments through which the
// drawing library hands images to the X server, the shared pixel file, and the rest.
struct Held
{
    double totalMb = 0, sysvMb = 0, pixelFileMb = 0, anonMb = 0;
};

Held ReadHeld()
{
    std::ifstream in("/proc/self/smaps");
    Held h;
    std::string line;
    enum
    {
        Other,
        SysV,
        PixelFile
    } kind = Other;
    while (std::getline(in, line))
    {
        const std::string first = line.substr(0, line.find(' '));
        if (!first.empty() && first.back() != ':' && first.find('-') != std::string::npos)
        {
            kind = line.find("SYSV") != std::string::npos            ? SysV
                   : line.find("tarnel-pixels") != std::string::npos ? PixelFile
                                                                     : Other;
            continue;
        }
        double kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %lf kB", &kb) == 1)
        {
            h.totalMb += kb / 1024;
            if (kind == SysV)
                h.sysvMb += kb / 1024;
            else if (kind == PixelFile)
                h.pixelFileMb += kb / 1024;
        }
        else if (std::sscanf(line.c_str(), "Anonymous: %lf kB", &kb) == 1)
            h.anonMb += kb / 1024;
    }
    return h;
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
    std::vector<double> decode, exchange, bands, waited, show, tail, total;
    // Each of the viewer's steps after the decode, by name, in their order.
    std::vector<std::pair<std::string, std::vector<double>>> afterDecode;
};

// The steps of a frame's load one by one, on the frame, so that each can be timed: the rows taken while
// the helper decodes, then each step after the decode on what is left.
bool TimeSteps(MyFrame &frame, const wxString &path, Steps &s)
{
    const double t0 = Now();
    DecodedPicture d;
    NewPicture picture;
    double bandsMs = 0;
    const auto takeRows = [&](const PartialSquare &part) {
        const double t = Now();
        TakeRows(path, part, picture);
        bandsMs += Now() - t;
    };
    if (!DecodeFile(frame.m_decoder, path, d, takeRows) || picture.failed)
        return false;
    const double t1 = Now();
    const std::vector<LoadStep> steps = StepsAfterDecode(path, d, picture);
    s.afterDecode.resize(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        const double t = Now();
        if (!steps[i].run())
            return false;
        s.afterDecode[i].first = steps[i].name;
        s.afterDecode[i].second.push_back(Now() - t);
    }
    const double t5 = Now();
    frame.ShowPicture(picture);
    const double t7 = Now();

    s.decode.push_back(d.decodeMicros / 1000.0);
    s.exchange.push_back(t1 - t0);
    s.bands.push_back(bandsMs);
    s.waited.push_back(t1 - t0 - bandsMs);
    s.show.push_back(t7 - t5);
    s.tail.push_back(t7 - t1);
    s.total.push_back(t7 - t0);
    return true;
}

// The longest time the GUI thread's main loop went without dispatching, which is how long the
// window would leave a window manager's ping unanswered: a GLib source that fires every few
// milliseconds whenever the loop runs, as the toolkit's own event sources do.
class SilenceMeter
{
public:
    SilenceMeter() : m_last(Now()), m_source(g_timeout_add(2, &SilenceMeter::Tick, this)) {}
    ~SilenceMeter() { g_source_remove(m_source); }
    SilenceMeter(const SilenceMeter &) = delete;
    SilenceMeter &operator=(const SilenceMeter &) = delete;

    double LongestMs() const { return std::max(m_longest, Now() - m_last); }

private:
    static gboolean Tick(gpointer self)
    {
        auto *meter = static_cast<SilenceMeter *>(self);
        const double now = Now();
        meter->m_longest = std::max(meter->m_longest, now - meter->m_last);
        meter->m_last = now;
        return G_SOURCE_CONTINUE;
    }

    double m_last;
    double m_longest = 0;
    guint m_source;
};

// The viewer as it starts, with its canvas painted once, counting the canvas's paints.
class Viewer
{
public:
    Viewer()
    {
        frame = new MyFrame("load_bench", wxPoint(50, 50), wxSize(800, 600));
        frame->m_canvas->Bind(wxEVT_PAINT, [this](wxPaintEvent &event) {
            ++m_paints;
            event.Skip();
        });
        frame->Show();
        WaitForPaint(0);
    }
    ~Viewer() { frame->Destroy(); }
    Viewer(const Viewer &) = delete;
    Viewer &operator=(const Viewer &) = delete;

    // Loads and returns LoadImage's time, or a negative one when the picture was not shown.
    double Load(const wxString &path)
    {
        displayWidth = 0; // set again only by a load that succeeds
        const SilenceMeter silence;
        const double t = Now();
        frame->LoadImage(path);
        // The load goes on from the event loop, which waits here as the viewer's does.
        while (frame->m_load.Phase() != LoadPhase::Idle)
            wxEventLoopBase::GetActive()->Dispatch();
        const double ms = Now() - t;
        lastSilenceMs = silence.LongestMs();
        return displayWidth > 0 ? ms : -1;
    }

    // Time until the canvas has painted what the last load gave it.
    double Paint()
    {
        const double t = Now();
        const int before = m_paints;
        frame->m_canvas->Refresh();
        WaitForPaint(before);
        return Now() - t;
    }

    // Full-canvas repaints at views stepping through a part of the drawing, as a scroll bar
    // dragged through it gives: each view scrolled to, then repainted whole at once.
    std::vector<double> RepaintsAcross(wxPoint from, wxPoint to, int views)
    {
        MyCanvas *canvas = frame->m_canvas;
        int px = 1;
        int py = 1;
        canvas->GetScrollPixelsPerUnit(&px, &py);
        std::vector<double> times;
        for (int i = 0; i < views; ++i)
        {
            const wxPoint at = from + (to - from) * i / std::max(views - 1, 1);
            canvas->Scroll(at.x / std::max(px, 1), at.y / std::max(py, 1));
            wxTheApp->Yield(true);
            const double t = Now();
            canvas->Refresh(false);
            canvas->Update();
            times.push_back(Now() - t);
        }
        return times;
    }

    MyFrame *frame;
    double lastSilenceMs = 0; // of the last load

private:
    void WaitForPaint(int before)
    {
        for (int i = 0; i < 2000 && m_paints <= before; ++i)
        {
            wxTheApp->Yield(true);
            if (m_paints <= before)
                usleep(1000);
        }
        wxTheApp->Yield(true);
    }

    int m_paints = 0;
};

// Runs a copy of this program with the given arguments and returns the numbers it prints.
std::vector<double> RunChild(const std::string &args)
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = '\0';
    std::vector<double> values;
    FILE *child = popen(("'" + std::string(exe) + "' " + args).c_str(), "r");
    if (child == nullptr)
        return values;
    double v = 0;
    while (std::fscanf(child, "%lf", &v) == 1)
        values.push_back(v);
    pclose(child);
    return values;
}

std::string Quoted(const char *path)
{
    return "'" + std::string(path) + "'";
}

// A fresh process's first decode or first load, the toolkit and the frame being up in either.
int FirstInFreshProcess(const char *what, const wxString &path)
{
    Viewer viewer;
    if (std::strcmp(what, "--first-decode") == 0)
    {
        const double t = Now();
        if (!PlainDecode(path))
            return 1;
        std::printf("%.3f\n", Now() - t);
        return 0;
    }
    const double ms = viewer.Load(path);
    if (ms < 0)
        return 1;
    const double paint = viewer.Paint();
    std::printf("%.3f %.3f\n", ms, paint);
    return 0;
}

// What a fresh viewer holds once it shows `last`, after showing `first` if that is given.
int HeldInFreshProcess(const wxString &first, const wxString &last)
{
    Viewer viewer;
    for (const wxString &path : {first, last})
    {
        if (path.empty())
            continue;
        if (viewer.Load(path) < 0)
            return 1;
        viewer.Paint();
    }
    const Held h = ReadHeld();
    std::printf("%.1f %.1f %.1f %.1f\n", h.totalMb, h.sysvMb, h.pixelFileMb, h.anonMb);
    return 0;
}

// A large photo-like JPEG from a smaller one, too large for ImageMagick's default resource policy.
int MakeLarge(const char *source, const char *out, int width, int height)
{
    wxImage tile;
    if (!tile.LoadFile(source, wxBITMAP_TYPE_ANY, -1) || width < 1 || height < 1)
        return 1;
    const wxImage tiles[2][2] = {{tile, tile.Mirror(true)},
                                 {tile.Mirror(false), tile.Mirror(true).Mirror(false)}};
    wxImage large(width, height, false);
    for (int y = 0, row = 0; y < height; y += tile.GetHeight(), ++row)
        for (int x = 0, col = 0; x < width; x += tile.GetWidth(), ++col)
            large.Paste(tiles[row % 2][col % 2], x, y);
    large.SetOption(wxIMAGE_OPTION_QUALITY, 92);
    return large.SaveFile(out, wxBITMAP_TYPE_JPEG) ? 0 : 1;
}

// A camera's DNG of the tests' own scene, as large as a photo.
int MakeDng(const char *out, int width, int height)
{
    DngLayout layout;
    layout.width = width;
    layout.height = height;
    return width >= 1 && height >= 1 && WriteDng(out, layout) ? 0 : 1;
}

int Usage(const char *self)
{
    std::fprintf(
        stderr,
        "usage: %s PHOTO [ROUNDS [SMALL]]\n       %s --make SOURCE OUT W H\n       %s --make-dng OUT W H\n",
        self, self, self);
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage(argv[0]);

    // The viewer's own application, so that the toolkit starts as it does in the viewer.
    wxApp::SetInstance(new MyApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv))
        return 1;
    wxInitAllImageHandlers();
    wxLog::SetActiveTarget(new wxLogStderr);
    // Active as the viewer's loop is while it runs, so that a load keeps the window alive here too.
    wxGUIEventLoop loop;
    wxEventLoopActivator activeLoop(&loop);

    const std::string mode = argv[1];
    if (mode == "--make")
        return argc == 6 ? MakeLarge(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]))
                         : Usage(argv[0]);
    if (mode == "--make-dng")
        return argc == 5 ? MakeDng(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) : Usage(argv[0]);
    if ((mode == "--first-decode" || mode == "--first-load") && argc == 3)
        return FirstInFreshProcess(argv[1], wxString::FromUTF8(argv[2]));
    if (mode == "--held" && (argc == 3 || argc == 4))
        return HeldInFreshProcess(argc == 4 ? wxString::FromUTF8(argv[2]) : wxString(),
                                  wxString::FromUTF8(argv[argc - 1]));
    if (mode.rfind("--", 0) == 0)
        return Usage(argv[0]);

    const wxString path = wxString::FromUTF8(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    // First loads, each in a fresh process, before this one's memory and caches are warm.
    std::vector<double> firstDecode, firstLoad, firstPaint, firstRatio;
    for (int round = 0; round < rounds; ++round)
    {
        const std::vector<double> decode = RunChild("--first-decode " + Quoted(argv[1]));
        const std::vector<double> load = RunChild("--first-load " + Quoted(argv[1]));
        if (decode.size() != 1 || load.size() != 2)
        {
            std::fprintf(stderr, "a fresh process did not load %s\n", argv[1]);
            return 1;
        }
        firstDecode.push_back(decode[0]);
        firstLoad.push_back(load[0]);
        firstPaint.push_back(load[1]);
        firstRatio.push_back(load[0] / decode[0]);
    }

    std::vector<double> plain, viewerMs, paint, ratio, silence;
    const pid_t self = getpid();
    double baseMb = 0, plainPeak = 0, viewerPeak = 0, viewerHeld = 0;
    Memory helperMem;
    {
        Viewer viewer;
        baseMb = ReadMemory(self).heldMb;
        // Round 0 warms both sides up (helper start, page cache) and is not counted.
        for (int round = 0; round <= rounds; ++round)
        {
            const double idle = ReadMemory(self).heldMb;
            ResetPeak(self);
            double t = Now();
            if (!PlainDecode(path))
                return 1;
            const double plainMs = Now() - t;
            plainPeak = std::max(plainPeak, ReadMemory(self).peakMb - idle);

            const double before = ReadMemory(self).heldMb;
            ResetPeak(self);
            const pid_t helper = FrameHelper(0);
            if (helper != 0)
                ResetPeak(helper);
            const double loadMs = viewer.Load(path);
            if (loadMs < 0)
            {
                std::fprintf(stderr, "LoadImage did not show %s\n", argv[1]);
                return 1;
            }
            const Memory after = ReadMemory(self);
            const double paintMs = viewer.Paint();
            if (round == 0)
                continue;
            plain.push_back(plainMs);
            viewerMs.push_back(loadMs);
            silence.push_back(viewer.lastSilenceMs);
            paint.push_back(paintMs);
            ratio.push_back(loadMs / plainMs);
            viewerPeak = std::max(viewerPeak, after.peakMb - before);
            viewerHeld = ReadMemory(self).heldMb - baseMb;
            if (helper != 0)
                helperMem = ReadMemory(helper);
        }
    }

    // The split, after the ratio rounds so that this second frame's memory is not counted above.
    Steps steps;
    std::vector<double> acrossL0, acrossSmall;
    {
        Viewer viewer;
        for (int round = 0; round <= rounds; ++round)
        {
            if (!TimeSteps(*viewer.frame, path, steps))
                return 1;
            KeepForNextLoad(viewer.frame->m_decoder);
            viewer.Paint();
            if (round == 0)
                steps = Steps();
        }
        // Down through L0 from its top to its bottom, then across the small levels at the bottom
        // of the drawing, where a view holds a dozen levels and their labels.
        const int n = displayWidth;
        const wxSize client = viewer.frame->m_canvas->GetClientSize();
        const int bottom = viewer.frame->m_canvas->GetVirtualSize().y - client.y;
        acrossL0 = viewer.RepaintsAcross({n + 30, 0}, {n + 30, std::max(n - client.y, 0)}, 60);
        acrossSmall = viewer.RepaintsAcross({n - client.x / 2, bottom - 2 * client.y},
                                            {n + 30 - client.x / 2, bottom}, 60);
    }
    const double squarePixels = static_cast<double>(displayWidth) * displayWidth;
    const auto perPixel = [&](double mb) { return mb * (1 << 20) / squarePixels; };

    const char *tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("\nLoading %s, %d rounds, GLIBC_TUNABLES=%s\n", argv[1], rounds,
                tunables ? tunables : "(unset)");
    std::printf("  first after start, each in a fresh process (median ms):\n");
    std::printf("    plain whole decode        %8.1f\n", Median(firstDecode));
    std::printf("    MyFrame::LoadImage        %8.1f   then its paint %.1f\n", Median(firstLoad),
                Median(firstPaint));
    std::printf("    ratio LoadImage / plain    %7.2f x (median of per-round ratios)\n", Median(firstRatio));
    std::printf("  later loads, interleaved with plain decodes (median ms):\n");
    std::printf("    plain whole decode        %8.1f\n", Median(plain));
    std::printf("    MyFrame::LoadImage        %8.1f   then its paint %.1f\n", Median(viewerMs),
                Median(paint));
    std::printf("    ratio LoadImage / plain    %7.2f x (median of per-round ratios)\n", Median(ratio));
    std::printf(
        "    window silent at most      %8.1f ms (longest gap in the GUI thread's main loop, worst load)\n",
        silence.empty() ? 0.0 : *std::max_element(silence.begin(), silence.end()));
    std::printf("  steps of a later load, run one by one (median ms):\n");
    const std::pair<const char *, const std::vector<double> *> rows[] = {
        {"decode (in the helper)", &steps.decode},
        {"request to reply", &steps.exchange},
        {"  rows taken meanwhile", &steps.bands},
        {"  GUI thread waited", &steps.waited},
    };
    for (const auto &row : rows)
        std::printf("    %-24s %8.1f\n", row.first, Median(*row.second));
    std::printf("    after the decode:\n");
    for (const auto &step : steps.afterDecode)
        std::printf("      %-22s %8.1f\n", step.first.c_str(), Median(step.second));
    const std::pair<const char *, const std::vector<double> *> tail[] = {
        {"  show", &steps.show},
        {"second core idle", &steps.tail},
        {"total", &steps.total},
    };
    for (const auto &row : tail)
        std::printf("    %-24s %8.1f\n", row.first, Median(*row.second));
    std::printf("  memory (MB, resident; the viewer idles at %.0f):\n", baseMb);
    std::printf("    plain decode: peak %.0f above what was held before it\n", plainPeak);
    std::printf(
        "    LoadImage:    peak %.0f above what was held before it; afterwards %.0f held above idle\n",
        viewerPeak, viewerHeld);
    std::printf("    helper:       peak %.0f, held between loads %.0f (its own process)\n", helperMem.peakMb,
                helperMem.heldMb);
    std::printf(
        "    bytes a pixel of the %d x %d square: held %.2f after a load, peak %.2f above what was held\n",
        displayWidth, displayWidth, perPixel(viewerHeld), perPixel(viewerPeak));
    std::printf("  full-canvas repaints while scrolling (ms, median / worst of 60 views):\n");
    std::printf("    through L0                %6.2f / %.2f\n", Median(acrossL0),
                *std::max_element(acrossL0.begin(), acrossL0.end()));
    std::printf("    through the small levels  %6.2f / %.2f\n", Median(acrossSmall),
                *std::max_element(acrossSmall.begin(), acrossSmall.end()));

    if (argc > 3)
    {
        const std::vector<double> both = RunChild("--held " + Quoted(argv[1]) + " " + Quoted(argv[3]));
        const std::vector<double> alone = RunChild("--held " + Quoted(argv[3]));
        if (both.size() != 4 || alone.size() != 4)
        {
            std::fprintf(stderr, "a fresh process did not load %s and %s\n", argv[1], argv[3]);
            return 1;
        }
        std::printf("  held by a fresh viewer showing %s (MB resident: total, System V shared memory, "
                    "pixel file, anonymous):\n",
                    argv[3]);
        std::printf("    after %s: %6.0f %6.0f %6.0f %6.0f\n", argv[1], both[0], both[1], both[2], both[3]);
        std::printf("    alone: %6.0f %6.0f %6.0f %6.0f\n", alone[0], alone[1], alone[2], alone[3]);
        std::printf("    difference: %.0f MB\n", both[0] - alone[0]);
    }
    wxEntryCleanup();
    return 0;
}
