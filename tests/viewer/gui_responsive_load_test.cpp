// A load as the user meets it: the helper is ready when the window opens; while a slow decode
// runs the window keeps painting and answers the user, the picture on screen stays until the new
// one is complete, and the newest picture asked for wins; a helper that is killed or stalls
// costs only its load; a picture whose loader only complains loads without a box.
#include "error_box_log.h"
#include "file_bytes.h"
#include "gui_support.h"

#include <wx/dnd.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// What the slow fake helper answers after its pause: 120 x 100, byte i of the rows being
// (i * 7 + 13) mod 256.
constexpr int SlowWidth = 120;
constexpr int SlowHeight = 100;

wxImage SlowSquare()
{
    wxImage picture(SlowWidth, SlowHeight, false);
    unsigned char *rgb = picture.GetData();
    for (std::size_t i = 0; i < std::size_t{SlowWidth} * SlowHeight * 3; ++i)
        rgb[i] = static_cast<unsigned char>(i * 7 + 13);
    return picture.GetSubImage(wxRect(10, 0, SlowHeight, SlowHeight));
}

// Calls a function every 50 ms of the toolkit's event loop, as long as it runs.
class Ticker : public wxTimer
{
public:
    explicit Ticker(std::function<void()> tick) : m_tick(std::move(tick)) {}
    void Notify() override { m_tick(); }

private:
    std::function<void()> m_tick;
};

class SlowLoadTest : public ShellTest
{
protected:
    // A first picture on screen, then a load through the slow helper with `during` called on
    // every tick of a timer while it runs; returns the number of ticks.
    int LoadSlowly(const std::function<void(int tick)> &during)
    {
        StartSlowLoad();
        int ticks = 0;
        Ticker ticker([&] { during(++ticks); });
        ticker.Start(50);
        WaitForLoad();
        ticker.Stop();
        return ticks;
    }

    // The first picture loaded, and the slow helper's load asked for.
    void StartSlowLoad()
    {
        Load(Save(MakePicture(64, 48, 3), "first.png"));
        EXPECT_TRUE(log->Errors().empty());
        PumpPending();
        before = State();
        realHelper = frame->m_decoder.GetHelperPath();
        frame->m_decoder.SetHelperPath(FAKE_SLOW_PATH);
        frame->LoadImage(Save(MakePicture(30, 30, 4), "slow.png"));
    }

    // Drops the paths on the canvas as the toolkit hands a real drop to it.
    bool Drop(const wxArrayString &paths)
    {
        auto *target = dynamic_cast<wxFileDropTarget *>(canvas->GetDropTarget());
        EXPECT_NE(target, nullptr);
        return target != nullptr && target->OnDropFiles(10, 10, paths);
    }

    // The slow helper's square is what the canvas holds now.
    void ExpectSlowPicture()
    {
        EXPECT_TRUE(log->Errors().empty());
        EXPECT_EQ(displayWidth, SlowHeight);
        ExpectCanvasShowsEngine(*canvas, SlowSquare());
    }

    CanvasState before;
    wxString realHelper;
};

using WindowOpenTest = ShellTest;

// The first picture should not wait for the helper's start-up: it is started with the window.
TEST_F(WindowOpenTest, HelperNotStartedWhenWindowOpens)
{
    EXPECT_TRUE(PumpUntil([this] { return frame->m_decoder.GetHelperPid() != 0; }));
}

TEST_F(SlowLoadTest, WindowNotRepaintedWhileHelperWorks)
{
    int atStart = -1;
    int seen = 0;
    const int ticks = LoadSlowly([&](int) {
        if (atStart < 0)
            atStart = paints;
        seen = paints;
        canvas->Refresh();
    });
    // The helper takes 3 s: at 50 ms a tick, a window kept alive sees about 60.
    EXPECT_GE(ticks, 30);
    EXPECT_GE(seen - atStart, 20) << "the canvas was painted " << seen - atStart << " times during the load";
    ExpectSlowPicture();
}

