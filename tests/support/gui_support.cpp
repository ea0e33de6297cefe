// gui_support.cpp - see gui_support.h.
#include "gui_support.h"
#include "error_box_log.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <ostream>

#include <dlfcn.h>
#include <unistd.h>

// Warnings and plain messages stay in m_entries but are left out here.
std::vector<wxString> LogRecorder::Errors() const
{
    std::vector<wxString> errors;
    for (const Entry &entry : m_entries)
        if (entry.level == wxLOG_Error)
            errors.push_back(entry.text);
    return errors;
}

void LogRecorder::DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &)
{
    m_entries.push_back({level, msg});
}

namespace
{

// Walks the window tree depth first, one line per text. A dialog's own title is left out because
// Enter has already put it in the caption, but its children are still visited.
void CollectText(wxWindow *window, wxString &text)
{
    if (auto *list = dynamic_cast<wxListCtrl *>(window))
    {
        // At least one column is read, so a list that reports no columns still gives the text of
        // its items.
        for (long item = 0; item < list->GetItemCount(); ++item)
            for (int column = 0; column < std::max(1, list->GetColumnCount()); ++column)
                text += list->GetItemText(item, column) + "\n";
    }
    else if (!dynamic_cast<wxTopLevelWindow *>(window))
    {
        text += window->GetLabel() + "\n";
    }
    for (wxWindow *child : window->GetChildren())
        CollectText(child, text);
}

} // namespace

// The toolkit calls this before a dialog goes modal. A result other than wxID_NONE becomes
// ShowModal's answer and the dialog is not shown; every path here returns such a result, so no
// test waits for a user.
int DialogAnswerer::Enter(wxDialog *dialog)
{
    Shown seen;
    if (auto *files = dynamic_cast<wxFileDialog *>(dialog))
    {
        seen.fileDialog = true;
        seen.message = files->GetMessage();
        seen.style = files->GetWindowStyle();
        seen.wildcard = files->GetWildcard();
        seen.directory = files->GetDirectory();
        seen.filename = files->GetFilename();
        seen.filterIndex = files->GetFilterIndex();
        // Recorded before SetPath below, so directory and filename are what the program proposed
        // and not the test's choice, and a cancelled chooser is remembered too.
        shown.push_back(seen);
        if (fileToChoose.empty())
            return wxID_CANCEL;
        // GTK's chooser selects the file once it has read the folder, in the background.
        files->SetPath(fileToChoose);
        const wxString wanted = fileToChoose;
        // The caller reads the path as soon as it gets wxID_OK, so the choice must have arrived by
        // then.
        if (!PumpUntil([&] { return files->GetPath() == wanted; }))
            ADD_FAILURE() << "the file chooser never selected " << wanted << ", it has " << files->GetPath();
        return wxID_OK;
    }
    if (auto *box = dynamic_cast<wxMessageDialog *>(dialog))
    {
        seen.message = box->GetMessage();
        seen.extended = box->GetExtendedMessage();
        seen.caption = box->GetCaption();
        seen.style = box->GetMessageDialogStyle();
        shown.push_back(seen);
        return wxID_OK;
    }
    // Any other dialog, such as the log's own for several messages: what it says is the text of
    // its controls.
    seen.caption = dialog->GetTitle();
    CollectText(dialog, seen.message);
    shown.push_back(seen);
    return wxID_OK;
}

// Events run before the first test of done(), so even a condition that already holds lets one
// round through. With 6000 rounds of 5 ms sleep, giving up takes at least 30 seconds.
bool PumpUntil(const std::function<bool()> &done)
{
    // Far beyond what any step takes; only a hang reaches it.
    for (int round = 0; round < 6000; ++round)
    {
        // With true, a call made while another Yield is running returns quietly instead of raising
        // an assertion.
        wxTheApp->Yield(true);
        if (done())
            return true;
        usleep(5000);
    }
    return done();
}

