// main.cpp - Tarnel's viewer shell: the application, the main window with its commands, the
// loading sequence that turns a file into level bitmaps, and the canvas that paints them.
#include "viewer.h"

#include <wx/dcmemory.h>
#include <wx/evtloop.h>

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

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

// GTK's chooser matches these patterns case-sensitively and takes "*.*" literally, so each
// filter spells its extensions, long forms included, in any case, and "All files" is "*", which
// also lists names without a dot. The labels are what the chooser shows.
const char *const OpenWildcard = "JPEG files (*.jpg)|*.[jJ][pP][gG];*.[jJ][pP][eE][gG]"
                                 "|PNG files (*.png)|*.[pP][nN][gG]"
                                 "|TIFF files (*.tif)|*.[tT][iI][fF];*.[tT][iI][fF][fF]"
                                 "|All files (*.*)|*";

const wxColour HintColour(160, 160, 160);
const wxSize CanvasMinimum(120, 90);

// Decodes in the helper process: a crafted file can crash or exhaust only that process. What the
// loader said reaches the user in a box after a failure and on standard error after a success.
bool ReadPicture(DecodeClient &decoder, const wxString &path, DecodedPicture &decoded)
{
    decoder.Decode(path, decoded);
    ReportDecode(path, decoded, stderr);
    return decoded.ok;
}

// Fresh pages cost more than the work done in them: a load of a 24-megapixel photo touches half a
// gigabyte, and faulting that in took as long as decoding the photo. A load allocates about 34
// bytes per pixel of its square (the square, its grey, the engine's buffers, the level images and
// both forms of each bitmap), and the picture it replaces frees about as much, so the heap keeps
// that for the next load of a picture that size: at most a quarter more than one load's worth for
// the square on screen, and at most 1 GiB.
constexpr std::size_t LoadBytesPerPixel = 34;
constexpr std::size_t ReserveBytesPerPixel = LoadBytesPerPixel + LoadBytesPerPixel / 4;
constexpr std::size_t ReserveCapBytes = std::size_t{1} << 30;

// Large blocks come from the heap rather than from mappings of their own, which glibc would hand
// back to the system the moment each is freed, and free() never trims the heap by itself: the end
// of each load decides what is kept.
void KeepLargeBlocksInHeap()
{
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
}

// All or nothing, because glibc returns the free pages inside the heap only all at once: what a
// load and the picture it replaced freed stays while it is within the reserve that the picture on
// screen earns, and otherwise goes back to the system now, not after some idle time, as when a
// small picture replaces a large one.
void KeepOrGiveBackFreedMemory()
{
    const std::size_t side = static_cast<std::size_t>(std::max(displayWidth, 0));
    const std::size_t reserve = std::min(ReserveBytesPerPixel * side * side, ReserveCapBytes);
    if (mallinfo2().fordblks > reserve)
        malloc_trim(0);
}

// Lets the toolkit repaint the window and answer the window manager in the middle of a load. Only
// window-system events are handled: keys, clicks, menu commands and the data of a drop stay queued
// until the load is over, so that nothing the user does can change what the load is building.
void KeepWindowAlive()
{
    if (wxEventLoopBase *loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI);
}

// Faults in the pages of [begin, begin + bytes) a slice at a time, asking between() after each
// slice whether to go on. Only page tables change; the contents stay as the allocator left them,
// which is what makes it safe while the allocator works there. A kernel without
// MADV_POPULATE_WRITE, or a range trimmed meanwhile, ends it early.
template <typename Between> void PopulateSlices(std::uintptr_t begin, std::size_t bytes, Between between)
{
    constexpr std::uintptr_t Page = 4096;
    constexpr std::size_t Slice = 8 << 20;
    const std::uintptr_t end = begin + bytes;
    for (std::uintptr_t at = (begin + Page - 1) & ~(Page - 1); at + Page <= end; at += Slice)
        if (madvise(reinterpret_cast<void *>(at), std::min<std::size_t>(Slice, (end - at) & ~(Page - 1)),
                    MADV_POPULATE_WRITE) != 0 ||
            !between())
            return;
}