TEST_F(SlowLoadTest, ScreenChangedBeforeNewPictureComplete)
{
    int changed = 0;
    const int ticks = LoadSlowly([&](int) {
        // A tick in the same pass of the event loop as the load's end finds the new picture shown.
        if (frame->m_load.Phase() != LoadPhase::Idle && !(State() == before))
            ++changed;
    });
    ASSERT_GE(ticks, 30);
    EXPECT_EQ(changed, 0);
    ExpectSlowPicture();
}

TEST_F(SlowLoadTest, HourglassDroppedDuringLoad)
{
    int arrows = 0;
    const int ticks = LoadSlowly([&](int) {
        // A tick in the same pass of the event loop as the load's end finds the arrow back.
        if (frame->m_load.Phase() != LoadPhase::Idle && CursorType(frame->GetCursor()) != CursorHourglass)
            ++arrows;
    });
    ASSERT_GE(ticks, 30);
    EXPECT_EQ(arrows, 0);
    EXPECT_EQ(CursorType(frame->GetCursor()), CursorArrow);
}

// The menu, the open dialog and the About box are the user's while the helper decodes.
TEST_F(SlowLoadTest, MenuWaitsForLoad)
{
    dialogs.fileToChoose.clear();
    std::size_t dialogsDuringLoad = 0;
    const int ticks = LoadSlowly([&](int tick) {
        if (tick == 5)
        {
            frame->ProcessCommand(ID_Open);
            frame->ProcessCommand(ID_About);
        }
        if (frame->m_load.Phase() == LoadPhase::Loading)
            dialogsDuringLoad = dialogs.shown.size();
    });
    ASSERT_GE(ticks, 30);
    ASSERT_EQ(dialogsDuringLoad, 2u) << "the open dialog or the About box waited for the load";
    EXPECT_TRUE(dialogs.shown[0].fileDialog);
    EXPECT_EQ(dialogs.shown[1].caption, "Tarnel 1.1 - 2017");
    ExpectSlowPicture();
}

