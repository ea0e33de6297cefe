// gui_support.h - what the in-process GUI tests share: the real frame under a private display,
// a dialog hook that answers like a user, a log that records, test-made pictures, the engine's
// own levels for comparison, and readers of the painted pixels.
#pragma once

#include <gtest/gtest.h>

#include <wx/wx.h>
#include <wx/modalhook.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "viewer.h"

// Every message the program logs, kept instead of shown.
class LogRecorder : public wxLog
{
public:
    std::vector<wxString> Errors() const;
    void Clear() { m_entries.clear(); }

protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &info) override;

private:
    struct Entry
    {
        wxLogLevel level;
        wxString text;
    };
    std::vector<Entry> m_entries;
};

// Answers every modal dialog at once and remembers what it was shown: message boxes with OK,
// the file chooser with fileToChoose (or Cancel when that is empty).
class DialogAnswerer : public wxModalDialogHook
{
public:
    struct Shown
    {
        bool fileDialog = false;
        wxString message;
        wxString extended; // a message box's second text
        wxString caption;
        long style = 0;
        wxString wildcard;
        wxString directory;
        wxString filename;
        int filterIndex = -1;
    };
    std::vector<Shown> shown;
    wxString fileToChoose;

protected:
    int Enter(wxDialog *dialog) override;
    void Exit(wxDialog *) override {}
};

// Runs the toolkit's events until done() holds; false if it never did within a bound meant only
// to turn a hang into a failure.
bool PumpUntil(const std::function<bool()> &done);
// Runs the events that are waiting now, and the ones they cause.
void PumpPending();

// A picture of pseudo-random colours, the same for the same seed.
wxImage MakePicture(int width, int height, unsigned seed);

// The engine's levels for a grey square, copied out of its buffers.
struct EngineLevels
{
    std::int32_t side = 0;
    std::vector<std::vector<unsigned char>> gauss;
    std::vector<std::vector<unsigned char>> laplace;
};
EngineLevels BuildEngineLevels(const std::vector<unsigned char> &grey, std::int32_t side);
std::vector<unsigned char> GreyOf(const wxImage &square);

// Whether the canvas holds square's pyramids as the engine makes them: its grey as level 0, and
// each level of both pyramids against the engine's, none beyond the last.
void ExpectCanvasShowsEngine(const MyCanvas &canvas, const wxImage &square);

// Number of levels and layout height of a square of the given side.
int LevelCount(std::int32_t side);
std::int32_t LayoutHeightOf(std::int32_t side);

// Type of a toolkit cursor (GdkCursorType), read through GDK; -1 when there is none.
int CursorType(const wxCursor &cursor);
constexpr int CursorArrow = 68;      // GDK_LEFT_PTR
constexpr int CursorHourglass = 150; // GDK_WATCH
constexpr int CursorCross = 34;      // GDK_CROSSHAIR

// What a load may change, captured to prove that a failed one changed nothing.
struct CanvasState
{
    std::int32_t displayWidth = 0;
    std::int32_t displayHeight = 0;
    const unsigned char *grey = nullptr;
    std::vector<unsigned char> greyBytes;
    std::vector<const unsigned char *> levels;
    wxPoint pixelsPerUnit;
    wxSize virtualSize;
    wxPoint viewStart;
    bool operator==(const CanvasState &other) const;
};
void PrintTo(const CanvasState &state, std::ostream *os);

// The shell as the program starts it: MyApp::OnInit creates and shows the frame.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a picture into this test's own folder as PNG and returns its path.
    wxString Save(const wxImage &picture, const wxString &name);
    // A path in this test's folder holding the given bytes.
    wxString SaveBytes(const std::string &bytes, const wxString &name);

    // Asks the frame for the picture at path, as a drop or the open dialog does, and drives that
    // load to its end as the event loop would, running nothing else meanwhile.
    void Load(const wxString &path);
    // Load, with the program's own log target in place of the recorder, so that what the load
    // logged comes up as the boxes a user sees, answered by dialogs.
    void LoadShowingBoxes(const wxString &path);
    // Runs the event loop until a load that a drop or the open dialog asked for is over.
    void WaitForLoad();

    CanvasState State() const;
    // Repaints the canvas for real and returns the pixels of its client area.
    wxImage PaintedClient();
    // The pixels of the canvas's client area as the X server holds them now, without a repaint.
    wxImage ShownClient();
    // Repaints the canvas and expects the very pixels of an earlier PaintedClient.
    void ExpectPaintedUnchanged(const wxImage &before);
    // The canvas's drawing, unscrolled, on a white memory bitmap of the given size.
    wxImage DrawnInMemory(int width, int height);
    // Checks the rows of the current picture that lie wholly inside `shot`, whose pixel (0, 0) is
    // the drawing's point `origin`; returns how many rows it checked.
    int ExpectRowsAt(const wxImage &shot, wxPoint origin, const EngineLevels &levels);

    MyFrame *frame = nullptr;
    MyCanvas *canvas = nullptr;
    LogRecorder *log = nullptr;
    DialogAnswerer dialogs;
    wxString folder;
    int paints = 0;

private:
    wxLog *m_previousLog = nullptr;
};
