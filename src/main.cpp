#include <wx/wx.h>

#include "pyramid.h"

class MyApp : public wxApp
{
public:
    bool OnInit() override;
};

wxIMPLEMENT_APP(MyApp);

bool MyApp::OnInit()
{
    auto *frame = new wxFrame(nullptr, wxID_ANY, "Tarnel - Gaussian & Laplacian Pyramids");
    frame->Show();
    return true;
}
