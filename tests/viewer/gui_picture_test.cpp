// LoadImage on pictures that the tests make: the square, the grey, the levels, the scroll
// geometry and what ends up painted, and loads that fail.
#include "exif_turn.h"
#include "file_bytes.h"
#include "gui_support.h"
#include "png_bomb.h"

#include <wx/dcclient.h>
#include <wx/filename.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace
{

struct Picture
{
    const char *name;
    int width;
    int height;
    int x0;
    int y0;
    int side;
    int px;
    int py;
    int unitsX;
    int unitsY;
    wxPoint view; // where the view opens in the canvas that LoadPicture gives
};

void PrintTo(const Picture &c, std::ostream *os)
{
    *os << c.name;
}

// Where the canvas's view starts in the drawing, in pixels.
wxPoint ScrolledOrigin(const MyCanvas *canvas)
{
    int px = 0;
    int py = 0;
    canvas->GetScrollPixelsPerUnit(&px, &py);
    const wxPoint view = canvas->GetViewStart();
    return wxPoint(view.x * px, view.y * py);
}

// Crops, scroll units and opening views worked out by hand from the layout; pictures under 100
// pixels in a direction get a unit of 1 pixel there, and the units cover the drawing and its
// margins, 2N + 50 by its height + 50, rounded up to whole units. The view is worked out for a
// frame client area of 784 x 504. Under Xvfb the canvas's sunken border takes no pixels and a
// scroll bar 15, and wxGTK shows the horizontal bar whenever the vertical one shows (it keeps the
// scrollable width at least the width the canvas had before the bar), so a picture taller than the
// canvas leaves it a client area of 769 x 489. 640 x 480: the horizontal request
// (1010 - 784) / 12 = 18 stands below 169 - 769 / 6 = 41; the vertical request 480 stops at
// 299 - 489 / 4 = 177. 480 x 640: (1010 - 784) / 8 = 28 stands below 253 - 769 / 4 = 61; 480
// stops at 200 - 489 / 6 = 119. 300 x 300: 651 pixels fit across, so 0; 300 stops at
// 279 - 489 / 3 = 116. The others fit the canvas and open at (0, 0).
const Picture pictures[] = {
    {"Landscape640x480", 640, 480, 80, 0, 480, 6, 4, 169, 299, {18, 177}},
    {"OddLandscape641x480", 641, 480, 80, 0, 480, 6, 4, 169, 299, {18, 177}},
    {"Portrait480x640", 480, 640, 0, 80, 480, 4, 6, 253, 200, {28, 119}},
    {"OddPortrait480x641", 480, 641, 0, 80, 480, 4, 6, 253, 200, {28, 119}},
    {"Square300x300", 300, 300, 0, 0, 300, 3, 3, 217, 279, {0, 116}},
    {"Wide2000x100", 2000, 100, 950, 0, 100, 20, 1, 13, 397, {0, 0}},
    {"Square100x100", 100, 100, 0, 0, 100, 1, 1, 250, 397, {0, 0}},
    {"Narrow99x150", 99, 150, 0, 25, 99, 1, 1, 248, 394, {0, 0}},
    {"Tiny5x5", 5, 5, 0, 0, 5, 1, 1, 60, 128, {0, 0}},
    {"Tiny3x5", 3, 5, 0, 1, 3, 1, 1, 56, 104, {0, 0}},
    {"Single1x1", 1, 1, 0, 0, 1, 1, 1, 52, 81, {0, 0}},
};

// Gives the frame a client area of the given size and waits until the canvas fills it.
void SetFrameClient(MyFrame *frame, MyCanvas *canvas, wxSize size)
{
    frame->SetClientSize(size);
    ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize() == size && canvas->GetSize() == size; }))
        << "canvas " << canvas->GetSize().x << "x" << canvas->GetSize().y;
}

