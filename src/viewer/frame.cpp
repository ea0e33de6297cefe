// frame.cpp - Tarnel's main window: its menu, its commands and the loads it drives.
#include "viewer.h"

#include "decode_report.h"
#include "drawing_layout.h"
#include "load_steps.h"
#include "memory_policy.h"

#include <wx/dataobj.h>
#include <wx/dnd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

std::int32_t displayWidth = 0;
std::int32_t displayHeight = 0;

namespace
{

// The About box's credit lines, kept together so that they are changed in one place.
// TARNEL_VERSION is the release's major and minor version, which CMakeLists.txt holds.
const char *const AboutCaption = "Tarnel " TARNEL_VERSION " - 2017";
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

// Why a dropped name that is no file of this computer's (a browser's web link) is not loaded.
const char *const NotLocalReason =
    "Tarnel opens files on this computer; save the picture first and open the saved file.";

// The names of a drop, in the order of its list of URIs: each a file of this computer as the
// toolkit names it, or else the URI itself. The toolkit's own list keeps files alone, and a drop of
// nothing else, such as a browser's web link, would reach the frame as a drop of nothing.
class DroppedNames : public wxFileDataObject
{
public:
    using wxFileDataObject::SetData;

    bool SetData(size_t size, const void *buf) override
    {
        const auto *bytes = static_cast<const char *>(buf);
        const std::string list(bytes, std::find(bytes, bytes + size, '\0'));
        wxArrayString names;
        for (std::size_t at = 0; at < list.size();)
        {
            std::size_t end = list.find('\n', at);
            if (end == std::string::npos)
                end = list.size();
            std::string uri = list.substr(at, end - at);
            at = end + 1;
            if (!uri.empty() && uri.back() == '\r')
                uri.pop_back();
            // Lines of a URI list that start with '#' are comments.
            if (uri.empty() || uri[0] == '#')
                continue;
            wxFileDataObject::SetData(uri.size() + 1, uri.c_str());
            names.Add(GetFilenames().empty() ? wxString::FromUTF8(uri) : GetFilenames()[0]);
        }
        m_filenames = names;
        return true;
    }
};

// A dropped name that the toolkit made no file of: a URI, which starts with its scheme, where a
// file's name starts with '/'.
bool IsUri(const wxString &name)
{
    const size_t colon = name.find("://");
    return colon > 0 && name.find('/') > colon;
}

// Lets site take drops through the toolkit's own drop target, with the names of DroppedNames.
void AcceptDrops(wxWindow *site)
{
    site->DragAcceptFiles(true);
    if (wxDropTarget *target = site->GetDropTarget())
        target->SetDataObject(new DroppedNames);
}

} // namespace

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
    EVT_TIMER(ID_DecodeDeadline, MyFrame::OnDecodeDeadline)
wxEND_EVENT_TABLE()

