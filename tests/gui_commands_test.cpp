// The two ways a user names a picture: File > Open image... and dropping files on the window.
#include "gui_support.h"

#include <wx/dnd.h>
#include <wx/filedlg.h>

#include <ostream>
#include <string>

namespace
{

// Drives the frame through its Open command and through file drops, then tells from displayWidth,
// the canvas state and the error log which file was loaded, if any. Tests that need pictures call
// MakeFiles first, and those whose action must change nothing take a State() snapshot just before
// it. Open tests steer the dialog through dialogs.fileToChoose and read what was asked from
// dialogs.shown. Each test is named after the failure it catches, so its assertions state the
// opposite of its name.
class CommandTest : public ShellTest
{
protected:
    // 120 x 90 gives a square of 90; the others differ in side so that the one loaded shows.
    void MakeFiles()
    {
        first = Save(MakePicture(120, 90, 11), "first.png");
        second = Save(MakePicture(50, 50, 12), "second.png");
        // The name ends in .png but the content is text, so the failure comes from reading the
        // file and not from its extension.
        notImage = SaveBytes("not a picture\n", "third.png");
    }

    wxString first;
    wxString second;
    wxString notImage;
};

struct Stage
{
    const char *name;
    bool afterSuccess;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const Stage &c, std::ostream *os)
{
    *os << c.name;
}
const Stage stages[] = {{"BeforeAnyLoad", false}, {"AfterALoad", true}};

class OpenCancelled : public CommandTest, public testing::WithParamInterface<Stage>
{
};

TEST_P(OpenCancelled, ChangesSomething)
{
    MakeFiles();
    // With second loaded, a cancel that cleared or replaced the picture would show in State(); the
    // other stage checks the same on a canvas without one.
    if (GetParam().afterSuccess)
        frame->LoadImage(second);
    const CanvasState before = State();
    // fileToChoose stays unset here, so the dialog gives back no file.
    frame->ProcessCommand(ID_Open);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].fileDialog);
    EXPECT_EQ(State(), before);
    EXPECT_TRUE(log->Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Stages, OpenCancelled, testing::ValuesIn(stages),
                         [](const testing::TestParamInfo<Stage> &p) { return std::string(p.param.name); });

TEST_F(CommandTest, OpenDialogAsksWrongly)
{
    frame->ProcessCommand(ID_Open);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const DialogAnswerer::Shown &dialog = dialogs.shown[0];
    ASSERT_TRUE(dialog.fileDialog);
    EXPECT_EQ(dialog.message, "Select an image file");
    // Labels and patterns alternate between the bars, so the filter index 0 expected below means
    // the JPEG entry.
    EXPECT_EQ(
        dialog.wildcard,
        "JPEG files (*.jpg)|*.JPG|PNG files (*.png)|*.png|TIFF files (*.tif)|*.tif|All files (*.*)|*.*");
    EXPECT_EQ(dialog.filterIndex, 0);
    EXPECT_TRUE(dialog.filename.empty());
    // The mask picks out only these flags and the result must be zero; other style bits may be set
    // without failing the test.
    EXPECT_FALSE(dialog.style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE |
                                 wxFD_CHANGE_DIR | wxFD_PREVIEW | wxFD_SHOW_HIDDEN));
}

TEST_F(CommandTest, OpenChosenFileNotLoaded)
{
    MakeFiles();
    dialogs.fileToChoose = first;
    frame->ProcessCommand(ID_Open);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(log->Errors().empty());
    // 90 is the side of first's square; second would have given 50.
    EXPECT_EQ(displayWidth, 90);
    EXPECT_NE(canvas->m_grey, nullptr);
}

TEST_F(CommandTest, OpenNonImageNotReported)
{
    MakeFiles();
    frame->LoadImage(second);
    const CanvasState before = State();
    dialogs.fileToChoose = notImage;
    frame->ProcessCommand(ID_Open);
    ASSERT_FALSE(log->Errors().empty());
    EXPECT_EQ(log->Errors().back(), "Couldn't load image from '" + notImage + "'.");
    EXPECT_EQ(State(), before);
}

