// The two ways a user names a picture: File > Open image... and dropping files on the window.
#include "gui_support.h"

#include <wx/dnd.h>
#include <wx/filedlg.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

class CommandTest : public ShellTest
{
protected:
    // 120 x 90 gives a square of 90; the others differ in side so that the one loaded shows.
    void MakeFiles()
    {
        first = Save(MakePicture(120, 90, 11), "first.png");
        second = Save(MakePicture(50, 50, 12), "second.png");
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
    if (GetParam().afterSuccess)
        Load(second);
    const CanvasState before = State();
    frame->ProcessCommand(ID_Open);
    WaitForLoad();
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
    EXPECT_EQ(dialog.wildcard, "JPEG files (*.jpg)|*.[jJ][pP][gG];*.[jJ][pP][eE][gG]"
                               "|PNG files (*.png)|*.[pP][nN][gG]"
                               "|TIFF files (*.tif)|*.[tT][iI][fF];*.[tT][iI][fF][fF]"
                               "|All files (*.*)|*");
    EXPECT_EQ(dialog.filterIndex, 0);
    EXPECT_TRUE(dialog.filename.empty());
    EXPECT_FALSE(dialog.style & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE |
                                 wxFD_CHANGE_DIR | wxFD_PREVIEW | wxFD_SHOW_HIDDEN));
}

TEST_F(CommandTest, OpenChosenFileNotLoaded)
{
    MakeFiles();
    dialogs.fileToChoose = first;
    frame->ProcessCommand(ID_Open);
    EXPECT_EQ(frame->m_load.Phase(), LoadPhase::Idle) << "the load ran inside the menu command";
    WaitForLoad();
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 90);
    EXPECT_TRUE(canvas->HasPicture());
}

TEST_F(CommandTest, OpenNonImageNotReported)
{
    MakeFiles();
    Load(second);
    const CanvasState before = State();
    dialogs.fileToChoose = notImage;
    frame->ProcessCommand(ID_Open);
    WaitForLoad();
    ASSERT_FALSE(log->Errors().empty());
    EXPECT_EQ(log->Errors().back(), "Couldn't load image from '" + notImage + "'.");
    EXPECT_EQ(State(), before);
}

// Hands the paths to the window's drop target as the toolkit does for a real drop, and returns
// what the toolkit would tell the drag source.
bool DropOnto(wxWindow *window, const wxArrayString &paths)
{
    auto *target = dynamic_cast<wxFileDropTarget *>(window->GetDropTarget());
    EXPECT_NE(target, nullptr) << "no drop target";
    return target && target->OnDropFiles(10, 10, paths);
}

// Where a drop lands: each part of the window has a drop target of its own under wxGTK, and each
// hands the paths to the frame's one drop handler; what a drop does is checked once, below.
struct Site
{
    const char *name;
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
};

TEST_P(DropOn, PictureRefusedOrNotLoaded)
{
    MakeFiles();
    wxArrayString paths;
    paths.Add(first);
    EXPECT_TRUE(DropOnto(GetParam().window(frame), paths)) << "the drag source is told the drop was refused";
    // The drag source is answered before anything of the load has run.
    EXPECT_EQ(frame->m_load.Phase(), LoadPhase::Idle) << "the load ran inside the drop";
    WaitForLoad();
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 90);
}

INSTANTIATE_TEST_SUITE_P(Sites, DropOn, testing::ValuesIn(sites),
                         [](const testing::TestParamInfo<Site> &p) { return std::string(p.param.name); });

// What a drop on the canvas does, with the 50 x 50 second picture on screen: only the first path
// counts, a drop that reaches a load is accepted even when the load fails, and a drop without a
// first path is refused and does nothing.
enum DroppedFile
{
    First,
    Second,
    NotImage,
    EmptyPath
};

struct DropCase
{
    const char *name;
    std::vector<DroppedFile> files;
    bool accepted;
    int side;      // displayWidth afterwards; 50 where the drop must change nothing
    bool reported; // the first path is reported unreadable
};