// There is no condition to wait for, so a fixed number of rounds lets events cause further events.
// The idle step matters to TearDown: that is where the toolkit deletes windows that Destroy() only
// scheduled.
void PumpPending()
{
    for (int round = 0; round < 20; ++round)
    {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

void ShellTest::Load(const wxString &path)
{
    frame->LoadImage(path);
    // Driven here, as the event loop would, but without running anything else: the tests see the
    // window just as the load left it, before the toolkit lays it out again.
    for (int round = 0; round < 6000 && frame->m_load.Phase() != LoadPhase::Idle; ++round)
    {
        pollfd helper{frame->m_decoder.PendingSocket(), POLLIN, 0};
        // Waits up to 5 ms for the helper. The result is not looked at, so OnHelperReady also runs
        // after a wait that brought nothing.
        poll(&helper, 1, 5);
        frame->OnHelperReady();
    }
    EXPECT_EQ(frame->m_load.Phase(), LoadPhase::Idle) << "never loaded " << path;
}

void ShellTest::LoadShowingBoxes(const wxString &path)
{
    ErrorBoxLog boxes;
    wxLog *recorder = wxLog::SetActiveTarget(&boxes);
    Load(path);
    // Flushed while this target is still active, so the boxes come up, and are answered, before
    // the function returns. The recorder must be back before `boxes` goes out of scope, or the
    // toolkit would keep a pointer to a destroyed log.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(recorder);
}

void ShellTest::WaitForLoad()
{
    // The load that a drop or a command asked for starts from the event loop. Nothing more is
    // run than the load needs, so that the tests see the window as the load left it.
    wxTheApp->ProcessPendingEvents();
    // Before the posted request runs, the phase is still Idle, just as after a finished load; that
    // is why the request is handled before the phase is looked at.
    EXPECT_TRUE(PumpUntil([this] { return frame->m_load.Phase() == LoadPhase::Idle; }))
        << "the load never ended";
}

// A linear congruential generator that relies on 32-bit wrap-around. The image is created
// uncleared because the loop writes each of its bytes.
wxImage MakePicture(int width, int height, unsigned seed)
{
    wxImage picture(width, height, false);
    unsigned char *data = picture.GetData();
    std::uint32_t state = seed * 2654435761u + 1u;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3u;
    for (std::size_t i = 0; i < bytes; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods. Seed 0 starts from state 1, steps to 1015568748 and gives 60 as the first byte.
        data[i] = static_cast<unsigned char>(state >> 24);
    }
    return picture;
}

// Level k has side >> k pixels a side: a side of 8 gives levels of 8, 4, 2 and 1, that is 64, 16,
// 4 and 1 bytes. The side must run out within MAX_LEVELS halvings, the size of the pointer arrays.
EngineLevels BuildEngineLevels(const std::vector<unsigned char> &grey, std::int32_t side)
{
    EngineLevels levels;
    levels.side = side;
    AllocPyramids(side, side);
    unsigned char *gauss[MAX_LEVELS] = {};
    unsigned char *laplace[MAX_LEVELS] = {};
    BuildPyramids(grey.data(), gauss, laplace);
    for (int k = 0; (side >> k) > 0; ++k)
    {
        const std::size_t s = static_cast<std::size_t>(side >> k);
        levels.gauss.emplace_back(gauss[k], gauss[k] + s * s);
        levels.laplace.emplace_back(laplace[k], laplace[k] + s * s);
    }
    // Only after the copies above, since gauss and laplace point into what this releases.
    FreePyramids();
    return levels;
}

// The width serves for both sides, so the picture must be square.
std::vector<unsigned char> GreyOf(const wxImage &square)
{
    const int n = square.GetWidth();
    std::vector<unsigned char> grey(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    RgbToGrey(square.GetData(), grey.data(), n, n);
    return grey;
}

void ExpectCanvasShowsEngine(const MyCanvas &canvas, const wxImage &square)
{
    const int n = square.GetWidth();
    const std::vector<unsigned char> grey = GreyOf(square);
    // Must come before the comparison below, which reads through the level 0 pointer. A failed
    // ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(canvas.HasPicture());
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), canvas.m_gaussLevels[0])) << "grey";

    const EngineLevels levels = BuildEngineLevels(grey, n);
    const int count = LevelCount(n);
    ASSERT_EQ(levels.gauss.size(), static_cast<std::size_t>(count));
    // Runs past the last level on purpose: a pointer left over from a larger picture would show up
    // in the slots that should be null.
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        SCOPED_TRACE(k);
        if (k >= count)
        {
            EXPECT_EQ(canvas.m_gaussLevels[k], nullptr);
            EXPECT_EQ(canvas.m_laplaceLevels[k], nullptr);
            continue;
        }
        const std::vector<unsigned char> *expected[] = {&levels.gauss[static_cast<std::size_t>(k)],
                                                        &levels.laplace[static_cast<std::size_t>(k)]};
        const unsigned char *held[] = {canvas.m_gaussLevels[k], canvas.m_laplaceLevels[k]};
        for (int pyramid = 0; pyramid < 2; ++pyramid)
        {
            ASSERT_NE(held[pyramid], nullptr);
            EXPECT_TRUE(std::equal(expected[pyramid]->begin(), expected[pyramid]->end(), held[pyramid]))
                << (pyramid == 0 ? "Gaussian" : "Laplacian") << " level";
        }
    }
}

