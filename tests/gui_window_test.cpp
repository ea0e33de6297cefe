// The main window as the program starts it: title, size, place, menu, status bar, canvas, About,
// and the ways it closes.
#include "gui_support.h"

#include <ostream>

#include <wx/display.h>
#include <wx/menu.h>
#include <wx/tokenzr.h>

namespace
{

using WindowTest = ShellTest;

// These are the values at start-up, before a test has touched the frame. The style is masked
// first, so extra bits beyond wxDEFAULT_FRAME_STYLE are allowed but none of its own may be
// missing.
TEST_F(WindowTest, TitleOrOuterSizeWrong)
{
    EXPECT_EQ(frame->GetTitle(), "Tarnel - Gaussian & Laplacian Pyramids");
    EXPECT_EQ(frame->GetSize(), wxSize(800, 600));
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetWindowStyleFlag() & wxDEFAULT_FRAME_STYLE, wxDEFAULT_FRAME_STYLE);
}

TEST_F(WindowTest, NotCentredOnItsDisplay)
{
    // The client area leaves out desktop panels, so centring is measured in the space that windows
    // can use.
    const wxRect area = wxDisplay(frame).GetClientArea();
    const wxRect outer = frame->GetRect();
    // Integer division drops an odd pixel: an area 1281 wide starting at 0 and a frame of 800 give
    // 481 / 2 = 240.
    EXPECT_EQ(outer.x, area.x + (area.width - outer.width) / 2);
    EXPECT_EQ(outer.y, area.y + (area.height - outer.height) / 2);
}

TEST_F(WindowTest, MenuLabelsOrderOrIdentifiersWrong)
{
    wxMenuBar *bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");

    struct Entry
    {
        int id;
        const char *label;
    };
    // The identifiers are written as numbers, and the three checks below tie the enumerators to
    // them, so renumbering the enumeration fails here too.
    const Entry expected[] = {
        {3, "&Open image..."}, {wxID_SEPARATOR, ""}, {2, "&About..."}, {wxID_SEPARATOR, ""}, {1, "E&xit"},
    };
    EXPECT_EQ(ID_Open, 3);
    EXPECT_EQ(ID_About, 2);
    EXPECT_EQ(ID_Quit, 1);
    const wxMenuItemList &items = bar->GetMenu(0)->GetMenuItems();
    // Must stop the test on a mismatch, since the loop indexes expected by the position of the
    // menu's items.
    ASSERT_EQ(items.size(), std::size(expected));
    std::size_t i = 0;
    for (const wxMenuItem *item : items)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(item->GetId(), expected[i].id);
        if (expected[i].id == wxID_SEPARATOR)
        {
            EXPECT_TRUE(item->IsSeparator());
        }
        else
        {
            // GetItemLabel keeps the ampersand that marks the mnemonic, so a moved or lost
            // shortcut letter fails as well.
            EXPECT_EQ(item->GetItemLabel(), expected[i].label);
            EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
            EXPECT_TRUE(item->GetHelp().empty());
            EXPECT_EQ(item->GetAccel(), nullptr);
        }
        ++i;
    }
}

TEST_F(WindowTest, StatusBarFieldsWrong)
{
    wxStatusBar *status = frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(status->GetFieldsCount(), 2);
    // A negative width is a share of the space left over, a positive one is in pixels: in a bar
    // 800 wide the second field takes 100 and the first roughly the other 700.
    EXPECT_EQ(status->GetStatusWidth(0), -1);
    EXPECT_EQ(status->GetStatusWidth(1), 100);
    EXPECT_TRUE(status->GetStatusText(0).empty());
    EXPECT_TRUE(status->GetStatusText(1).empty());
}

TEST_F(WindowTest, CanvasWrongKindOrPlace)
{
    EXPECT_EQ(canvas->GetParent(), frame);
    EXPECT_EQ(canvas->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(canvas->GetName(), "panel");
    const long style = canvas->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxHSCROLL);
    EXPECT_TRUE(style & wxVSCROLL);
    EXPECT_EQ(canvas->GetBorder(), wxBORDER_SUNKEN);
    EXPECT_EQ(canvas->GetBackgroundColour(), *wxWHITE);
    EXPECT_EQ(canvas->m_grey, nullptr);
    EXPECT_EQ(canvas->m_image, nullptr);
    // Every level's slot is checked, not just the first, so one left unset by the constructor is
    // found.
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        EXPECT_EQ(canvas->m_gaussImages[k], nullptr);
        EXPECT_EQ(canvas->m_laplaceImages[k], nullptr);
        EXPECT_FALSE(canvas->m_gaussBitmaps[k].IsOk());
        EXPECT_FALSE(canvas->m_laplaceBitmaps[k].IsOk());
    }
}

struct Resize
{
    const char *name;
    wxSize size;
};

void PrintTo(const Resize &c, std::ostream *os)
{
    *os << c.name;
}

class CanvasAfterResize : public ShellTest, public testing::WithParamInterface<Resize>
{
};