class LoadPicture : public ShellTest, public testing::WithParamInterface<Picture>
{
protected:
    void Load()
    {
        const Picture &p = GetParam();
        ASSERT_NO_FATAL_FAILURE(SetFrameClient(frame, canvas, wxSize(784, 504)));
        source = MakePicture(p.width, p.height, static_cast<unsigned>(p.width * 7 + p.height));
        ShellTest::Load(Save(source, "picture.png"));
        ASSERT_TRUE(log->Errors().empty()) << log->Errors().front();
        square = source.GetSubImage(wxRect(p.x0, p.y0, p.side, p.side));
        levels = BuildEngineLevels(GreyOf(square), p.side);
    }

    wxImage source;
    wxImage square;
    EngineLevels levels;
};

TEST_P(LoadPicture, SquareIsNotTheCentredCrop)
{
    Load();
    const Picture &p = GetParam();
    EXPECT_EQ(displayWidth, p.side);
    EXPECT_EQ(displayHeight, p.side);
    ASSERT_TRUE(canvas->HasPicture());
    const std::vector<unsigned char> grey = GreyOf(square);
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), canvas->m_gaussLevels[0]));
}

TEST_P(LoadPicture, GreyOrLevelsDifferFromEngine)
{
    Load();
    ExpectCanvasShowsEngine(*canvas, square);
}

TEST_P(LoadPicture, ScrollGeometryDiffersFromLayout)
{
    Load();
    const Picture &p = GetParam();
    int px = 0;
    int py = 0;
    canvas->GetScrollPixelsPerUnit(&px, &py);
    EXPECT_EQ(px, p.px);
    EXPECT_EQ(py, p.py);
    EXPECT_EQ(canvas->GetViewStart(), p.view);

    // The virtual size reads back exactly only while it exceeds the client area.
    // Hidden, as GTK cannot lay its scroll bars out in 20 x 20 pixels.
    canvas->Hide();
    canvas->SetSize(20, 20);
    EXPECT_EQ(canvas->GetVirtualSize(), wxSize(p.unitsX * p.px, p.unitsY * p.py));
}

TEST_P(LoadPicture, RowsNotDrawnWhereLayoutPutsThem)
{
    Load();
    const Picture &p = GetParam();
    const int height = LayoutHeightOf(p.side);
    const wxImage drawing = DrawnInMemory(2 * p.side + 80, height + 40);
    EXPECT_EQ(ExpectRowsAt(drawing, wxPoint(0, 0), levels), LevelCount(p.side));
    // Nothing below the 1 x 1 level.
    for (int y = height - 5; y < drawing.GetHeight(); ++y)
        for (int x = 0; x < drawing.GetWidth(); ++x)
            ASSERT_EQ(drawing.GetRed(x, y), 255) << x << "," << y;
}

TEST_P(LoadPicture, RowsNotPaintedOnScreen)
{
    Load();
    const wxImage shot = PaintedClient();
    int px = 0;
    int py = 0;
    canvas->GetScrollPixelsPerUnit(&px, &py);
    const wxPoint view = canvas->GetViewStart();
    EXPECT_GE(ExpectRowsAt(shot, wxPoint(view.x * px, view.y * py), levels), 1);
}

INSTANTIATE_TEST_SUITE_P(Pictures, LoadPicture, testing::ValuesIn(pictures),
                         [](const testing::TestParamInfo<Picture> &p) { return std::string(p.param.name); });

using LoadTest = ShellTest;

// A canvas whose client area is 250 pixels high, under both scroll bars: a 150 x 150 picture needs
// 516 vertical units of 1 pixel, so the last position is 516 - 250 = 266 and the request of 150
// units stands.
TEST_F(LoadTest, ShortCanvasNotOpenedPartWayDown)
{
    ASSERT_NO_FATAL_FAILURE(SetFrameClient(frame, canvas, wxSize(784, 265)));
    Load(Save(MakePicture(150, 150, 3), "short.png"));
    ASSERT_TRUE(log->Errors().empty());
    ASSERT_EQ(canvas->GetClientSize(), wxSize(769, 250));
    EXPECT_EQ(canvas->GetViewStart(), wxPoint(0, 150));
    // Hidden, as GTK cannot lay its scroll bars out in 20 x 20 pixels.
    canvas->Hide();
    canvas->SetSize(20, 20);
    EXPECT_EQ(canvas->GetVirtualSize().y, 516);
}

