// app.cpp - the application: the toolkit's image handlers and the main window, once the toolkit is up.
#include "viewer.h"

bool MyApp::OnInit()
{
    wxInitAllImageHandlers();
    auto *frame = new MyFrame("Tarnel - Gaussian & Laplacian Pyramids", wxPoint(50, 50), wxSize(800, 600));
    frame->Show(true);
    return true;
}
