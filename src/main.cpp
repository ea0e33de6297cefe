// main.cpp - Tarnel's viewer shell: the application, the main window with its commands, the
// loading sequence that turns a file into level bitmaps, and the canvas that paints them.
#include "viewer.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

std::int32_t displayWidth = 0;
std::int32_t displayHeight = 0;

namespace
{

// The About box's credit lines, kept together so that they are changed in one place.
const char *const AboutCaption = "Tarnel 1.1 - 2017";
const char *const AboutTitle = "Gaussian & Laplacian Pyramids";
const char *const AboutCitation = "(P. J. Burt and E. H. Adelson)";
const char *const AboutCredit = "Developed by the Tarnel project";
const char *const AboutAffiliation = "Tarnel project, Example Country";
const char *const AboutEmail = "tarnel@example.org";
const char *const AboutWebPage = "https://tarnel.example.org/";

const char *const OpenWildcard =
    "JPEG files (*.jpg)|*.JPG|PNG files (*.png)|*.png|TIFF files (*.tif)|*.tif|All files (*.*)|*.*";

const wxColour HintColour(160, 160, 160);

// Decodes in the helper process: a crafted file can crash or exhaust only that process. On
// failure the user sees what the loader logged and the reason the viewer knows, then the message
// that names the file. The loader's messages are passed on after a success too, as an in-process
// load would have shown them.
bool ReadPicture(DecodeClient &decoder, const wxString &path, DecodedPicture &decoded)
{
    decoder.Decode(path, decoded);
    for (const DecodedPicture::Message &m : decoded.loaderMessages)
        wxLogGeneric(m.level, "%s", m.text);
    if (decoded.ok)
        return true;
    if (!decoded.reason.empty())
        wxLogError("%s", decoded.reason);
    wxLogError("Couldn't load image from '%s'.", path);
    return false;
}

// The hourglass stays up for as long as a load works, whichever way the load ends.
class HourglassCursor
{
public:
    explicit HourglassCursor(wxWindow *window) : m_window(window)
    {
        m_window->SetCursor(*wxHOURGLASS_CURSOR);
    }
    ~HourglassCursor() { m_window->SetCursor(wxCursor(wxCURSOR_ARROW)); }
    HourglassCursor(const HourglassCursor &) = delete;
    HourglassCursor &operator=(const HourglassCursor &) = delete;

private:
    wxWindow *m_window;
};

// The engine's buffers live from AllocPyramids to the end of the load, early returns included.
class EngineBuffers
{
public:
    EngineBuffers(std::int32_t width, std::int32_t height) { AllocPyramids(width, height); }
    ~EngineBuffers() { FreePyramids(); }
    EngineBuffers(const EngineBuffers &) = delete;
    EngineBuffers &operator=(const EngineBuffers &) = delete;

    bool IsOk() const { return PyramidBuffers.scratch != nullptr; }
};

struct FreeBytes
{
    void operator()(unsigned char *bytes) const { std::free(bytes); }
};
using GreyBuffer = std::unique_ptr<unsigned char, FreeBytes>;

// One pyramid level as the canvas keeps it: an RGB image of the grey bytes and its bitmap.
bool MakeLevel(const unsigned char *grey, std::int32_t side, std::unique_ptr<wxImage> &image,
               wxBitmap &bitmap)
{
    // Left uncleared: GreyToRgb writes every byte, and clearing a large level first costs about
    // as much again as filling it.
    image = std::make_unique<wxImage>();
    if (!image->Create(side, side, false) || !image->IsOk())
        return false;
    GreyToRgb(grey, image->GetData(), side, side);
    bitmap = wxBitmap(*image, -1);
    return bitmap.IsOk();
}

// Vertical position that a level after the last one would take: the layout's height.
std::int32_t LayoutHeight(std::int32_t side)
{
    std::int32_t height = 10;
    for (std::int32_t s = side; s > 0; s /= 2)
        height += s + 20;
    return height;
}

} // namespace

// ----------------------------------------------------------------------------
// MyApp
// ----------------------------------------------------------------------------

bool MyApp::OnInit()
{
    wxInitAllImageHandlers();
    auto *frame = new MyFrame("Tarnel - Gaussian & Laplacian Pyramids", wxPoint(50, 50), wxSize(800, 600));
    frame->Show(true);
    return true;
}

// ----------------------------------------------------------------------------
// MyFrame
// ----------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_MENU(ID_Open, MyFrame::OnOpen)
    EVT_MENU(ID_About, MyFrame::OnAbout)
    EVT_MENU(ID_Quit, MyFrame::OnQuit)
    EVT_CLOSE(MyFrame::OnClose)
    EVT_DROP_FILES(MyFrame::OnDropFiles)
    EVT_SIZE(MyFrame::OnSize)
wxEND_EVENT_TABLE()