// The scroll units are hundredths of the picture's sides, so the drawing is rarely a whole number
// of them. In wxGTK the last position is the scrollable units less the whole units that the canvas
// holds: with a canvas of whole units the view scrolled to the far right or the bottom ends exactly
// where the scrollable area does, and units rounded down would leave the end of the drawing out.

// 4000 x 214: a unit of 40 pixels across, and the drawing with its margin is 2 * 214 + 50 = 478
// pixels wide, 11.95 units; L0's last column is x = 457. The canvas holds 10 units across.
TEST_F(LoadTest, LastLaplacianColumnNotPaintedAtFarRight)
{
    ASSERT_NO_FATAL_FAILURE(SetFrameClient(frame, canvas, wxSize(415, 415)));
    const int n = 214;
    const wxImage source = MakePicture(4000, n, 11);
    Load(Save(source, "wide.png"));
    ASSERT_TRUE(log->Errors().empty());
    ASSERT_EQ(canvas->GetClientSize(), wxSize(400, 400));
    const EngineLevels levels =
        BuildEngineLevels(GreyOf(source.GetSubImage(wxRect((4000 - n) / 2, 0, n, n))), n);

    canvas->Scroll(1000, 0);
    const wxImage shot = PaintedClient();
    const wxPoint origin = ScrolledOrigin(canvas);
    ASSERT_EQ(origin.y, 0);
    ASSERT_EQ(shot.GetWidth(), 400);
    const int last = 2 * n + 29 - origin.x;
    ASSERT_LT(last, shot.GetWidth()) << "the view ends at x = " << origin.x + shot.GetWidth()
                                     << " of the drawing, L0 at " << 2 * n + 29;
    int mismatches = 0;
    for (int row = 0; row < n; ++row)
    {
        const unsigned char v = levels.laplace[0][static_cast<std::size_t>(row * n + n - 1)];
        const int y = 25 + row;
        if (shot.GetRed(last, y) != v || shot.GetGreen(last, y) != v || shot.GetBlue(last, y) != v)
            ++mismatches;
        // The margin after it is white.
        for (int x = last + 1; x < shot.GetWidth(); ++x)
            ASSERT_EQ(shot.GetRed(x, y), 255) << x << "," << y;
    }
    EXPECT_EQ(mismatches, 0) << "of the " << n << " pixels of L0's last column";
}

// 100 x 8000: a unit of 80 pixels down, and the drawing with its margin is 347 + 50 = 397 pixels
// high, 4.96 units; the single-pixel levels are on row 341. The canvas holds 3 units down; it is
// narrower than the drawing, so that the horizontal bar shows whatever wxGTK makes of it.
TEST_F(LoadTest, SinglePixelLevelsNotPaintedAtBottom)
{
    ASSERT_NO_FATAL_FAILURE(SetFrameClient(frame, canvas, wxSize(200, 255)));
    const int n = 100;
    const wxImage source = MakePicture(n, 8000, 12);
    Load(Save(source, "tall.png"));
    ASSERT_TRUE(log->Errors().empty());
    ASSERT_EQ(canvas->GetClientSize(), wxSize(185, 240));
    const EngineLevels levels =
        BuildEngineLevels(GreyOf(source.GetSubImage(wxRect(0, (8000 - n) / 2, n, n))), n);

    canvas->Scroll(0, 1000);
    const wxImage shot = PaintedClient();
    const wxPoint origin = ScrolledOrigin(canvas);
    ASSERT_EQ(origin.x, 0);
    ASSERT_EQ(shot.GetHeight(), 240);
    const int row = LayoutHeightOf(n) - 6 - origin.y;
    ASSERT_LT(row, shot.GetHeight()) << "the view ends at y = " << origin.y + shot.GetHeight()
                                     << " of the drawing, the single-pixel levels at "
                                     << LayoutHeightOf(n) - 6;
    const unsigned char gauss = levels.gauss.back()[0];
    EXPECT_EQ(shot.GetRed(n + 9, row), gauss);
    EXPECT_EQ(shot.GetRed(n + 30, row), 128);
    // Every level wholly in view, the single-pixel ones with their labels among them.
    EXPECT_EQ(ExpectRowsAt(shot, origin, levels), 5);
}

