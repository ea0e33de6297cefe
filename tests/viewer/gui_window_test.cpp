// The main window as the program starts it: title, size, place, menu, status bar, canvas, About,
// and the ways it closes.
#include "gui_support.h"

#include <cmath>
#include <ostream>

#include <wx/arrstr.h>
#include <wx/display.h>
#include <wx/menu.h>

namespace
{

using WindowTest = ShellTest;

// Every expectation here is an EXPECT, so one run reports all the attributes that differ, not just
// the first.
TEST_F(WindowTest, TitleOrOuterSizeWrong)
{
    EXPECT_EQ(frame->GetTitle(), "Tarnel - Gaussian & Laplacian Pyramids");
    EXPECT_EQ(frame->GetSize(), wxSize(800, 600));
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetName(), "frame");
    // The mask drops extra style bits and the comparison demands all the default ones; a bare AND
    // taken as true would pass with a single bit set.
    EXPECT_EQ(frame->GetWindowStyleFlag() & wxDEFAULT_FRAME_STYLE, wxDEFAULT_FRAME_STYLE);
}

TEST_F(WindowTest, NotCentredOnItsDisplay)
{
    const wxRect area = wxDisplay(frame).GetClientArea();
    const wxRect outer = frame->GetRect();
    // The division drops a half pixel, so the program has to round the same way. An 800 by 600
    // frame in a 1920 by 1080 area at the origin belongs at 560, 240.
    EXPECT_EQ(outer.x, area.x + (area.width - outer.width) / 2);
    EXPECT_EQ(outer.y, area.y + (area.height - outer.height) / 2);
}

TEST_F(WindowTest, MenuLabelsOrderOrIdentifiersWrong)
{
    wxMenuBar *bar = frame->GetMenuBar();
    // An ASSERT ends the test here, before the null pointer would be used below.
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 1u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");

    struct Entry
    {
        int id;
        const char *label;
    };
    // The identifiers are plain numbers, so renumbering the program's own constants shows up as a
    // failure. The order of the rows is the order in the menu.
    const Entry expected[] = {
        {3, "&Open image..."}, {wxID_SEPARATOR, ""}, {2, "&About..."}, {wxID_SEPARATOR, ""}, {1, "E&xit"},
    };
    const wxMenuItemList &items = bar->GetMenu(0)->GetMenuItems();
    // The loop indexes expected by the item's position without a bounds check, so the counts must
    // agree before it starts.
    ASSERT_EQ(items.size(), std::size(expected));
    std::size_t i = 0;
    for (const wxMenuItem *item : items)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(item->GetId(), expected[i].id);
        // A separator has no label worth comparing, so its empty string in the table is not read.
        if (expected[i].id == wxID_SEPARATOR)
        {
            EXPECT_TRUE(item->IsSeparator());
        }
        else
        {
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
    // A negative width is a share of the space left over: field 0 stretches with the window while
    // field 1 keeps its 100 pixels.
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
    EXPECT_FALSE(canvas->HasPicture());
    // With no picture loaded, each level slot must be null, not merely the first.
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        EXPECT_EQ(canvas->m_gaussLevels[k], nullptr);
        EXPECT_EQ(canvas->m_laplaceLevels[k], nullptr);
    }
}

