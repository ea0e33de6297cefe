// viewer.h - the viewer shell: the application, the main window and the pyramid canvas.
//
// The frame fills the canvas's members directly on each load; the canvas only paints what it
// holds. Everything runs on the toolkit's GUI thread. The application lives in app.cpp, the frame in
// frame.cpp, the canvas in canvas.cpp.
#pragma once

#include <wx/wx.h>
#include <wx/evtloopsrc.h>

#include <cstdint>
#include <memory>

#include "decode_client.h"
#include "load_state.h"
#include "load_steps.h"
#include "pyramid.h"

// Plain menu identifiers rather than the toolkit's stock ones.
enum
{
    ID_Quit = 1,
    ID_About = 2,
    ID_Open = 3,
    ID_DecodeDeadline = 4 // the timer that ends a decode that overruns its time
};

// Side of the square shown, 0 until the first successful load; read by the paint code.
extern std::int32_t displayWidth;
extern std::int32_t displayHeight;

class MyApp : public wxApp
{
public:
    bool Initialize(int &count, wxChar **arguments) override;
    bool OnInit() override;

protected:
    wxAppTraits *CreateTraits() override;
};

class MyCanvas : public wxScrolledWindow
{
public:
    MyCanvas(wxWindow *parent, wxWindowID id, const wxPoint &pos, const wxSize &size);
    ~MyCanvas() override;

    void OnPaint(wxPaintEvent &event);
    void OnMouseWheel(wxMouseEvent &event);

    // Paints the hint text or the rows in the drawing's own coordinates; the caller prepares
    // the context for the scroll position. Of each level only what the context's clipping leaves
    // visible is drawn.
    void Draw(wxDC &dc);

    // Whether a picture is shown: from the first successful load on.
    bool HasPicture() const { return m_gaussLevels[0] != nullptr; }

    // Level k of each pyramid of the picture shown, (N >> k) x (N >> k) grey bytes from malloc,
    // owned; m_gaussLevels[0] is the grey square itself. Null before the first picture, and from
    // the picture's last level on.
    unsigned char *m_gaussLevels[MAX_LEVELS];
    unsigned char *m_laplaceLevels[MAX_LEVELS];

private:
    void DrawHint(wxDC &dc);
    void DrawRows(wxDC &dc);

    wxDECLARE_EVENT_TABLE();
};

class MyFrame;

// Tells the frame that its helper has something to say, or has gone.
class HelperWatch : public wxEventLoopSourceHandler
{
public:
    explicit HelperWatch(MyFrame *frame) : m_frame(frame) {}
    void OnReadWaiting() override;
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override;

private:
    MyFrame *m_frame;
};

class MyFrame : public wxFrame
{
public:
    MyFrame(const wxString &title, const wxPoint &pos, const wxSize &size);

    // Starts showing the picture at path, in place of any load still running, and returns; the
    // load goes on from the event loop.
    void LoadImage(wxString path);
    // Hands a picture that the load steps made whole to the canvas, in place of the one on screen.
    void ShowPicture(NewPicture &picture);

    void OnOpen(wxCommandEvent &event);
    void OnAbout(wxCommandEvent &event);
    void OnQuit(wxCommandEvent &event);
    void OnClose(wxCloseEvent &event);
    void OnDropFiles(wxDropFilesEvent &event);
    void OnSize(wxSizeEvent &event);
    void OnDecodeDeadline(wxTimerEvent &event);
    // The helper sent something, or its time is up.
    void OnHelperReady();

    MyCanvas *m_canvas;
    // Decodes every picture in a separate process, kept running between loads.
    DecodeClient m_decoder;
    // Where the load stands. The window answers the user while the helper decodes; the picture
    // that is asked for last is the one shown, and the picture on screen stays until it is whole.
    LoadState m_load;
    wxString m_nextPath; // the newest picture asked for
    wxString m_loadPath; // the picture being loaded
    DecodedPicture m_decoded;
    std::unique_ptr<NewPicture> m_picture;

private:
    void StartLoad();
    void FinishLoad();
    // Gives up the running load: the helper's decode and everything made of the picture.
    void AbandonLoad();
    void FinishPicture();
    void Carry(LoadOrder order);
    // Wakes the frame when the helper has something to say or its time is up.
    void WatchHelper();
    void StopWatchingHelper();

    HelperWatch m_helperWatch{this};
    std::unique_ptr<wxEventLoopSource> m_helperSource;
    wxTimer m_deadline{this, ID_DecodeDeadline};

    wxDECLARE_EVENT_TABLE();
};