MyFrame::MyFrame(const wxString &title, const wxPoint &pos, const wxSize &size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, wxFrameNameStr), m_canvas(nullptr),
      m_gaussLevels(), m_laplaceLevels()
{
    auto *menuFile = new wxMenu;
    menuFile->Append(ID_Open, "&Open image...");
    menuFile->AppendSeparator();
    menuFile->Append(ID_About, "&About...");
    menuFile->AppendSeparator();
    menuFile->Append(ID_Quit, "E&xit");

    auto *menuBar = new wxMenuBar;
    menuBar->Append(menuFile, "&File");
    SetMenuBar(menuBar);

    CreateStatusBar(2);
    const int widths[] = {-1, 100};
    SetStatusWidths(2, widths);

    const wxSize client = GetClientSize();
    m_canvas = new MyCanvas(this, wxID_ANY, wxPoint(0, 0), client);

    Centre(wxBOTH);

    DragAcceptFiles(true);
    // wxGTK puts the frame's drop target on its client area alone and does not pass drop events
    // on to parents, so the other parts of the window accept drops themselves and hand them to
    // the same handler.
    wxWindow *const dropSites[] = {m_canvas, GetStatusBar(), GetMenuBar()};
    for (wxWindow *site : dropSites)
    {
        site->DragAcceptFiles(true);
        site->Bind(wxEVT_DROP_FILES, &MyFrame::OnDropFiles, this);
    }
}

void MyFrame::OnOpen(wxCommandEvent &WXUNUSED(event))
{
    const wxString path = wxFileSelector("Select an image file", wxEmptyString, wxEmptyString, wxEmptyString,
                                         OpenWildcard, 0, nullptr);
    if (path.empty())
        return;
    LoadImage(path);
}

void MyFrame::OnAbout(wxCommandEvent &WXUNUSED(event))
{
    const wxString text = wxString(AboutTitle) + "\n" + AboutCitation + "\n\n" + AboutCredit + "\n" +
                          AboutAffiliation + "\n\n" + AboutEmail + "\n" + AboutWebPage;
    wxMessageBox(text, AboutCaption, wxOK | wxICON_INFORMATION, nullptr);
}

void MyFrame::OnQuit(wxCommandEvent &WXUNUSED(event))
{
    Close(true);
}

void MyFrame::OnClose(wxCloseEvent &event)
{
    if (m_canvas)
    {
        delete m_canvas;
        m_canvas = nullptr;
    }
    event.Skip();
}

void MyFrame::OnDropFiles(wxDropFilesEvent &event)
{
    // wxGTK reports a skipped drop event to the drag source as a refused drop, so a drop that
    // reached LoadImage is kept away from the default processing.
    if (event.GetNumberOfFiles() > 0 && !event.GetFiles()[0].empty())
    {
        LoadImage(event.GetFiles()[0]);
        return;
    }
    event.Skip();
}

void MyFrame::OnSize(wxSizeEvent &WXUNUSED(event))
{
    if (!m_canvas)
        return;
    const wxSize client = GetClientSize();
    m_canvas->SetSize(client.x, client.y);
    m_canvas->Refresh(false);
}