// Sides of 8, 4, 2, 1 make 4 levels, and 5, 2, 1 make 3; a side of 0 has none.
int LevelCount(std::int32_t side)
{
    int count = 0;
    for (std::int32_t s = side; s > 0; s /= 2)
        ++count;
    return count;
}

// Uses the same steps as the rows in ExpectRowsAt: 10 at the top, then each level's side plus 20.
// A side of 8 gives 10 + 28 + 24 + 22 + 21 = 105.
std::int32_t LayoutHeightOf(std::int32_t side)
{
    std::int32_t height = 10;
    for (std::int32_t s = side; s > 0; s /= 2)
        height += s + 20;
    return height;
}

int CursorType(const wxCursor &cursor)
{
    using TypeOf = int (*)(GdkCursor *);
    // Looked up by name among the loaded libraries, once, at the first call; if it is not there,
    // every call answers -1.
    static const auto typeOf = reinterpret_cast<TypeOf>(dlsym(RTLD_DEFAULT, "gdk_cursor_get_cursor_type"));
    if (!typeOf || !cursor.IsOk() || !cursor.GetCursor())
        return -1;
    return typeOf(cursor.GetCursor());
}

// `grey` and `levels` compare as addresses, so a canvas rebuilt with equal contents in new buffers
// counts as changed. greyBytes covers the opposite case, the same buffer overwritten in place.
bool CanvasState::operator==(const CanvasState &other) const
{
    return displayWidth == other.displayWidth && displayHeight == other.displayHeight && grey == other.grey &&
           greyBytes == other.greyBytes && levels == other.levels && pixelsPerUnit == other.pixelsPerUnit &&
           virtualSize == other.virtualSize && viewStart == other.viewStart;
}

// GoogleTest finds this by its name and argument type when an expectation fails. The grey bytes
// and level pointers are not printed, so two states that differ only there look alike.
void PrintTo(const CanvasState &state, std::ostream *os)
{
    *os << "{display " << state.displayWidth << "x" << state.displayHeight << ", grey "
        << static_cast<const void *>(state.grey) << ", units " << state.pixelsPerUnit.x << "x"
        << state.pixelsPerUnit.y << ", virtual " << state.virtualSize.x << "x" << state.virtualSize.y
        << ", view " << state.viewStart.x << "," << state.viewStart.y << "}";
}

void ShellTest::SetUp()
{
    // The recorder and the dialog hook go in before the program starts, so that whatever it logs
    // or asks during OnInit is caught as well.
    log = new LogRecorder;
    m_previousLog = wxLog::SetActiveTarget(log);
    dialogs.Register();

    // The shown side is the program's state, and each test starts the program afresh.
    displayWidth = 0;
    displayHeight = 0;
    ASSERT_TRUE(wxTheApp->CallOnInit());
    frame = dynamic_cast<MyFrame *>(wxTheApp->GetTopWindow());
    ASSERT_NE(frame, nullptr);
    canvas = frame->m_canvas;
    ASSERT_NE(canvas, nullptr);
    // Skip() passes the event on to the canvas's own handler; without it the counter would swallow
    // the paint and nothing would be drawn.
    canvas->Bind(wxEVT_PAINT, [this](wxPaintEvent &event) {
        ++paints;
        event.Skip();
    });
    ASSERT_TRUE(PumpUntil([this] { return paints > 0 && canvas->GetSize() == frame->GetClientSize(); }))
        << "the frame never showed its canvas";

    // mkdtemp writes the final name over the X's, so this has to be a writable array. `folder` is
    // set only once that succeeded, which tells TearDown whether there is anything to remove.
    char pattern[] = "/tmp/tarnel-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
}

