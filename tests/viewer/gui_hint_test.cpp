// The hint text: grey, centred on the canvas, shown until a picture has loaded and never again.
#include "gui_support.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{

struct Ink
{
    int pixels = 0;
    int darkest = 255;
    bool allGrey = true;
    wxRect box;
};

// The ink of the rows top .. bottom - 1 of the shot, leaving out the pixels inside `skip`.
Ink InkIn(const wxImage &shot, int top, int bottom, const std::vector<wxRect> &skip = {})
{
    Ink ink;
    for (int y = std::max(top, 0); y < std::min(bottom, shot.GetHeight()); ++y)
        for (int x = 0; x < shot.GetWidth(); ++x)
        {
            if (std::any_of(skip.begin(), skip.end(), [&](const wxRect &box) { return box.Contains(x, y); }))
                continue;
            const int r = shot.GetRed(x, y);
            if (r == 255 && shot.GetGreen(x, y) == 255 && shot.GetBlue(x, y) == 255)
                continue;
            ink.allGrey = ink.allGrey && r == shot.GetGreen(x, y) && r == shot.GetBlue(x, y);
            ink.darkest = std::min(ink.darkest, r);
            ink.box = ink.pixels++ == 0 ? wxRect(x, y, 1, 1) : ink.box.Union(wxRect(x, y, 1, 1));
        }
    return ink;
}

// Checks both hint lines in real painted pixels, each inside the box that centring its text
// extent on the canvas's whole size gives.
void ExpectHint(wxWindow *canvas, const wxImage &shot)
{
    const wxSize size = canvas->GetSize();
    wxClientDC dc(canvas);
    struct Line
    {
        const char *text;
        int points;
        int shift;
    };
    const Line lines[] = {{"Drag an image here", 16, -12},
                          {"to see its Gaussian / Laplacian decomposition", 12, 12}};
    std::vector<wxRect> boxes;
    for (const Line &line : lines)
    {
        SCOPED_TRACE(line.text);
        dc.SetFont(wxFont(line.points, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT));
        const wxSize extent = dc.GetTextExtent(line.text);
        const wxRect box((size.x - extent.x) / 2, (size.y - extent.y) / 2 + line.shift, extent.x, extent.y);
        boxes.push_back(box);
        const Ink ink = InkIn(shot, box.y, box.y + box.height);
        ASSERT_GT(ink.pixels, 50) << "no text where the line belongs";
        EXPECT_TRUE(ink.allGrey);
        // Anti-aliasing only lightens the text's grey 160; thin strokes may never reach it fully.
        EXPECT_GE(ink.darkest, 160) << "the text is darker than the hint's grey";
        EXPECT_LE(ink.darkest, 170) << "the text is lighter than the hint's grey";
        EXPECT_TRUE(box.Contains(ink.box))
            << "ink " << ink.box.x << "," << ink.box.y << " " << ink.box.width << "x" << ink.box.height
            << " outside " << box.x << "," << box.y << " " << box.width << "x" << box.height;
        // Centred: as much room on the left of the ink as on its right, give or take the glyphs'
        // side bearings.
        const int left = ink.box.x;
        const int right = size.x - (ink.box.x + ink.box.width);
        EXPECT_LE(std::abs(left - right), 6) << left << " vs " << right;
    }
    const Ink stray = InkIn(shot, 0, shot.GetHeight(), boxes);
    EXPECT_EQ(stray.pixels, 0) << "ink outside the two lines, within " << stray.box.x << "," << stray.box.y
                               << " " << stray.box.width << "x" << stray.box.height;
}

using HintTest = ShellTest;

TEST_F(HintTest, MissingOrOffCentreAtStart)
{
    ExpectHint(canvas, PaintedClient());
}

TEST_F(HintTest, OffCentreAfterResize)
{
    frame->SetSize(wxSize(600, 700));
    ASSERT_TRUE(
        PumpUntil([&] { return canvas->GetSize() == frame->GetClientSize() && frame->GetSize().y == 700; }));
    ExpectHint(canvas, PaintedClient());
}

// Loads in order: true for a readable picture, false for a file that is not there.
struct Sequence
{
    const char *name;
    std::vector<bool> loads;
    bool hint;
};

void PrintTo(const Sequence &c, std::ostream *os)
{
    *os << c.name;
}

class HintAfter : public ShellTest, public testing::WithParamInterface<Sequence>
{
};

TEST_P(HintAfter, ShownWrongly)
{
    for (bool good : GetParam().loads)
        Load(good ? Save(MakePicture(120, 90, 5), "good.png") : folder + "/absent.png");
    const wxImage shot = PaintedClient();
    if (GetParam().hint)
    {
        ExpectHint(canvas, shot);
        return;
    }
    // The good picture's square of 90 fits the canvas: its 7 rows, unscrolled, on white, and
    // nothing right of the Laplacian column (x = 2 * 90 + 30) or below the last row, where the
    // hint's lines would fall.
    ASSERT_EQ(canvas->GetViewStart(), wxPoint(0, 0));
    const EngineLevels levels =
        BuildEngineLevels(GreyOf(MakePicture(120, 90, 5).GetSubImage(wxRect(15, 0, 90, 90))), 90);
    EXPECT_EQ(ExpectRowsAt(shot, wxPoint(0, 0), levels), 7);
    const std::vector<wxRect> drawing = {wxRect(0, 0, 210, LayoutHeightOf(90) - 5)};
    const Ink outside = InkIn(shot, 0, shot.GetHeight(), drawing);
    EXPECT_EQ(outside.pixels, 0) << "ink beside the rows, within " << outside.box.x << "," << outside.box.y
                                 << " " << outside.box.width << "x" << outside.box.height;
}

const Sequence sequences[] = {
    {"OneFailedLoad", {false}, true},
    {"TwoFailedLoads", {false, false}, true},
    {"ASuccess", {true}, false},
    {"FailureThenSuccess", {false, true}, false},
    {"SuccessThenFailure", {true, false}, false},
};

INSTANTIATE_TEST_SUITE_P(Loads, HintAfter, testing::ValuesIn(sequences),
                         [](const testing::TestParamInfo<Sequence> &p) { return std::string(p.param.name); });

} // namespace
