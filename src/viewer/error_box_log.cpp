// error_box_log.cpp - one message box for several messages, each shown whole.
#include "error_box_log.h"

#include <wx/msgdlg.h>

void ErrorBoxLog::DoShowMultipleLogMessages(const wxArrayString &messages, const wxArrayInt &,
                                            const wxArrayLong &, const wxString &title, int style)
{
    wxString earlier;
    for (size_t i = 0; i + 1 < messages.size(); ++i)
        earlier << (i == 0 ? "" : "\n") << messages[i];
    // The box's second text wraps to the box's width, however long a line is.
    wxMessageDialog box(nullptr, messages.Last(), title, wxOK | style);
    box.SetExtendedMessage(earlier);
    box.ShowModal();
}