// Also runs when an ASSERT ended SetUp early, so the frame may be null and the folder empty.
void ShellTest::TearDown()
{
    // The test may have closed the frame itself. The list is searched by address, without touching
    // a frame that may be gone.
    if (wxTopLevelWindows.Find(frame))
        frame->Destroy();
    // Destroy() only schedules the deletion. It is carried out here, while the recorder and the
    // dialog hook are still in place.
    PumpPending();
    dialogs.Unregister();
    // SetActiveTarget returns the target it replaces, here the recorder made in SetUp, which is
    // how it gets deleted. Code that swaps the target during a test must therefore put the
    // recorder back.
    delete wxLog::SetActiveTarget(m_previousLog);
    if (!folder.empty())
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

// PNG is lossless, so the program reads back the very pixels of the picture.
wxString ShellTest::Save(const wxImage &picture, const wxString &name)
{
    const wxString path = folder + "/" + name;
    EXPECT_TRUE(picture.SaveFile(path, wxBITMAP_TYPE_PNG)) << path;
    return path;
}

wxString ShellTest::SaveBytes(const std::string &bytes, const wxString &name)
{
    const wxString path = folder + "/" + name;
    // The stream is closed when it goes out of scope, so the bytes are in the file before the
    // caller gets the path.
    std::ofstream out(path.utf8_string(), std::ios::binary);
    out << bytes;
    return path;
}

CanvasState ShellTest::State() const
{
    CanvasState state;
    state.displayWidth = displayWidth;
    state.displayHeight = displayHeight;
    state.grey = canvas->m_gaussLevels[0];
    // Without a picture the pointer is null and greyBytes stays empty.
    if (state.grey)
        state.greyBytes.assign(state.grey, state.grey + static_cast<std::size_t>(displayWidth) *
                                                            static_cast<std::size_t>(displayHeight));
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        state.levels.push_back(canvas->m_gaussLevels[k]);
        state.levels.push_back(canvas->m_laplaceLevels[k]);
    }
    state.pixelsPerUnit = wxPoint(0, 0);
    canvas->GetScrollPixelsPerUnit(&state.pixelsPerUnit.x, &state.pixelsPerUnit.y);
    state.virtualSize = canvas->GetVirtualSize();
    state.viewStart = canvas->GetViewStart();
    return state;
}

wxImage ShellTest::PaintedClient()
{
    // Taken before Refresh(), which only marks the canvas for repainting; the wait then ends on a
    // paint that came after this call.
    const int before = paints;
    canvas->Refresh();
    EXPECT_TRUE(PumpUntil([&] { return paints > before; })) << "the canvas was never repainted";
    return ShownClient();
}

wxImage ShellTest::ShownClient()
{
    const wxSize size = canvas->GetClientSize();
    wxBitmap shot(size);
    {
        // The inner scope ends the memory DC, which lets go of the bitmap before it is converted.
        // DrawnInMemory does the same.
        wxClientDC screen(canvas);
        wxMemoryDC memory(shot);
        memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    }
    return shot.ConvertToImage();
}

void ShellTest::ExpectPaintedUnchanged(const wxImage &before)
{
    const wxImage after = PaintedClient();
    // The sizes must agree first, because memcmp reads the byte count of `after` from both images.
    ASSERT_EQ(after.GetSize(), before.GetSize());
    const auto bytes =
        static_cast<std::size_t>(after.GetWidth()) * static_cast<std::size_t>(after.GetHeight()) * 3u;
    EXPECT_EQ(std::memcmp(after.GetData(), before.GetData(), bytes), 0) << "the screen changed";
}

wxImage ShellTest::DrawnInMemory(int width, int height)
{
    wxBitmap drawing(width, height);
    {
        wxMemoryDC memory(drawing);
        memory.SetBackground(*wxWHITE_BRUSH);
        memory.Clear();
        // Called directly, with no scroll offset applied to the DC, so pixel (0, 0) is the origin
        // of the drawing.
        canvas->Draw(memory);
    }
    return drawing.ConvertToImage();
}

