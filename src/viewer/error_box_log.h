// error_box_log.h - the toolkit's GUI log, with every message of a failure readable in its box.
#pragma once

#include <wx/log.h>

// A failed load logs the loader's messages and the reason before the sentence that names the file.
// The toolkit's own box for several messages shows only the last one and folds the others into a
// "Details" list whose column cuts a long line, so the reason would be hidden and cut; this box
// shows the last message as its text and the earlier ones, whole and in order, beneath it.
class ErrorBoxLog : public wxLogGui
{
private:
    void DoShowMultipleLogMessages(const wxArrayString &messages, const wxArrayInt &severities,
                                   const wxArrayLong &times, const wxString &title, int style) override;
};