// Where the next allocation of `bytes` will go, or 0: a block allocated and freed at once, which
// grows the heap at its top when no free block is large enough. free() never trims the heap, so
// the pages stay mapped, and the next allocation of that size takes the same place.
std::uintptr_t NextBlock(std::size_t bytes)
{
    void *block = std::malloc(bytes);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
    std::free(block);
    return at;
}

// The toolkit makes each large block of a level in one call, which faults all of its pages in at
// once: up to half a gigabyte for the first level of the largest picture, a second or more where
// fresh memory is slow. Faulted in beforehand, slice by slice with the window kept alive between,
// the block costs that call nothing more.
void FaultInNextBlock(std::size_t bytes)
{
    // Faulted in within about a third of a second even where fresh memory is slowest.
    constexpr std::size_t QuickEnough = 128 << 20;
    const std::uintptr_t begin = bytes < QuickEnough ? 0 : NextBlock(bytes);
    if (begin == 0)
        return;
    PopulateSlices(begin, bytes, [] {
        KeepWindowAlive();
        return true;
    });
}

// A first load, or one of a larger picture than the last, finds no freed pages to reuse. While
// it works through the steps after the decode on the GUI thread, a second thread faults in, ahead
// of it, the fresh heap that those steps are about to allocate: the helper is idle by then, so
// that costs a core that would otherwise wait.
class HeapPrefault
{
public:
    // bytes: what the load will allocate from here on
    explicit HeapPrefault(std::size_t bytes)
    {
        const std::size_t free = mallinfo2().fordblks;
        if (bytes <= free)
            return;
        const std::size_t missing = bytes - free;
        const std::uintptr_t begin = NextBlock(missing);
        if (begin == 0)
            return;
        m_worker = std::thread(
            [this, begin, missing] { PopulateSlices(begin, missing, [this] { return !m_stop; }); });
    }
    ~HeapPrefault()
    {
        m_stop = true;
        if (m_worker.joinable())
            m_worker.join();
    }
    HeapPrefault(const HeapPrefault &) = delete;
    HeapPrefault &operator=(const HeapPrefault &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

// Marks the frame as loading. What the user asked for meanwhile that did get through, a picture
// dropped or the window closed, is done once the load is over.
class LoadInProgress
{
public:
    explicit LoadInProgress(MyFrame &frame) : m_frame(frame) { m_frame.m_loading = true; }
    ~LoadInProgress()
    {
        m_frame.m_loading = false;
        KeepOrGiveBackFreedMemory();
        if (m_frame.m_closeRequested)
        {
            m_frame.CallAfter([frame = &m_frame] { frame->Close(true); });
            return;
        }
        if (!m_frame.m_nextPath.empty())
        {
            m_frame.CallAfter(&MyFrame::LoadImage, m_frame.m_nextPath);
            m_frame.m_nextPath.clear();
        }
    }
    LoadInProgress(const LoadInProgress &) = delete;
    LoadInProgress &operator=(const LoadInProgress &) = delete;

private:
    MyFrame &m_frame;
};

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

// One pyramid level as the canvas keeps it: an RGB image of the grey bytes and its bitmap, ready to
// be drawn. Each step takes up to half a second for the first level of the largest picture, so the
// window is kept alive after each.
bool MakeLevel(const unsigned char *grey, std::int32_t side, std::unique_ptr<wxImage> &image,
               wxBitmap &bitmap)
{
    const std::size_t pixels = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    FaultInNextBlock(3 * pixels);
    // Left uncleared: GreyToRgb writes every byte, and clearing a large level first costs about
    // as much again as filling it.
    image = std::make_unique<wxImage>();
    if (!image->Create(side, side, false) || !image->IsOk())
        return false;
    GreyToRgb(grey, image->GetData(), side, side);
    KeepWindowAlive();
    // The rows of the toolkit's pixel buffer are padded to 4 bytes.
    FaultInNextBlock(3 * pixels + 3 * static_cast<std::size_t>(side));
    bitmap = wxBitmap(*image, -1);
    KeepWindowAlive();
    if (!bitmap.IsOk())
        return false;
    // wxGTK converts a bitmap for cairo the first time it is drawn and keeps the result with the
    // bitmap. Drawn once here, into a single pixel, it is converted inside the load, level by
    // level, rather than all at once in the first paint of the new picture; and a paint then
    // hands the X server only the visible part of it, where a first paint would copy every level
    // whole into shared-memory pools that outlive the picture.
    FaultInNextBlock(4 * pixels); // cairo's 4 bytes a pixel
    wxBitmap pixel(1, 1);
    {
        wxMemoryDC dc(pixel);
        dc.DrawBitmap(bitmap, 0, 0, false);
    }
    KeepWindowAlive();
    return true;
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
    KeepLargeBlocksInHeap();
    m_decoder.SetWaitHook(KeepWindowAlive);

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

    // A frame given its client size is shown at once. Otherwise wxGTK holds the first show back
    // until the window manager tells the size of its frame, and meanwhile lays the window out at
    // 2 x 1 pixels, too narrow for the menu bar, which GTK reports as a critical. The window
    // manager's frame then adds to the size asked for.
    const wxSize client = GetClientSize();
    SetClientSize(client);
    m_canvas = new MyCanvas(this, wxID_ANY, wxPoint(0, 0), client);
    // GTK cannot lay the canvas's scroll bars out in less than about 76 x 61 pixels, and a window
    // shrunk below that would have them laid out at a negative size.
    SetMinClientSize(CanvasMinimum);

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

    // Once the window is up, so that the first paint does not wait for it and the first picture
    // does not wait for the helper's start-up.
    CallAfter([this] { m_decoder.Start(); });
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
    // The window manager's close request is handled while a load repaints the window; the load
    // still needs the canvas, so the window closes after it.
    if (m_loading)
    {
        m_closeRequested = true;
        if (event.CanVeto())
            event.Veto();
        return;
    }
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
    if (m_loading)
    {
        m_nextPath = path;
        return;
    }
    const LoadInProgress loading(*this);
    // The decode is most of a load's time, so the hourglass covers it too.
    const HourglassCursor hourglass(this);

    // One decode both proves that the file can be read and gives the pixels, which stay in the
    // decoder's shared buffer until the crop below copies the square out of them.
    DecodedPicture decoded;
    if (!ReadPicture(m_decoder, path, decoded))
        return;
    const std::size_t shortSide = static_cast<std::size_t>(std::min(decoded.width, decoded.height));
    const HeapPrefault prefault(LoadBytesPerPixel * shortSide * shortSide);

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

    FaultInNextBlock(3 * static_cast<std::size_t>(N) * static_cast<std::size_t>(N));
    auto square = std::make_unique<wxImage>(picture.GetSubImage(wxRect(x0, y0, N, N)));
    picture.Destroy();
    if (!square->IsOk())
    {
        wxLogError("Not enough memory to crop '%s' to its centred square.", path);
        return;
    }
    // The steps from here to the swap each take up to half a second on the largest picture; the
    // window is kept alive between them, with nothing of the new picture on the canvas yet.
    KeepWindowAlive();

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
    KeepWindowAlive();

    BuildPyramids(grey.get(), m_gaussLevels, m_laplaceLevels);
    KeepWindowAlive();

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
    m_canvas->SetScrollbars(px, py, (2 * N + 50 + px - 1) / px, (T + 50 + py - 1) / py, 0, 0, false);
    // Centre the two columns across the window and ask for N units down: where the content is short
    // enough, the toolkit holds that at the last position, the bottom, where the small levels are;
    // in a canvas much shorter than the drawing the view opens part way down.
    const int cw = GetClientSize().x;
    m_canvas->Scroll((2 * N + 50 - cw) / (2 * px), N);
    m_canvas->Refresh(true);
}

// ----------------------------------------------------------------------------
// MyCanvas
// ----------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(MyCanvas, wxScrolledWindow)
    EVT_PAINT(MyCanvas::OnPaint)
    EVT_MOUSEWHEEL(MyCanvas::OnMouseWheel)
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