// The name serves both the failure output and the suffix of the test's name, so it must be unique
// in its table and hold only letters, digits and underscores.
struct Resize
{
    const char *name;
    wxSize size;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Resize; otherwise
// a failure prints the raw bytes of the parameter.
void PrintTo(const Resize &c, std::ostream *os)
{
    *os << c.name;
}

class CanvasAfterResize : public ShellTest, public testing::WithParamInterface<Resize>
{
};

TEST_P(CanvasAfterResize, DoesNotFillClientArea)
{
    // Taken before the resize, so that the wait below needs a paint that came after it.
    const int before = paints;
    frame->SetSize(GetParam().size);
    // A window manager may apply the size later, so the frame is awaited first. Otherwise the
    // canvas could be compared with a client area that is still the old one.
    ASSERT_TRUE(PumpUntil([&] { return frame->GetSize() == GetParam().size; }));
    ASSERT_TRUE(PumpUntil([&] { return canvas->GetSize() == frame->GetClientSize() && paints > before; }))
        << "canvas " << canvas->GetSize().x << "x" << canvas->GetSize().y << ", client "
        << frame->GetClientSize().x << "x" << frame->GetClientSize().y;
    EXPECT_EQ(canvas->GetPosition(), wxPoint(0, 0));
}

const Resize resizes[] = {
    {"Smaller", wxSize(500, 400)},
    {"Larger", wxSize(1100, 900)},
    {"Tiny", wxSize(200, 150)},
};

INSTANTIATE_TEST_SUITE_P(Sizes, CanvasAfterResize, testing::ValuesIn(resizes),
                         [](const testing::TestParamInfo<Resize> &p) { return std::string(p.param.name); });

// The wheel as the toolkit delivers it to the canvas, with or without Shift held.
struct Wheel
{
    const char *name;
    bool shift;
    // Negative is the wheel turned down, towards the user; 120 is one notch, as the event's delta
    // below says.
    int rotation;
    int sideways; // notches to the right the view should move
};

void PrintTo(const Wheel &c, std::ostream *os)
{
    *os << c.name;
}

class CanvasWheel : public ShellTest, public testing::WithParamInterface<Wheel>
{
};

// An 800-pixel square is wider than the window: the view opens with room on both sides.
TEST_P(CanvasWheel, ScrollsOtherThanGtkProgramsDo)
{
    Load(Save(MakePicture(1000, 800, 21), "wide.png"));
    ASSERT_TRUE(log->Errors().empty());
    // The view start is counted in scroll units, not pixels, which is why the pixels per unit are
    // fetched next.
    const wxPoint before = canvas->GetViewStart();
    int px = 0;
    canvas->GetScrollPixelsPerUnit(&px, nullptr);

    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.SetEventObject(canvas);
    event.SetShiftDown(GetParam().shift);
    event.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    event.m_wheelRotation = GetParam().rotation;
    event.m_wheelDelta = 120;
    event.m_linesPerAction = 3;
    event.m_columnsPerAction = 3;
    // The handlers run inside this call, so the view can be compared without pumping events.
    canvas->ProcessWindowEvent(event);

    // GTK moves its own views by the page's extent to the power 2/3 for each notch.
    const double notch = std::pow(canvas->GetClientSize().x, 2.0 / 3.0);
    // Pixels become scroll units, rounded to the nearest. If the canvas were 1000 pixels wide, a
    // notch would be 100 pixels; with 10 pixels per unit, two notches would give 20 units.
    const int units = static_cast<int>(std::lround(GetParam().sideways * notch / px));
    // Two notches is the largest move in the table. With less room the view would stop at its edge
    // and the expected position would be wrong.
    ASSERT_GT(before.x, 2 * notch / px) << "no room to scroll left";
    EXPECT_EQ(canvas->GetViewStart(), wxPoint(before.x + units, before.y));
}

// With Shift, sideways is the rotation divided by -120, so -240 gives 2; without Shift it is 0 and
// the view must stay where it was.
const Wheel wheels[] = {
    {"ShiftDownToTheRight", true, -120, 1},
    {"ShiftUpToTheLeft", true, 120, -1},
    {"ShiftTwoNotchesDown", true, -240, 2},
    {"PlainDownNotSideways", false, -120, 0},
};

INSTANTIATE_TEST_SUITE_P(Wheels, CanvasWheel, testing::ValuesIn(wheels),
                         [](const testing::TestParamInfo<Wheel> &p) { return std::string(p.param.name); });

// A window manager lets the user shrink the window to what the frame allows.
TEST_F(WindowTest, ShrinksBelowWhatTheScrollBarsNeed)
{
    Load(Save(MakePicture(640, 480, 22), "wide.png"));
    frame->SetClientSize(40, 0);
    // The wait compares the canvas with the client size the frame really took, not with the 40 by
    // 0 asked for, since the frame may refuse to go that small.
    ASSERT_TRUE(PumpUntil([&] { return canvas->GetSize() == frame->GetClientSize(); }));
    PumpPending();
    EXPECT_GE(canvas->GetSize().x, 76);
    EXPECT_GE(canvas->GetSize().y, 61);
}

TEST_F(WindowTest, AboutTextNotItsEightLines)
{
    frame->ProcessCommand(ID_About);
    // The dialog must be on record as soon as the command returns, and exactly once; the ASSERT
    // also guards the index below.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const DialogAnswerer::Shown &about = dialogs.shown[0];
    EXPECT_EQ(about.caption, "Tarnel 1.1 - 2017");
    // The mask keeps the buttons and the icon only, so other style bits may vary, while an extra
    // button or another icon fails.
    EXPECT_EQ(about.style & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK), wxOK | wxICON_INFORMATION);

    const wxString lines[] = {
        "Gaussian & Laplacian Pyramids",
        "(P. J. Burt and E. H. Adelson)",
        "",
        "Developed by the Tarnel project",
        "Tarnel project, Example Country",
        "",
        "tarnel@example.org",
        "https://tarnel.example.org/",
    };
    // The zero escape character turns off escaping in wxJoin, so the lines are joined as they
    // stand. Eight lines give seven newlines, with none at the end.
    EXPECT_EQ(about.message, wxJoin(wxArrayString(std::size(lines), lines), '\n', '\0'));

    // Dismissing it changes nothing.
    EXPECT_EQ(canvas, frame->m_canvas);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(log->Errors().empty());
}

struct Closer
{
    const char *name;
    // The lambdas in the table capture nothing, which lets them convert to this plain function
    // pointer.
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
    // The handlers below hold this by reference; it outlives them because OnRun returns only after
    // the loop has ended.
    std::vector<std::string> destroyed;
    canvas->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent &event) {
        // The entry also tells whether the frame had already cleared m_canvas. The expected list
        // holds the plain "canvas", so the pointer must still be set while the canvas is being
        // destroyed.
        if (event.GetEventObject() == canvas)
            destroyed.push_back(frame->m_canvas == nullptr ? "canvas (after m_canvas cleared)" : "canvas");
        event.Skip();
    });
    frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent &event) {
        // Destroy events travel up to the parent, so those of child windows can arrive here too;
        // without this check they would be counted as the frame's.
        if (event.GetEventObject() == frame)
            destroyed.push_back("frame");
        event.Skip();
    });
    // Queued rather than called, so that the close happens once the loop is running; OnRun blocks
    // until the loop ends.
    wxTheApp->CallAfter([this] { GetParam().close(frame); });
    wxTheApp->OnRun();

    EXPECT_EQ(destroyed, (std::vector<std::string>{"canvas", "frame"}));
    EXPECT_TRUE(wxTopLevelWindows.empty());
    // The frame has been deleted by now, and clearing the pointer keeps later code from using it.
    frame = nullptr;
}

// Close(false) leaves the handlers free to veto, as a click on the close box does; both rows must
// end with the same order of destruction.
const Closer closers[] = {
    {"ExitMenuItem", [](MyFrame *f) { f->ProcessCommand(ID_Quit); }},
    {"CloseBox", [](MyFrame *f) { f->Close(false); }},
};

INSTANTIATE_TEST_SUITE_P(Ways, FrameClose, testing::ValuesIn(closers),
                         [](const testing::TestParamInfo<Closer> &p) { return std::string(p.param.name); });

} // namespace
