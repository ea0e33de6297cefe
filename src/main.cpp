// main.cpp - Tarnel's viewer shell: the application and the main window with its commands and its
// loads.
#include "viewer.h"

#include "load_steps.h"
#include "memory_policy.h"

#include <cstdlib>
#include <utility>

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

const wxSize CanvasMinimum(120, 90);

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
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, wxFrameNameStr), m_canvas(nullptr)
{
    // Freed pages stay for the next load; the end of each load decides what is kept.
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

// By value: a load queued during another passes m_nextPath, which that load's end clears.
void MyFrame::LoadImage(wxString path) // NOLINT(performance-unnecessary-value-param)
{
    // A drop that reaches the frame while a load repaints the window waits for that load.
    if (m_loading)
    {
        m_nextPath = path;
        return;
    }
    StartLoad();
    DecodedPicture decoded;
    NewPicture picture;
    const auto takeRows = [&](const PartialSquare &part) { TakeRows(path, part, picture); };
    if (DecodeFile(m_decoder, path, decoded, takeRows) && !picture.failed &&
        CropSquare(path, AllRows(decoded), picture))
    {
        MakeGrey(AllRows(decoded), picture);
        BuildLevels(picture);
        HandOverLevels(picture);
        ShowPicture(picture);
    }
    FinishLoad();
}

void MyFrame::StartLoad()
{
    m_loading = true;
    // The decode is most of a load's time, so the hourglass covers it too.
    SetCursor(*wxHOURGLASS_CURSOR);
}

void MyFrame::FinishLoad()
{
    SetCursor(wxCursor(wxCURSOR_ARROW));
    m_loading = false;
    KeepForNextLoad(m_decoder, displayWidth);
    // What the user asked for meanwhile that did get through, a close or a picture dropped, is
    // done now; of several drops, the last.
    if (m_closeRequested)
    {
        CallAfter([this] { Close(true); });
        return;
    }
    if (!m_nextPath.empty())
    {
        CallAfter(&MyFrame::LoadImage, m_nextPath);
        m_nextPath.clear();
    }
}

void MyFrame::ShowPicture(NewPicture &picture)
{
    // The toolkit may repaint synchronously once the scroll geometry changes, so everything the
    // paint code reads is in place before that.
    // The levels of the picture on screen go now, so that the end of the load counts them among
    // what it may keep for the next one.
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        std::free(m_canvas->m_gaussLevels[k]);
        std::free(m_canvas->m_laplaceLevels[k]);
        m_canvas->m_gaussLevels[k] = std::exchange(picture.gauss[k], nullptr);
        m_canvas->m_laplaceLevels[k] = std::exchange(picture.laplace[k], nullptr);
    }
    const std::int32_t N = picture.side;
    displayWidth = N;
    displayHeight = N;

    // Whole units that cover the drawing and its margins, rounded up so that the last columns of
    // the Laplacian column and the bottom of the smallest level can always be scrolled into view.
    const std::int32_t px = picture.unitX;
    const std::int32_t py = picture.unitY;
    const std::int32_t width = 2 * N + 50;
    const std::int32_t height = LayoutHeight(N) + 50;
    m_canvas->SetScrollbars(px, py, (width + px - 1) / px, (height + py - 1) / py, 0, 0, false);
    // Centre the two columns across the window and ask for N units down: where the content is short
    // enough, the toolkit holds that at the last position, the bottom, where the small levels are;
    // in a canvas much shorter than the drawing the view opens part way down.
    const int cw = GetClientSize().x;
    m_canvas->Scroll((width - cw) / (2 * px), N);
    m_canvas->Refresh(true);
}