void PrintTo(const DropCase &c, std::ostream *os)
{
    *os << c.name;
}

const DropCase drops[] = {
    {"ThreeFilesLoadOtherThanFirst", {First, Second, NotImage}, true, 90, false},
    {"UnreadableFirstFileRefusedOrUnreported", {NotImage, First}, true, 50, true},
    {"EmptyDropDoesSomething", {}, false, 50, false},
    {"EmptyFirstPathDoesSomething", {EmptyPath, First}, false, 50, false},
};

class Drop : public CommandTest, public testing::WithParamInterface<DropCase>
{
};

TEST_P(Drop, HandledWrongly)
{
    const DropCase &c = GetParam();
    MakeFiles();
    Load(second);
    ASSERT_EQ(displayWidth, 50);
    const CanvasState before = State();
    const wxString names[] = {first, second, notImage, wxString()};
    wxArrayString paths;
    for (DroppedFile file : c.files)
        paths.Add(names[file]);

    EXPECT_EQ(DropOnto(frame->m_canvas, paths), c.accepted);
    WaitForLoad();
    EXPECT_EQ(displayWidth, c.side);
    if (c.side == 50)
    {
        EXPECT_EQ(State(), before);
    }
    if (c.reported)
    {
        ASSERT_FALSE(log->Errors().empty());
        EXPECT_EQ(log->Errors().back(), "Couldn't load image from '" + notImage + "'.");
    }
    else
    {
        EXPECT_TRUE(log->Errors().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Drops, Drop, testing::ValuesIn(drops),
                         [](const testing::TestParamInfo<DropCase> &p) { return std::string(p.param.name); });

// A drop as the toolkit makes it of a list of URIs: it hands the drop target's data the list, then
// the target the names that the data made of it. Returns what the drag source would be told.
bool DropUriList(wxWindow *window, const std::string &uriList)
{
    wxDropTarget *target = window->GetDropTarget();
    EXPECT_NE(target, nullptr) << "no drop target";
    auto *names = target ? dynamic_cast<wxFileDataObject *>(target->GetDataObject()) : nullptr;
    EXPECT_NE(names, nullptr) << "the drop target takes no files";
    return names && names->SetData(wxDF_FILENAME, uriList.size() + 1, uriList.c_str()) &&
           DropOnto(window, names->GetFilenames());
}

// A browser's drop of a web link is refused in words, as a file that cannot be decoded is, and the
// picture on screen stays.
TEST_F(CommandTest, WebLinkDropUnreported)
{
    MakeFiles();
    Load(second);
    const CanvasState before = State();
    const std::string link = "https://example.org/pictures/tree.png";
    EXPECT_TRUE(DropUriList(frame->m_canvas, link)) << "the drag source is told the drop was refused";
    WaitForLoad();
    const std::vector<wxString> errors = log->Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0],
              "Tarnel opens files on this computer; save the picture first and open the saved file.");
    EXPECT_EQ(errors[1], "Couldn't load image from '" + link + "'.");
    EXPECT_EQ(State(), before);
}

// A file manager's drop names the files as file URIs, after any comment line of the list.
TEST_F(CommandTest, FileUriDropNotLoaded)
{
    MakeFiles();
    const std::string uriList = "# from a file manager\r\nfile://" + std::string(first.utf8_str()) + "\r\n";
    EXPECT_TRUE(DropUriList(frame->m_canvas, uriList)) << "the drag source is told the drop was refused";
    WaitForLoad();
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 90);
}

// The drop event itself, as other platforms deliver it to the frame.
TEST_F(CommandTest, DropEventLoadsOtherThanFirst)
{
    MakeFiles();
    auto *files = new wxString[3]{first, second, notImage};
    wxDropFilesEvent event(wxEVT_DROP_FILES, 3, files);
    event.SetEventObject(frame);
    EXPECT_TRUE(frame->ProcessWindowEvent(event));
    WaitForLoad();
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 90);
}

} // namespace