TEST_F(LoadTest, SmallerAfterLargerPaintsStaleRows)
{
    Load(Save(MakePicture(640, 480, 1), "large.png"));
    const wxImage small = MakePicture(5, 5, 2);
    Load(Save(small, "small.png"));
    ASSERT_TRUE(log->Errors().empty());
    const EngineLevels levels = BuildEngineLevels(GreyOf(small), 5);

    const wxImage drawing = DrawnInMemory(1010, 1196);
    EXPECT_EQ(ExpectRowsAt(drawing, wxPoint(0, 0), levels), 3);
    for (int y = 0; y < drawing.GetHeight(); ++y)
        for (int x = 0; x < drawing.GetWidth(); ++x)
            if (y >= LayoutHeightOf(5) - 5 || x >= 70)
            {
                ASSERT_EQ(drawing.GetRed(x, y), 255) << x << "," << y;
            }

    const wxImage shot = PaintedClient();
    ASSERT_EQ(canvas->GetViewStart(), wxPoint(0, 0));
    EXPECT_EQ(ExpectRowsAt(shot, wxPoint(0, 0), levels), 3);
    for (int y = 0; y < shot.GetHeight(); ++y)
        for (int x = 0; x < shot.GetWidth(); ++x)
            if (y >= LayoutHeightOf(5) - 5 || x >= 70)
            {
                ASSERT_EQ(shot.GetRed(x, y), 255) << x << "," << y;
            }
}

TEST_F(LoadTest, TransparencyChangesGrey)
{
    wxImage picture = MakePicture(64, 48, 9);
    picture.InitAlpha();
    unsigned char *alpha = picture.GetAlpha();
    // Partial alpha only: fully transparent pixels could be turned into a mask colour on saving.
    for (int i = 0; i < 64 * 48; ++i)
        alpha[i] = static_cast<unsigned char>(1 + (i * 37) % 254);
    const wxString path = Save(picture, "alpha.png");

    wxImage reread(path);
    ASSERT_TRUE(reread.HasAlpha());
    ASSERT_EQ(std::memcmp(reread.GetData(), picture.GetData(), 64 * 48 * 3), 0);

    Load(path);
    ASSERT_TRUE(log->Errors().empty());
    const std::vector<unsigned char> grey = GreyOf(picture.GetSubImage(wxRect(8, 0, 48, 48)));
    ASSERT_TRUE(canvas->HasPicture());
    EXPECT_TRUE(std::equal(grey.begin(), grey.end(), canvas->m_gaussLevels[0]));
    const EngineLevels levels = BuildEngineLevels(grey, 48);
    EXPECT_EQ(ExpectRowsAt(DrawnInMemory(200, LayoutHeightOf(48) + 40), wxPoint(0, 0), levels),
              LevelCount(48));
}

