// entry.cpp - the viewer's entry point, apart from the shell so that the tests can link the shell
// and run the real frame under an entry point of their own.
#include "viewer.h"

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
