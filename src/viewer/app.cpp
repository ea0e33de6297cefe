// app.cpp - the application: the toolkit's image handlers and the main window, once the toolkit is up.
#include "viewer.h"

#include "error_box_log.h"

#include <wx/apptrait.h>

namespace
{
// The toolkit asks its traits for the log target when the first message is logged with none set.
class MyAppTraits : public wxGUIAppTraits
{
public:
    wxLog *CreateLogTarget() override { return new ErrorBoxLog; }
};
} // namespace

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