// A picture dropped during a load is shown in place of the one that was loading, at once: the
// slow decode is given up, its helper killed, and its picture never comes.
TEST_F(SlowLoadTest, SupersededPictureSwappedIn)
{
    const wxString dropped = Save(MakePicture(50, 50, 5), "dropped.png");
    pid_t slowHelper = 0;
    bool accepted = false;
    int changed = 0;
    LoadSlowly([&](int tick) {
        if (tick == 5)
        {
            slowHelper = frame->m_decoder.GetHelperPid();
            frame->m_decoder.SetHelperPath(realHelper);
            accepted = Drop(wxArrayString(1, &dropped));
        }
        if (tick < 5 && !(State() == before))
            ++changed;
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 50);
    ASSERT_NE(slowHelper, 0);
    EXPECT_NE(kill(slowHelper, 0), 0) << "the superseded decode's helper still runs";
    // Past the time when the slow helper would have answered, the dropped picture stays.
    const wxLongLong until = wxGetLocalTimeMillis() + 3500;
    PumpUntil([&] { return wxGetLocalTimeMillis() > until; });
    EXPECT_EQ(displayWidth, 50);
    EXPECT_TRUE(log->Errors().empty());
}

// Of drops in quick succession during a load, the last is shown, and none of the others ever is.
TEST_F(SlowLoadTest, QuickDropsShowOtherThanLast)
{
    const wxString drops[] = {Save(MakePicture(70, 70, 6), "a.png"), Save(MakePicture(60, 60, 7), "b.png"),
                              Save(MakePicture(50, 50, 8), "c.png")};
    bool othersShown = false;
    LoadSlowly([&](int tick) {
        if (tick == 5)
        {
            frame->m_decoder.SetHelperPath(realHelper);
            for (const wxString &path : drops)
                Drop(wxArrayString(1, &path));
        }
        othersShown = othersShown || displayWidth == 70 || displayWidth == 60 || displayWidth == SlowHeight;
    });
    EXPECT_FALSE(othersShown);
    EXPECT_EQ(displayWidth, 50);
    EXPECT_TRUE(log->Errors().empty());
}

// A helper that stops answering (stopped, stuck, swapped out) holds no drop back: the newer
// picture gives it up at once, long before the decode's time would be up.
TEST_F(SlowLoadTest, StalledHelperWaitedFor)
{
    const wxString dropped = Save(MakePicture(50, 50, 5), "dropped.png");
    pid_t stalled = 0;
    int ticksAfterStop = 0;
    StartSlowLoad();
    frame->m_decoder.SetTimeoutMs(600000);
    Ticker ticker([&] {
        if (stalled == 0 && frame->m_decoder.GetHelperPid() != 0)
        {
            stalled = frame->m_decoder.GetHelperPid();
            kill(stalled, SIGSTOP);
        }
        else if (stalled != 0 && ++ticksAfterStop == 5)
        {
            frame->m_decoder.SetHelperPath(realHelper);
            Drop(wxArrayString(1, &dropped));
        }
    });
    ticker.Start(50);
    WaitForLoad();
    ticker.Stop();
    EXPECT_GE(ticksAfterStop, 5) << "the window stopped answering";
    EXPECT_EQ(displayWidth, 50);
    EXPECT_TRUE(log->Errors().empty());
    ASSERT_NE(stalled, 0);
    EXPECT_NE(kill(stalled, 0), 0) << "the stalled helper still runs";
}

// A helper killed in the middle of a load costs that load alone: the viewer says the decoder
// stopped, the picture on screen stays, and the next load starts a fresh helper.
TEST_F(SlowLoadTest, KilledHelperTakesWindowDown)
{
    pid_t killed = 0;
    LoadSlowly([&](int tick) {
        if (tick == 5)
        {
            killed = frame->m_decoder.GetHelperPid();
            kill(killed, SIGKILL);
        }
    });
    ASSERT_NE(killed, 0);
    const std::vector<wxString> errors = log->Errors();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[errors.size() - 2], "The decoder stopped: it was killed (signal 9).");
    EXPECT_TRUE(errors.back().StartsWith("Couldn't load image from '")) << errors.back();
    EXPECT_EQ(State(), before);

    log->Clear();
    frame->m_decoder.SetHelperPath(realHelper);
    Load(Save(MakePicture(50, 50, 5), "next.png"));
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 50);
    EXPECT_NE(frame->m_decoder.GetHelperPid(), killed);
}

// The close box during a load closes the window at once: the decode is given up, its helper
// killed, and nothing is left waiting for it.
TEST_F(SlowLoadTest, CloseDuringLoadWaitsForIt)
{
    StartSlowLoad();
    PumpUntil([this] { return frame->m_decoder.GetHelperPid() != 0; });
    const pid_t helper = frame->m_decoder.GetHelperPid();
    EXPECT_TRUE(frame->Close()) << "the close was put off";
    EXPECT_EQ(frame->m_canvas, nullptr);
    EXPECT_NE(kill(helper, 0), 0) << "the helper outlived the close";
    EXPECT_TRUE(PumpUntil([this] { return !wxTopLevelWindows.Find(frame); })) << "the window never closed";
}

