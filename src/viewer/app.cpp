// app.cpp - the application: the toolkit's image handlers and the main window, once the toolkit is up.
#include "viewer.h"

#include "error_box_log.h"

#include <wx/apptrait.h>

#include <cstdlib>

namespace
{
// The toolkit asks its traits for the log target when the first message is logged with none set.
class MyAppTraits : public wxGUIAppTraits
{
public:
    wxLog *CreateLogTarget() override { return new ErrorBoxLog; }
};
} // namespace

bool MyApp::Initialize(int &count, wxChar **arguments)
{
    // The window draws with cairo alone, yet GTK sets OpenGL up as it starts, to choose its
    // visuals, and that loads the graphics driver: Mesa's software one is 55 MB of a fresh
    // viewer's 95. A GDK_GL of the user's own stays as it is.
    setenv("GDK_GL", "disable", 0);
    return wxApp::Initialize(count, arguments);
}

bool MyApp::OnInit()
{
    wxInitAllImageHandlers();
    auto *frame = new MyFrame("Tarnel - Gaussian & Laplacian Pyramids", wxPoint(50, 50), wxSize(800, 600));
    frame->Show(true);
    return true;
}

wxAppTraits *MyApp::CreateTraits()
{
    return new MyAppTraits;
}