MyFrame::MyFrame(const wxString &title, const wxPoint &pos, const wxSize &size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, wxFrameNameStr), m_canvas(nullptr)
{
    // Freed pages stay for the next load; the end of each load decides what is kept.
    KeepLargeBlocksInHeap();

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

    AcceptDrops(this);
    // wxGTK puts the frame's drop target on its client area alone and does not pass drop events
    // on to parents, so the other parts of the window accept drops themselves and hand them to
    // the same handler.
    wxWindow *const dropSites[] = {m_canvas, GetStatusBar(), GetMenuBar()};
    for (wxWindow *site : dropSites)
    {
        AcceptDrops(site);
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
    // From the event loop, as a drop: the load is not run inside the menu command.
    CallAfter(&MyFrame::LoadImage, path);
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
    const LoadOrder order = m_load.CloseAsked();
    // The frame is at work on a picture, inside a step that keeps the window alive: the window
    // goes now and closes as soon as that step returns. A forced close goes on, as the step
    // needs nothing of the canvas.
    if (order == LoadOrder::Hide || order == LoadOrder::None)
    {
        Hide();
        if (event.CanVeto())
        {
            event.Veto();
            return;
        }
    }
    if (order == LoadOrder::GiveUpClose)
        AbandonLoad();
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
    // is taken is kept away from the default processing. The load starts from the event loop,
    // so that the drag source is answered now and no box comes up inside the drop's handling.
    if (event.GetNumberOfFiles() == 0 || event.GetFiles()[0].empty())
    {
        event.Skip();
        return;
    }
    const wxString name = event.GetFiles()[0];
    if (IsUri(name))
        CallAfter([name] {
            DecodedPicture refused;
            refused.reason = NotLocalReason;
            ReportDecode(name, refused, stderr);
        });
    else
        CallAfter(&MyFrame::LoadImage, name);
}

void MyFrame::OnSize(wxSizeEvent &WXUNUSED(event))
{
    if (!m_canvas)
        return;
    const wxSize client = GetClientSize();
    m_canvas->SetSize(client.x, client.y);
    m_canvas->Refresh(false);
}

void MyFrame::OnDecodeDeadline(wxTimerEvent &WXUNUSED(event))
{
    OnHelperReady();
}

void HelperWatch::OnReadWaiting()
{
    m_frame->OnHelperReady();
}

void HelperWatch::OnExceptionWaiting()
{
    m_frame->OnHelperReady();
}

// By value: the path may be m_nextPath itself.
void MyFrame::LoadImage(wxString path) // NOLINT(performance-unnecessary-value-param)
{
    m_nextPath = path;
    Carry(m_load.PictureAsked());
}

void MyFrame::Carry(LoadOrder order)
{
    switch (order)
    {
        case LoadOrder::Restart:
            AbandonLoad();
            StartLoad();
            break;
        case LoadOrder::Start:
            StartLoad();
            break;
        case LoadOrder::Finish:
            FinishPicture();
            break;
        case LoadOrder::Show:
            ShowPicture(*m_picture);
            FinishLoad();
            break;
        case LoadOrder::Fail:
            FinishLoad();
            break;
        case LoadOrder::GiveUpClose:
            AbandonLoad();
            Close(true);
            break;
        case LoadOrder::None:
        case LoadOrder::GoOn:
        case LoadOrder::Hide:
        case LoadOrder::Close:
            break;
    }
}

void MyFrame::StartLoad()
{
    m_loadPath = m_nextPath;
    m_picture = std::make_unique<NewPicture>();
    // The decode is most of a load's time, so the hourglass covers it too.
    SetCursor(*wxHOURGLASS_CURSOR);
    if (!m_decoder.Begin(m_loadPath, m_decoded))
    {
        ReportDecode(m_loadPath, m_decoded, stderr);
        Carry(m_load.DecodeEnded(false));
        return;
    }
    WatchHelper();
}

void MyFrame::OnHelperReady()
{
    // Inside the frame's own work on the picture the helper waits: that work ends first.
    if (m_load.AtWork())
        return;
    StopWatchingHelper();
    if (m_decoder.PendingSocket() < 0)
        return;
    // What became of the load while a band of rows was taken is carried out once the client has
    // returned, so that nothing gives up its decode from inside it.
    LoadOrder meanwhile = LoadOrder::GoOn;
    NewPicture &picture = *m_picture;
    const auto takeRows = [&](const PartialSquare &part) {
        m_load.WorkBegins();
        TakeRows(m_loadPath, part, picture);
        meanwhile = m_load.WorkEnds();
    };
    const DecodeClient::Progress progress = m_decoder.Continue(m_decoded, takeRows, 0);
    if (meanwhile != LoadOrder::GoOn)
    {
        Carry(meanwhile);
        return;
    }
    if (progress != DecodeClient::Progress::Done)
    {
        // The helper's socket is watched again from the event loop's queue, after what waits in
        // it: while bands keep coming the socket is always ready, and watched at once it would
        // starve the queue, where a newer drop waits to give this load up.
        CallAfter(&MyFrame::WatchHelper);
        return;
    }
    ReportDecode(m_loadPath, m_decoded, stderr);
    Carry(m_load.DecodeEnded(m_decoded.ok && !picture.failed));
}

void MyFrame::FinishPicture()
{
    const std::vector<LoadStep> steps = StepsAfterDecode(m_loadPath, m_decoded, *m_picture);
    // Each step keeps the window alive inside; a picture asked for or a close meanwhile is
    // carried out as soon as that step returns.
    bool complete = true;
    for (const LoadStep &step : steps)
    {
        m_load.WorkBegins();
        complete = step.run();
        const LoadOrder meanwhile = m_load.WorkEnds();
        if (meanwhile != LoadOrder::GoOn)
        {
            Carry(meanwhile);
            return;
        }
        if (!complete)
            break;
    }
    Carry(m_load.Finished(complete));
}

void MyFrame::AbandonLoad()
{
    StopWatchingHelper();
    m_decoder.Abandon();
    m_picture.reset();
    m_decoded = DecodedPicture();
}

void MyFrame::FinishLoad()
{
    m_picture.reset();
    m_decoded = DecodedPicture();
    SetCursor(wxCursor(wxCURSOR_ARROW));
    KeepForNextLoad(m_decoder);
    // The toolkit shows what the load logged once it goes idle, and it goes idle only after an
    // event of its own queue: the helper's answers arrive through an event source that queues none.
    wxWakeUpIdle();
}

void MyFrame::WatchHelper()
{
    const int socket = m_decoder.PendingSocket();
    if (socket < 0)
        return;
    m_helperSource.reset(wxEventLoopBase::AddSourceForFD(socket, &m_helperWatch,
                                                         wxEVENT_SOURCE_INPUT | wxEVENT_SOURCE_EXCEPTION));
    m_deadline.StartOnce(static_cast<int>(std::max(m_decoder.MsLeft(), 1LL)));
}

void MyFrame::StopWatchingHelper()
{
    m_helperSource.reset();
    m_deadline.Stop();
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
    m_decoder.SetShownSide(N);

    // Whole units that cover the drawing and its margins, rounded up so that the last columns of
    // the Laplacian column and the bottom of the smallest level can always be scrolled into view.
    const std::int32_t px = picture.unitX;
    const std::int32_t py = picture.unitY;
    const std::int32_t width = drawing::ScrolledWidth(N);
    const std::int32_t height = drawing::ScrolledHeight(N);
    m_canvas->SetScrollbars(px, py, (width + px - 1) / px, (height + py - 1) / py, 0, 0, false);
    // Centre the two columns across the window and ask for N units down: where the content is short
    // enough, the toolkit holds that at the last position, the bottom, where the small levels are;
    // in a canvas much shorter than the drawing the view opens part way down.
    const int cw = GetClientSize().x;
    m_canvas->Scroll((width - cw) / (2 * px), N);
    m_canvas->Refresh(true);
}