// Writes the standard error of the process to a file while it lives, and gives what was written.
class StderrCapture
{
public:
    explicit StderrCapture(const wxString &path) : m_path(path.utf8_string())
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { Restore(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string Text()
    {
        Restore();
        std::ifstream in(m_path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void Restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    std::string m_path;
    int m_saved = -1;
};

// A good PNG whose comment's checksum is wrong: the picture loads, the loader warns
// ("tEXt: CRC error").
std::string PngWithDamagedComment(const wxString &folder)
{
    const wxString path = folder + "/plain.png";
    MakePicture(90, 60, 6).SaveFile(path, wxBITMAP_TYPE_PNG);
    std::ifstream in(path.utf8_string(), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string chunk = PngChunk("tEXt", std::string("Comment\0a picture", 17));
    chunk.back() = static_cast<char>(chunk.back() ^ 1);
    // After the signature and the 25 bytes of IHDR, before the pixel data.
    return png.substr(0, 33) + chunk + png.substr(33);
}

// A good, uncompressed RGB TIFF with a private tag that libtiff does not know.
std::string TiffWithPrivateTag(const wxString &)
{
    const std::uint32_t width = 90;
    const std::uint32_t height = 60;
    const wxImage picture = MakePicture(static_cast<int>(width), static_cast<int>(height), 7);
    const std::uint32_t pixelBytes = width * height * 3;
    struct Entry
    {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::uint32_t value;
    };
    const std::uint32_t entries = 11;
    const std::uint32_t ifd = 8;
    const std::uint32_t bitsAt = ifd + 2 + entries * 12 + 4;
    const std::uint32_t pixelsAt = bitsAt + 6;
    const Entry tags[entries] = {
        {256, 4, 1, width},      {257, 4, 1, height},   {258, 3, 3, bitsAt},  {259, 3, 1, 1},
        {262, 3, 1, 2},          {273, 4, 1, pixelsAt}, {277, 3, 1, 3},       {278, 4, 1, height},
        {279, 4, 1, pixelBytes}, {284, 3, 1, 1},        {65000, 4, 1, 12345},
    };
    std::string tiff = std::string("II*\0", 4) + Le32(ifd) + Le16(entries);
    for (const Entry &e : tags)
        tiff += Le16(e.tag) + Le16(e.type) + Le32(e.count) + Le32(e.value);
    tiff += Le32(0) + Le16(8) + Le16(8) + Le16(8);
    tiff.append(reinterpret_cast<const char *>(picture.GetData()), pixelBytes);
    return tiff;
}

struct WarningFile
{
    const char *name;
    std::function<std::string(const wxString &folder)> bytes;
    const char *extension;
    int side;
    const char *warning; // what the loader says about it
};

void PrintTo(const WarningFile &c, std::ostream *os)
{
    *os << c.name;
}

const WarningFile warningFiles[] = {
    {"PngWithDamagedComment", PngWithDamagedComment, "png", 60, "tEXt: CRC error"},
    {"TiffWithPrivateTag", TiffWithPrivateTag, "tif", 60, "Unknown field with tag 65000"},
};

class LoaderWarning : public ShellTest, public testing::WithParamInterface<WarningFile>
{
};

// The warning goes to standard error; the user, who sees the picture, gets no box.
TEST_P(LoaderWarning, ShownInBoxOrNotOnStandardError)
{
    const WarningFile &w = GetParam();
    const wxString path = SaveBytes(w.bytes(folder), wxString("warns.") + w.extension);

    ErrorBoxLog boxes;
    wxLog *recorder = wxLog::SetActiveTarget(&boxes);
    StderrCapture captured(folder + "/stderr.txt");
    Load(path);
    const std::string text = captured.Text();
    wxLog::FlushActive();
    wxLog::SetActiveTarget(recorder);

    EXPECT_EQ(displayWidth, w.side);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front().message;
    EXPECT_NE(text.find("tarnel: " + path.utf8_string() + ": "), std::string::npos) << text;
    EXPECT_NE(text.find(w.warning), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Files, LoaderWarning, testing::ValuesIn(warningFiles),
                         [](const testing::TestParamInfo<WarningFile> &p) {
                             return std::string(p.param.name);
                         });

using QuietLoadTest = ShellTest;

// A file that cannot be read still shows the loader's own messages in the box, with the reason.
TEST_F(QuietLoadTest, FailedLoadBoxLacksLoaderMessages)
{
    const wxString path = SaveBytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "cut.png");
    LoadShowingBoxes(path);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].message, "Couldn't load image from '" + path + "'.");
    EXPECT_NE(dialogs.shown[0].extended.Find("PNG"), wxNOT_FOUND) << dialogs.shown[0].extended;
}

} // namespace