// A photo whose file says to turn it is shown turned, its levels built from the turned grey: each
// orientation, on a square of two bands of rows, so that the rows told of before the end are not
// built as they stand.
TEST_F(LoadTest, TurnedPhotoShownAsStored)
{
    const std::int32_t n = 700;
    const std::string src = (folder + "/turned.src.jpg").utf8_string();
    ASSERT_TRUE(MakePicture(n, n, 21).SaveFile(wxString::FromUTF8(src), wxBITMAP_TYPE_JPEG));
    // The helper's JPEG reader gives the toolkit's pixels byte for byte.
    const std::vector<unsigned char> stored = GreyOf(wxImage(wxString::FromUTF8(src)));
    std::ifstream in(src, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int orientation = 1; orientation <= 8; ++orientation)
    {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const wxString path =
            SaveBytes(WithJpegExif(jpeg, OrientationBlock(static_cast<std::uint32_t>(orientation))),
                      "turned" + std::to_string(orientation) + ".jpg");
        std::vector<unsigned char> upright(stored.size());
        for (std::int32_t y = 0; y < n; ++y)
            for (std::int32_t x = 0; x < n; ++x)
            {
                const auto [ux, uy] = ShownAt(orientation, n, x, y);
                upright[static_cast<std::size_t>(uy * n + ux)] = stored[static_cast<std::size_t>(y * n + x)];
            }
        Load(path);
        ASSERT_TRUE(log->Errors().empty()) << log->Errors().front();
        ASSERT_TRUE(canvas->HasPicture());
        const EngineLevels levels = BuildEngineLevels(upright, n);
        for (std::size_t k = 0; k < levels.gauss.size(); ++k)
        {
            EXPECT_TRUE(std::equal(levels.gauss[k].begin(), levels.gauss[k].end(), canvas->m_gaussLevels[k]))
                << "Gaussian level " << k;
            EXPECT_TRUE(
                std::equal(levels.laplace[k].begin(), levels.laplace[k].end(), canvas->m_laplaceLevels[k]))
                << "Laplacian level " << k;
        }
    }
}

// With the toolkit's own log target the user sees the message in an error box.
TEST_F(LoadTest, UnreadableFileGivesNoErrorBox)
{
    const wxString path = folder + "/nothing-here.png";
    LoadShowingBoxes(path);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].message.Find("Couldn't load image from '" + path + "'."), wxNOT_FOUND)
        << dialogs.shown[0].message;
    EXPECT_NE(dialogs.shown[0].caption.Find("Error"), wxNOT_FOUND) << dialogs.shown[0].caption;
}

// Each refusal the user meets, as the program's own log target shows it: the sentence that names
// the file is the box's text, and the reason is beneath it, whole, with no list to open.
struct Refusal
{
    const char *name;
    std::string bytes; // the file's; a folder when empty and folder is set
    bool folder;
    const char *reasonStart, *reasonEnd;
};

const Refusal kRefusals[] = {
    {"EmptyFile", "", false, "It is not a picture in a format that Tarnel reads: ", "(PBM, PGM, PPM)."},
    {"Folder", "", true, "It is not a regular file.", "It is not a regular file."},
    {"NotAPicture", "Only words, not a picture.\n", false,
     "It is not a picture in a format that Tarnel reads: ", "the Netpbm formats (PBM, PGM, PPM)."},
    {"PngClaims100000Square", PngClaiming(100000, 100000, ""), false,
     "The picture is too large: its centred square of 100000 x 100000 pixels (10000.0 megapixels) is more "
     "than ",
     "that Tarnel can show on this computer."},
    {"PngCutShort", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), false,
     "PNG: ", "damaged or cut short."},
};

class RefusalBox : public LoadTest, public testing::WithParamInterface<Refusal>
{
};

TEST_P(RefusalBox, ReasonHiddenInDetailsOrCut)
{
    const Refusal &r = GetParam();
    wxString path = folder + "/" + r.name;
    if (r.folder)
        ASSERT_TRUE(wxFileName::Mkdir(path));
    else
        path = SaveBytes(r.bytes, r.name);
    LoadShowingBoxes(path);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const DialogAnswerer::Shown &box = dialogs.shown[0];
    EXPECT_EQ(box.message, "Couldn't load image from '" + path + "'.");
    EXPECT_NE(box.caption.Find("Error"), wxNOT_FOUND) << box.caption;
    // Its last line is the reason the viewer gives, or the loader's own last words.
    const wxString reason = box.extended.AfterLast('\n');
    EXPECT_TRUE(reason.StartsWith(r.reasonStart) && reason.EndsWith(r.reasonEnd)) << box.extended;
}

INSTANTIATE_TEST_SUITE_P(Files, RefusalBox, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &p) { return std::string(p.param.name); });

} // namespace