void MyFrame::LoadImage(wxString path)
{
    // The decode is most of a load's time, so the hourglass covers it too.
    const HourglassCursor hourglass(this);

    // One decode both proves that the file can be read and gives the pixels, which stay in the
    // decoder's shared buffer until the crop below copies the square out of them.
    DecodedPicture decoded;
    if (!ReadPicture(m_decoder, path, decoded))
        return;

    // Everything the new picture needs is made before anything of the old one is let go, so
    // that a failure on the way leaves the picture on screen as it was.
    wxImage picture(decoded.width, decoded.height, const_cast<unsigned char *>(decoded.rgb), true);

    const std::int32_t W = picture.GetWidth();
    const std::int32_t H = picture.GetHeight();
    // Pictures under 100 pixels would give a unit of 0, which the scroll helper cannot use.
    const std::int32_t px = std::max(W / 100, 1);
    const std::int32_t py = std::max(H / 100, 1);

    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t N = W;
    if (W > H)
    {
        x0 = (W - H) / 2;
        N = H;
    }
    else if (W < H)
    {
        y0 = (H - W) / 2;
    }
    if (N > PYRAMID_MAX_SIDE)
    {
        wxLogError("Couldn't show '%s': its centred square of %d pixels a side is larger than the "
                   "%d that the viewer can hold.",
                   path, N, PYRAMID_MAX_SIDE);
        return;
    }

    auto square = std::make_unique<wxImage>(picture.GetSubImage(wxRect(x0, y0, N, N)));
    picture.Destroy();
    if (!square->IsOk())
    {
        wxLogError("Not enough memory to crop '%s' to its centred square.", path);
        return;
    }

    const EngineBuffers engine(N, N);
    if (!engine.IsOk())
    {
        wxLogError("Not enough memory for the pyramids of '%s'.", path);
        return;
    }

    const std::size_t pixels = static_cast<std::size_t>(N) * static_cast<std::size_t>(N);
    GreyBuffer grey(static_cast<unsigned char *>(std::malloc(pixels)));
    if (!grey)
    {
        wxLogError("Not enough memory for the grey picture of '%s'.", path);
        return;
    }
    RgbToGrey(square->GetData(), grey.get(), N, N);

    BuildPyramids(grey.get(), m_gaussLevels, m_laplaceLevels);

    std::unique_ptr<wxImage> gaussImages[MAX_LEVELS];
    std::unique_ptr<wxImage> laplaceImages[MAX_LEVELS];
    wxBitmap gaussBitmaps[MAX_LEVELS];
    wxBitmap laplaceBitmaps[MAX_LEVELS];
    std::int32_t levels = 0;
    for (std::int32_t side = N; side > 0; side /= 2, ++levels)
    {
        if (!MakeLevel(m_gaussLevels[levels], side, gaussImages[levels], gaussBitmaps[levels]) ||
            !MakeLevel(m_laplaceLevels[levels], side, laplaceImages[levels], laplaceBitmaps[levels]))
        {
            wxLogError("Not enough memory for level %d (%d x %d pixels) of '%s'.", levels, side, side, path);
            return;
        }
    }

    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        delete m_canvas->m_gaussImages[k];
        delete m_canvas->m_laplaceImages[k];
        m_canvas->m_gaussImages[k] = gaussImages[k].release();
        m_canvas->m_laplaceImages[k] = laplaceImages[k].release();
    }
    delete m_canvas->m_image;
    m_canvas->m_image = square.release();

    // The toolkit may repaint synchronously once the scroll geometry changes, so everything the
    // paint code reads is in place before that.
    displayWidth = N;
    displayHeight = N;
    std::free(m_canvas->m_grey);
    m_canvas->m_grey = grey.release();
    for (std::int32_t k = 0; k < levels; ++k)
    {
        m_canvas->m_gaussBitmaps[k] = gaussBitmaps[k];
        m_canvas->m_laplaceBitmaps[k] = laplaceBitmaps[k];
    }

    const std::int32_t T = LayoutHeight(displayHeight);
    m_canvas->SetScrollbars(px, py, (2 * N + 50) / px, (T + 50) / py, 0, 0, false);
    // Centre the two columns across the window and open at the bottom, where the small levels are.
    const int cw = GetClientSize().x;
    m_canvas->Scroll((2 * N + 50 - cw) / (2 * px), N);
    m_canvas->Refresh(true);
}

// ----------------------------------------------------------------------------
// MyCanvas
// ----------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(MyCanvas, wxScrolledWindow)
    EVT_PAINT(MyCanvas::OnPaint)
wxEND_EVENT_TABLE()

MyCanvas::MyCanvas(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size)
    : wxScrolledWindow(parent, id, pos, size, wxHSCROLL | wxVSCROLL | wxSUNKEN_BORDER, wxPanelNameStr),
      m_gaussImages(), m_laplaceImages(), m_image(nullptr), m_grey(nullptr)
{
    SetBackgroundColour(*wxWHITE);
}

MyCanvas::~MyCanvas()
{
    std::free(m_grey);
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        delete m_gaussImages[k];
        delete m_laplaceImages[k];
    }
    delete m_image;
}

void MyCanvas::OnPaint(wxPaintEvent &WXUNUSED(event))
{
    wxPaintDC dc(this);
    PrepareDC(dc);
    Draw(dc);
}

void MyCanvas::Draw(wxDC &dc)
{
    if (!m_grey)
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
    std::int32_t y = 10;
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        const std::int32_t w = N >> k;
        const std::int32_t h = M >> k;
        if (w < 1 || h < 1)
            break;
        // A level that failed to become a bitmap keeps its place in the column, drawn empty.
        if (m_gaussBitmaps[k].IsOk())
        {
            dc.DrawText(wxString::Format("G%d", k), N - 8, y);
            dc.DrawBitmap(m_gaussBitmaps[k], N - w + 10, y + 15, false);
            dc.DrawText(wxString::Format("L%d", k), N + 30, y);
            if (m_laplaceBitmaps[k].IsOk())
                dc.DrawBitmap(m_laplaceBitmaps[k], N + 30, y + 15, false);
        }
        y += h + 20;
    }
}

#ifndef TARNEL_NO_ENTRY_POINT
wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char **argv)
{
    // Debian's toolkit keeps its assertion reports in release builds, and a hostile file can
    // raise one: the user would get a debugging dialog instead of the error message. Debug and
    // trace messages are of no use to the user either.
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
#endif