TEST_P(CanvasAfterResize, DoesNotFillClientArea)
{
    // Counted before the resize, so that paints > before can only be met by a repaint that came
    // after it.
    const int before = paints;
    frame->SetSize(GetParam().size);
    // The new size may take effect only after events have been handled, so the test pumps until
    // the frame reports it and then until the canvas has followed and repainted.
    ASSERT_TRUE(PumpUntil([&] { return frame->GetSize() == GetParam().size; }));
    ASSERT_TRUE(PumpUntil([&] { return canvas->GetSize() == frame->GetClientSize() && paints > before; }))
        << "canvas " << canvas->GetSize().x << "x" << canvas->GetSize().y << ", client "
        << frame->GetClientSize().x << "x" << frame->GetClientSize().y;
    EXPECT_EQ(canvas->GetPosition(), wxPoint(0, 0));
}

// The frame starts at 800 x 600, so the first and last shrink it both ways and the second grows it
// both ways.
const Resize resizes[] = {
    {"Smaller", wxSize(500, 400)},
    {"Larger", wxSize(1100, 900)},
    {"Tiny", wxSize(200, 150)},
};

INSTANTIATE_TEST_SUITE_P(Sizes, CanvasAfterResize, testing::ValuesIn(resizes),
                         [](const testing::TestParamInfo<Resize> &p) { return std::string(p.param.name); });

TEST_F(WindowTest, AboutTextNotItsEightLines)
{
    frame->ProcessCommand(ID_About);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const DialogAnswerer::Shown &about = dialogs.shown[0];
    EXPECT_EQ(about.caption, "Tarnel 1.1 - 2017");
    // Among the button and icon bits, exactly OK and the information icon may be set; bits outside
    // the mask are ignored.
    EXPECT_EQ(about.style & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK), wxOK | wxICON_INFORMATION);

    const wxArrayString lines = wxSplit(about.message, '\n', '\0');
    ASSERT_EQ(lines.size(), 8u) << about.message;
    EXPECT_EQ(lines[0], "Gaussian & Laplacian Pyramids");
    EXPECT_TRUE(lines[1].StartsWith("(") && lines[1].EndsWith(")")) << lines[1];
    EXPECT_NE(lines[1].Find("Burt"), wxNOT_FOUND);
    EXPECT_NE(lines[1].Find("Adelson"), wxNOT_FOUND);
    EXPECT_TRUE(lines[2].empty());
    EXPECT_NE(lines[3].Find("Tarnel"), wxNOT_FOUND) << lines[3];
    EXPECT_NE(lines[4].Find("Tarnel"), wxNOT_FOUND) << lines[4];
    EXPECT_TRUE(lines[5].empty());
    EXPECT_TRUE(lines[6].EndsWith("@example.org")) << lines[6];
    EXPECT_TRUE(lines[7].StartsWith("https://") && lines[7].Find("example.org") != wxNOT_FOUND) << lines[7];

    // Dismissing it changes nothing.
    EXPECT_EQ(canvas, frame->m_canvas);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(log->Errors().empty());
}

struct Closer
{
    const char *name;
    void (*close)(MyFrame *);
};

void PrintTo(const Closer &c, std::ostream *os)
{
    *os << c.name;
}

class FrameClose : public ShellTest, public testing::WithParamInterface<Closer>
{
};

// The close runs inside the real main loop, which has to end once the frame has gone.
TEST_P(FrameClose, LeavesCanvasOrProgramRunning)
{
    // Filled by the two handlers below in the order in which the windows die; it is captured by
    // reference and so has to outlive both of them.
    std::vector<std::string> destroyed;
    canvas->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent &event) {
        // Destroy events travel up to parent windows, so each handler checks the sender and
        // records only its own window. The longer text makes the comparison below fail if m_canvas
        // was cleared before the canvas died.
        if (event.GetEventObject() == canvas)
            destroyed.push_back(frame->m_canvas == nullptr ? "canvas (after m_canvas cleared)" : "canvas");
        // Skipping lets the other handlers of the event run as they would without the test.
        event.Skip();
    });
    frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent &event) {
        if (event.GetEventObject() == frame)
            destroyed.push_back("frame");
        event.Skip();
    });
    // Queued before the loop starts and run from inside it. OnRun returns only once the loop has
    // ended, so a close that left the program running would hold the test there.
    wxTheApp->CallAfter([this] { GetParam().close(frame); });
    wxTheApp->OnRun();

    EXPECT_EQ(destroyed, (std::vector<std::string>{"canvas", "frame"}));
    // A frame is deleted some time after its close is accepted; the empty list shows that this has
    // really happened.
    EXPECT_TRUE(wxTopLevelWindows.empty());
    // The frame has been deleted, so the fixture must not be left with a pointer to it.
    frame = nullptr;
}

// Close(false) asks rather than forces, so a handler could still veto it, as with a click on the
// close box.
const Closer closers[] = {
    {"ExitMenuItem", [](MyFrame *f) { f->ProcessCommand(ID_Quit); }},
    {"CloseBox", [](MyFrame *f) { f->Close(false); }},
};

INSTANTIATE_TEST_SUITE_P(Ways, FrameClose, testing::ValuesIn(closers),
                         [](const testing::TestParamInfo<Closer> &p) { return std::string(p.param.name); });

} // namespace