namespace
{

bool Inside(const wxImage &shot, int x, int y, int width, int height)
{
    return x >= 0 && y >= 0 && x + width <= shot.GetWidth() && y + height <= shot.GetHeight();
}

// Counts the pixels of a square of `side` at (x, y) in `shot` that are not the grey `level`.
int GreyMismatches(const wxImage &shot, int x, int y, int side, const std::vector<unsigned char> &level)
{
    int wrong = 0;
    for (int row = 0; row < side; ++row)
        for (int col = 0; col < side; ++col)
        {
            const unsigned char v = level[static_cast<std::size_t>(row * side + col)];
            if (shot.GetRed(x + col, y + row) != v || shot.GetGreen(x + col, y + row) != v ||
                shot.GetBlue(x + col, y + row) != v)
                ++wrong;
        }
    return wrong;
}

// The area is cut to the image, and an empty one gives false. Red alone is enough to tell dark
// label text from white.
bool HasDarkPixel(const wxImage &shot, int x, int y, int width, int height)
{
    for (int row = std::max(y, 0); row < std::min(y + height, shot.GetHeight()); ++row)
        for (int col = std::max(x, 0); col < std::min(x + width, shot.GetWidth()); ++col)
            if (shot.GetRed(col, row) < 128)
                return true;
    return false;
}

// An empty area counts as white, including one of negative width, which ExpectRowsAt passes when
// the view is scrolled far right.
bool AllWhite(const wxImage &shot, int x, int y, int width, int height)
{
    for (int row = std::max(y, 0); row < std::min(y + height, shot.GetHeight()); ++row)
        for (int col = std::max(x, 0); col < std::min(x + width, shot.GetWidth()); ++col)
            if (shot.GetRed(col, row) != 255 || shot.GetGreen(col, row) != 255 ||
                shot.GetBlue(col, row) != 255)
                return false;
    return true;
}

} // namespace

// Each row has its label at y and its squares 15 below. Gaussian levels end at x = n + 10 and
// Laplacian ones start at n + 30. For n = 8, level 1 has side 4 and y = 38, so its squares lie at
// (14, 53) and (38, 53), less the origin.
int ShellTest::ExpectRowsAt(const wxImage &shot, wxPoint origin, const EngineLevels &levels)
{
    const int n = levels.side;
    int checked = 0;
    int y = 10;
    for (std::size_t k = 0; k < levels.gauss.size(); ++k)
    {
        const int side = n >> k;
        const int gx = n - side + 10 - origin.x;
        const int lx = n + 30 - origin.x;
        const int top = y + 15 - origin.y;
        const int labelTop = y - origin.y;
        // Rows cut off by the edge of the shot are passed over, so a caller needs the returned
        // count to know that anything was compared.
        if (Inside(shot, gx, top, side, side) && Inside(shot, lx, top, side, side) && labelTop >= 0)
        {
            EXPECT_EQ(GreyMismatches(shot, gx, top, side, levels.gauss[k]), 0) << "Gaussian level " << k;
            EXPECT_EQ(GreyMismatches(shot, lx, top, side, levels.laplace[k]), 0) << "Laplacian level " << k;
            // The G label starts 8 left of the full square's width, so scrolling sideways can cut
            // it off while both squares are still in view.
            if (n - 8 - origin.x >= 0)
            {
                EXPECT_TRUE(HasDarkPixel(shot, n - 8 - origin.x, labelTop, 12, 15)) << "label G" << k;
            }
            EXPECT_TRUE(HasDarkPixel(shot, lx, labelTop, 12, 15)) << "label L" << k;
            // Nothing but white between the columns, and nothing at all on the labels' left.
            EXPECT_TRUE(AllWhite(shot, n + 10 - origin.x, top, 20, side)) << "gutter of level " << k;
            EXPECT_TRUE(AllWhite(shot, 0, labelTop, n - 8 - origin.x, 15)) << "left of label G" << k;
            ++checked;
        }
        // Advances for skipped rows too, or the rows after them would be looked for too high.
        y += side + 20;
    }
    return checked;
}
