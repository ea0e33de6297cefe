// canvas.cpp - the pyramid canvas: the hint before the first picture, then a row for each level
// with its Gaussian level on the left and its Laplacian level on the right.
//
// The canvas holds the levels as grey bytes, the engine's own output, and makes a display image of
// a level's visible part only when it paints: a full-window repaint converts about as many pixels
// as the window has, where display bitmaps of every level would hold ten bytes or more for each
// pixel of the picture's square for as long as it is shown.
#include "viewer.h"

#include "drawing_layout.h"

#include <wx/graphics.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
const wxColour HintColour(160, 160, 160);

// The part of a side x side level drawn at `at` that the context's clipping leaves visible, in the
// drawing's coordinates; empty when none is.
wxRect VisiblePart(cairo_t *cr, wxPoint at, std::int32_t side)
{
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    const wxRect clip(wxPoint(static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1))),
                      wxPoint(static_cast<int>(std::ceil(x2)) - 1, static_cast<int>(std::ceil(y2)) - 1));
    return clip.Intersect(wxRect(at, wxSize(side, side)));
}

// Draws the visible part of a grey level, each byte as the opaque pixel of that grey: cairo's
// 24-bit format holds it as 0x00gggggg, painted as is. Nearest-neighbour sampling keeps a level
// pixel one sharp block on a screen that scales the window up. A part whose image cannot be made
// is left out.
void DrawLevel(wxDC &dc, const unsigned char *level, std::int32_t side, wxPoint at)
{
    wxGraphicsContext *gc = dc.GetGraphicsContext();
    auto *cr = gc ? static_cast<cairo_t *>(gc->GetNativeContext()) : nullptr;
    if (!cr)
        return;
    const wxRect part = VisiblePart(cr, at, side);
    if (part.IsEmpty())
        return;
    cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, part.width, part.height);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(image);
        return;
    }
    unsigned char *pixels = cairo_image_surface_get_data(image);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(image));
    for (int y = 0; y < part.height; ++y)
    {
        const unsigned char *grey =
            level + static_cast<std::size_t>(part.y - at.y + y) * static_cast<std::size_t>(side) +
            static_cast<std::size_t>(part.x - at.x);
        unsigned char *row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < part.width; ++x)
        {
            const std::uint32_t pixel = grey[x] * 0x010101u;
            std::memcpy(row + 4 * static_cast<std::size_t>(x), &pixel, 4);
        }
    }
    cairo_surface_mark_dirty(image);
    cairo_save(cr);
    cairo_set_source_surface(cr, image, part.x, part.y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, part.x, part.y, part.width, part.height);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
}
} // namespace

wxBEGIN_EVENT_TABLE(MyCanvas, wxScrolledWindow)
    EVT_PAINT(MyCanvas::OnPaint)
    EVT_MOUSEWHEEL(MyCanvas::OnMouseWheel)
wxEND_EVENT_TABLE()

MyCanvas::MyCanvas(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size)
    : wxScrolledWindow(parent, id, pos, size, wxHSCROLL | wxVSCROLL | wxSUNKEN_BORDER, wxPanelNameStr),
      m_gaussLevels(), m_laplaceLevels()
{
    SetBackgroundColour(*wxWHITE);
}

MyCanvas::~MyCanvas()
{
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        std::free(m_gaussLevels[k]);
        std::free(m_laplaceLevels[k]);
    }
}

void MyCanvas::OnPaint(wxPaintEvent &WXUNUSED(event))
{
    wxPaintDC dc(this);
    PrepareDC(dc);
    Draw(dc);
}
void MyCanvas::OnMouseWheel(wxMouseEvent &event)
{
    // GTK programs scroll sideways while Shift is held with the wheel; wxGTK would scroll down.
    if (!event.ShiftDown() || event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() == 0)
    {
        event.Skip();
        return;
    }
    int unit = 0;
    GetScrollPixelsPerUnit(&unit, nullptr);
    if (unit <= 0)
        return;
    // A notch goes as far as GTK's own scrolled views go: the page's width to the power 2/3.
    const double notch = std::pow(GetClientSize().x, 2.0 / 3.0);
    const double pixels = -notch * event.GetWheelRotation() / event.GetWheelDelta();
    const int units = static_cast<int>(std::lround(pixels / unit));
    if (units != 0)
        Scroll(GetViewStart().x + units, -1);
}

void MyCanvas::Draw(wxDC &dc)
{
    if (!HasPicture())
        DrawHint(dc);
    else
        DrawRows(dc);
}

void MyCanvas::DrawHint(wxDC &dc)
{
    dc.SetTextForeground(HintColour);
    int w = 0;
    int h = 0;
    GetSize(&w, &h);

    wxFont font(16, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT, false, wxEmptyString,
                wxFONTENCODING_DEFAULT);
    dc.SetFont(font);
    const wxString line1 = "Drag an image here";
    wxCoord tw1 = 0;
    wxCoord th1 = 0;
    dc.GetTextExtent(line1, &tw1, &th1);
    dc.DrawText(line1, (w - tw1) / 2, (h - th1) / 2 - 12);

    font.SetPointSize(12);
    dc.SetFont(font);
    const wxString line2 = "to see its Gaussian / Laplacian decomposition";
    wxCoord tw2 = 0;
    wxCoord th2 = 0;
    dc.GetTextExtent(line2, &tw2, &th2);
    dc.DrawText(line2, (w - tw2) / 2, (h - th2) / 2 + 12);
}

void MyCanvas::DrawRows(wxDC &dc)
{
    const std::int32_t N = displayWidth;
    const std::int32_t M = displayHeight;
    std::int32_t y = drawing::TopMargin;
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        const std::int32_t w = N >> k;
        const std::int32_t h = M >> k;
        if (w < 1 || h < 1 || !m_gaussLevels[k])
            break;
        dc.DrawText(wxString::Format("G%d", k), N + drawing::GaussianLabelLeft, y);
        DrawLevel(dc, m_gaussLevels[k], w, wxPoint(N - w + drawing::GaussianRight, y + drawing::LabelHeight));
        dc.DrawText(wxString::Format("L%d", k), N + drawing::LaplacianLeft, y);
        DrawLevel(dc, m_laplaceLevels[k], w, wxPoint(N + drawing::LaplacianLeft, y + drawing::LabelHeight));
        y += h + drawing::RowGap;
    }
}