// Where a drop lands: each part of the window has a drop target of its own under wxGTK.
struct Site
{
    const char *name;
    // A function and not a window, because the table is built before any test has a frame. The
    // lambdas spell out wxWindow * as their return type, without which they would not convert to
    // this pointer type.
    wxWindow *(*window)(MyFrame *);
};

void PrintTo(const Site &c, std::ostream *os)
{
    *os << c.name;
}
const Site sites[] = {
    {"Frame", [](MyFrame *f) -> wxWindow * { return f; }},
    {"Canvas", [](MyFrame *f) -> wxWindow * { return f->m_canvas; }},
    {"StatusBar", [](MyFrame *f) -> wxWindow * { return f->GetStatusBar(); }},
    {"MenuBar", [](MyFrame *f) -> wxWindow * { return f->GetMenuBar(); }},
};

class DropOn : public CommandTest, public testing::WithParamInterface<Site>
{
protected:
    // Hands the paths to the site's drop target as the toolkit does for a real drop, and returns
    // what the toolkit would tell the drag source.
    bool Drop(const wxArrayString &paths)
    {
        // The cast gives null both for a missing target and for one that does not take files.
        // EXPECT_NE records that but does not return, hence the guard on the next line.
        auto *target = dynamic_cast<wxFileDropTarget *>(GetParam().window(frame)->GetDropTarget());
        EXPECT_NE(target, nullptr) << "no drop target";
        return target && target->OnDropFiles(10, 10, paths);
    }
};

TEST_P(DropOn, ThreeFilesLoadOtherThanFirstOrAreRefused)
{
    MakeFiles();
    wxArrayString paths;
    paths.Add(first);
    paths.Add(second);
    paths.Add(notImage);
    EXPECT_TRUE(Drop(paths)) << "the drag source is told the drop was refused";
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 90);
}

TEST_P(DropOn, UnreadableFirstFileRefusedOrUnreported)
{
    MakeFiles();
    frame->LoadImage(second);
    const CanvasState before = State();
    wxArrayString paths;
    paths.Add(notImage);
    paths.Add(first);
    // The drop counts as accepted although its first file cannot be read, and the readable file
    // behind it is not tried instead: that would turn the side of 50 into 90.
    EXPECT_TRUE(Drop(paths)) << "the drag source is told the drop was refused";
    ASSERT_FALSE(log->Errors().empty());
    EXPECT_EQ(log->Errors().back(), "Couldn't load image from '" + notImage + "'.");
    EXPECT_EQ(State(), before);
}

TEST_P(DropOn, EmptyDropDoesSomething)
{
    MakeFiles();
    frame->LoadImage(second);
    const CanvasState before = State();
    EXPECT_FALSE(Drop(wxArrayString()));
    // An empty first path refuses the whole drop, even with a good path after it.
    wxArrayString emptyFirst;
    emptyFirst.Add(wxString());
    emptyFirst.Add(first);
    EXPECT_FALSE(Drop(emptyFirst));
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(State(), before);
}

INSTANTIATE_TEST_SUITE_P(Sites, DropOn, testing::ValuesIn(sites),
                         [](const testing::TestParamInfo<Site> &p) { return std::string(p.param.name); });

// The drop event itself, as other platforms deliver it to the frame.
TEST_F(CommandTest, DropEventLoadsOtherThanFirst)
{
    MakeFiles();
    // Allocated with new[] because the event owns the array and frees it with delete[].
    auto *files = new wxString[3]{first, second, notImage};
    wxDropFilesEvent event(wxEVT_DROP_FILES, 3, files);
    event.SetEventObject(frame);
    EXPECT_TRUE(frame->ProcessWindowEvent(event));
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 90);
}

} // namespace
