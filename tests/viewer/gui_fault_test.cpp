// Loads that run out of memory part-way: the picture on screen stays as it was, the user is told,
// and the hourglass does not stay up.
#include "gui_fault_alloc.h"
#include "gui_support.h"

#include <ostream>
#include <string>

namespace
{

// The second picture: 120 x 90, so its square has a side of 90.
constexpr int Width = 120;
constexpr int Height = 90;
constexpr int Side = 90;

std::size_t GreyBytes(int w, int h)
{
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}

std::size_t RgbBytes(int w, int h)
{
    return GreyBytes(w, h) * 3u;
}

struct Fault
{
    const char *name;
    std::size_t bytes;
    const char *caller;
    int skip;
    const char *message; // with %s for the path
};

void PrintTo(const Fault &c, std::ostream *os)
{
    *os << c.name;
}

// The engine's buffers are all that a load allocates for the picture: the scratch, then level 0,
// which takes the grey square, and the others.
const Fault faults[] = {
    {"EngineOutOfMemory", GreyBytes(Side, Side), "AllocPyramids", 0,
     "Not enough memory for the pyramids of '%s'."},
    {"GreyLevelOutOfMemory", GreyBytes(Side, Side), "AllocPyramids", 1,
     "Not enough memory for the pyramids of '%s'."},
    {"EngineOutOfMemoryAtItsLastBuffer", GreyBytes(1, 1), "AllocPyramids", 1,
     "Not enough memory for the pyramids of '%s'."},
};

std::vector<wxString> toolkitAssertions;

void RecordAssert(const wxString &, int, const wxString &func, const wxString &, const wxString &msg)
{
    toolkitAssertions.push_back(func + ": " + msg);
}

class FailingLoad : public ShellTest, public testing::WithParamInterface<Fault>
{
};

TEST_P(FailingLoad, ChangesPictureOrLeavesHourglass)
{
    const Fault &fault = GetParam();
    const wxImage shown = MakePicture(200, 150, 21);
    Load(Save(shown, "shown.png"));
    ASSERT_TRUE(log->Errors().empty());
    const EngineLevels levels = BuildEngineLevels(GreyOf(shown.GetSubImage(wxRect(25, 0, 150, 150))), 150);
    const wxString path = Save(MakePicture(Width, Height, 22), "next.png");

    frame->SetCursor(wxCursor(wxCURSOR_CROSS));
    ASSERT_EQ(CursorType(frame->GetCursor()), CursorCross);
    PumpPending();
    const CanvasState before = State();

    int cursorAtFault = -1;
    allocfault::Arm(fault.bytes, fault.caller, fault.skip, true,
                    [&] { cursorAtFault = CursorType(frame->GetCursor()); });
    // Every failed allocation is the load's to report: none may reach the toolkit, whose
    // assertions are off in the program and would then pass over it in silence.
    toolkitAssertions.clear();
    const wxAssertHandler_t previous = wxSetAssertHandler(RecordAssert);
    Load(path);
    wxSetAssertHandler(previous);
    allocfault::Disarm();
    ASSERT_TRUE(allocfault::Matched()) << "the allocation to fail never happened";
    EXPECT_EQ(toolkitAssertions, std::vector<wxString>());

    ASSERT_FALSE(log->Errors().empty());
    EXPECT_EQ(log->Errors().back(), wxString::Format(fault.message, path));
    EXPECT_EQ(cursorAtFault, CursorHourglass);
    EXPECT_EQ(CursorType(frame->GetCursor()), CursorArrow);
    EXPECT_EQ(PyramidBuffers.scratch, nullptr) << "the engine's buffers were kept";
    EXPECT_EQ(State(), before);
    EXPECT_EQ(ExpectRowsAt(DrawnInMemory(400, LayoutHeightOf(150) + 40), wxPoint(0, 0), levels),
              LevelCount(150));

    // Nothing is left half-done: the same file loads once memory is there.
    log->Clear();
    Load(path);
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, Side);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingLoad, testing::ValuesIn(faults),
                         [](const testing::TestParamInfo<Fault> &p) { return std::string(p.param.name); });

// AllocPyramids for a side of 90 asks for 15 blocks: the scratch, then a Gaussian and a Laplacian
// buffer for each of the 7 levels. Whichever of them cannot be had, every block obtained before
// it goes back and the record is left empty.
class EngineAllocationFails : public testing::TestWithParam<int>
{
};

TEST_P(EngineAllocationFails, KeepsBlocksOrLeavesRecordFilled)
{
    const int failing = GetParam();
    allocfault::Watch(allocfault::AnySize, "AllocPyramids");
    allocfault::Arm(allocfault::AnySize, "AllocPyramids", failing, true);
    AllocPyramids(Side, Side);
    allocfault::Disarm();
    const std::vector<std::string> events = allocfault::StopWatching();
    ASSERT_TRUE(allocfault::Matched()) << "AllocPyramids asked for fewer than " << failing + 1 << " blocks";

    int obtained = 0;
    int live = 0;
    for (const std::string &event : events)
    {
        const bool alloc = event.rfind("alloc ", 0) == 0;
        obtained += alloc ? 1 : 0;
        live += alloc ? 1 : -1;
    }
    EXPECT_EQ(obtained, failing);
    EXPECT_EQ(live, 0) << "blocks kept after the failure";
    EXPECT_EQ(PyramidBuffers.scratch, nullptr);
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        EXPECT_EQ(PyramidBuffers.gauss[k], nullptr) << "level " << k;
        EXPECT_EQ(PyramidBuffers.laplace[k], nullptr) << "level " << k;
    }
    EXPECT_EQ(PyramidBuffers.width, 0);
    EXPECT_EQ(PyramidBuffers.height, 0);
}

INSTANTIATE_TEST_SUITE_P(EachBlock, EngineAllocationFails, testing::Range(0, 15));

using LoadMemoryTest = ShellTest;

TEST_F(LoadMemoryTest, HourglassMissingDuringLoad)
{
    const wxString path = Save(MakePicture(Width, Height, 23), "picture.png");
    frame->SetCursor(wxCursor(wxCURSOR_CROSS));
    ASSERT_EQ(CursorType(frame->GetCursor()), CursorCross);
    int cursorDuringLoad = -1;
    allocfault::Arm(static_cast<std::size_t>(Side * Side), "AllocPyramids", 0, false,
                    [&] { cursorDuringLoad = CursorType(frame->GetCursor()); });
    Load(path);
    allocfault::Disarm();
    ASSERT_TRUE(allocfault::Matched());
    EXPECT_EQ(cursorDuringLoad, CursorHourglass);
    EXPECT_EQ(CursorType(frame->GetCursor()), CursorArrow);
    EXPECT_EQ(displayWidth, Side);
}

// The picture is decoded in the helper process and only its square is copied out of the shared
// pixels, so the viewer never allocates a picture of the whole file's size.
TEST_F(LoadMemoryTest, WholePictureAllocatedInViewer)
{
    const wxString path = Save(MakePicture(Width, Height, 24), "picture.png");
    allocfault::Watch(RgbBytes(Width, Height), "wxImage6Create");
    Load(path);
    const std::vector<std::string> events = allocfault::StopWatching();
    ASSERT_TRUE(log->Errors().empty());
    EXPECT_TRUE(events.empty()) << events.front();
    EXPECT_EQ(displayWidth, Side);
}

} // namespace
