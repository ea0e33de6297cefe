// What a paint draws of the levels: the canvas holds them as grey bytes and makes the display image
// of the visible part of each only when it paints, so every pixel of a level in view, wherever the
// view cuts it and at whatever scale the desktop draws, must be the engine's byte for that spot.
#include "gui_support.h"

#include <ostream>
#include <string>

namespace
{

// The drawing's pixel under physical pixel (x, y) of a view whose top left is `origin` in the
// drawing, at `scale` physical pixels a drawing pixel.
struct LevelPixels
{
    int checked = 0;
    int wrong = 0;
    std::string first; // where the first wrong pixel is, and what it holds
};

// Holds every pixel of `shot` that lies on a level of either pyramid against the engine's byte.
LevelPixels CompareLevels(const wxImage &shot, wxPoint origin, int scale, const EngineLevels &levels)
{
    LevelPixels result;
    const int n = levels.side;
    for (int py = 0; py < shot.GetHeight(); ++py)
        for (int px = 0; px < shot.GetWidth(); ++px)
        {
            const int x = origin.x + px / scale;
            const int y = origin.y + py / scale;
            int top = 10;
            for (std::size_t k = 0; k < levels.gauss.size(); ++k)
            {
                const int side = n >> k;
                const int row = y - (top + 15);
                top += side + 20;
                if (row < 0 || row >= side)
                    continue;
                const int gx = x - (n - side + 10);
                const int lx = x - (n + 30);
                const std::vector<unsigned char> *level = gx >= 0 && gx < side   ? &levels.gauss[k]
                                                          : lx >= 0 && lx < side ? &levels.laplace[k]
                                                                                 : nullptr;
                if (level == nullptr)
                    break;
                const int column = level == &levels.gauss[k] ? gx : lx;
                const unsigned char v = (*level)[static_cast<std::size_t>(row * side + column)];
                ++result.checked;
                if (shot.GetRed(px, py) != v || shot.GetGreen(px, py) != v || shot.GetBlue(px, py) != v)
                {
                    if (result.wrong++ == 0)
                        result.first = (level == &levels.gauss[k] ? "G" : "L") + std::to_string(k) + " at (" +
                                       std::to_string(column) + ", " + std::to_string(row) +
                                       "): " + std::to_string(shot.GetRed(px, py)) + " instead of " +
                                       std::to_string(v);
                }
                break;
            }
        }
    return result;
}

constexpr int Width = 700;
constexpr int Side = 600;
const wxSize View(400, 300);

struct Position
{
    const char *name;
    wxPoint origin; // in the drawing, of a 400 x 300 view
    int scale;      // physical pixels a drawing pixel
};

void PrintTo(const Position &p, std::ostream *os)
{
    *os << p.name;
}

// For a square of 600: G0 spans x 10..609, L0 x 630..1229, both y 25..624; G1 and L1 start at
// y 645, 300 a side; the drawing is 1250 wide and LayoutHeight(600) + 50 = 1297 high.
const Position positions[] = {
    {"TopLeftOfG0", {0, 0}, 1},
    {"FarRightOfL0", {1250 - 400, 100}, 1},
    {"SmallLevelsAtBottom", {400, 1297 - 300}, 1},
    {"CutThroughFirstLevelsInTheMiddle", {333, 501}, 1},
};
const Position scaledPositions[] = {
    {"TopLeftOfG0AtScale2", {0, 0}, 2},
    {"FarRightOfL0AtScale2", {1250 - 400, 100}, 2},
    {"SmallLevelsAtBottomAtScale2", {400, 1297 - 300}, 2},
    {"CutThroughFirstLevelsInTheMiddleAtScale2", {333, 501}, 2},
};

class PaintAt : public ShellTest, public testing::WithParamInterface<Position>
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        const wxImage source = MakePicture(Width, Side, 31);
        Load(Save(source, "picture.png"));
        ASSERT_TRUE(log->Errors().empty());
        levels =
            BuildEngineLevels(GreyOf(source.GetSubImage(wxRect((Width - Side) / 2, 0, Side, Side))), Side);
    }

    // The canvas's drawing of the view, as a paint context scrolled to it makes it, on a memory
    // bitmap of `scale` physical pixels a drawing pixel, as a desktop scaled up draws a window.
    wxImage DrawnView(wxPoint origin, int scale)
    {
        wxBitmap drawing;
        EXPECT_TRUE(drawing.CreateWithDIPSize(View, scale));
        {
            wxMemoryDC memory(drawing);
            memory.SetBackground(*wxWHITE_BRUSH);
            memory.Clear();
            memory.SetDeviceOrigin(-origin.x, -origin.y);
            canvas->Draw(memory);
        }
        return drawing.ConvertToImage();
    }

    EngineLevels levels;
};

TEST_P(PaintAt, LevelPixelsNotTheEngines)
{
    const Position &p = GetParam();
    const wxImage shot = DrawnView(p.origin, p.scale);
    ASSERT_EQ(shot.GetSize(), View * p.scale);
    const LevelPixels pixels = CompareLevels(shot, p.origin, p.scale, levels);
    EXPECT_GT(pixels.checked, 0) << "no level in view";
    EXPECT_EQ(pixels.wrong, 0) << "of " << pixels.checked << " level pixels; first " << pixels.first;
}

std::string NameOf(const testing::TestParamInfo<Position> &p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Views, PaintAt, testing::ValuesIn(positions), NameOf);
INSTANTIATE_TEST_SUITE_P(ScaledViews, PaintAt, testing::ValuesIn(scaledPositions), NameOf);

// The test's X server draws at one physical pixel a drawing pixel.
using PaintOnScreen = PaintAt;

// The real window, scrolled in small steps as a wheel or a scroll bar does: the toolkit moves what
// is on screen and repaints only the strip that came into view, whose levels are cut wherever the
// strip ends.
TEST_P(PaintOnScreen, LevelPixelsWrongAfterScrolling)
{
    const Position &p = GetParam();
    int px = 0;
    int py = 0;
    canvas->GetScrollPixelsPerUnit(&px, &py);
    canvas->Scroll(p.origin.x / px, p.origin.y / py);
    PaintedClient();
    for (int step = 0; step < 3; ++step)
    {
        const int before = paints;
        canvas->Scroll(canvas->GetViewStart().x + 1, canvas->GetViewStart().y + 1);
        ASSERT_TRUE(PumpUntil([&] { return paints > before; })) << "no repaint after scrolling";
        PumpPending();
    }
    const wxPoint view = canvas->GetViewStart();
    const wxImage shot = ShownClient();
    const LevelPixels pixels = CompareLevels(shot, wxPoint(view.x * px, view.y * py), 1, levels);
    EXPECT_GT(pixels.checked, 0) << "no level in view";
    EXPECT_EQ(pixels.wrong, 0) << "of " << pixels.checked << " level pixels; first " << pixels.first;
}

INSTANTIATE_TEST_SUITE_P(Views, PaintOnScreen, testing::ValuesIn(positions), NameOf);

} // namespace
