// Test entry point for the in-process GUI tests: the toolkit starts on a private Xvfb only when
// tests are to run, so that listing them (test discovery at build time) needs no display.
#include <gtest/gtest.h>

#include <wx/evtloop.h>
#include <wx/wx.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "gui_xvfb.h"
#include "viewer.h"

namespace
{

// A toolkit assertion is a bug in the way the shell uses the toolkit: it fails the test.
void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                  const wxString &msg)
{
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wx assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

// A GTK critical is the toolkit refusing what the shell asked of it, as an assertion is: it fails
// the test that caused it, and is still printed. wxGTK installs no log writer of its own unless a
// program allows it to, so this one is the process's only writer.
GLogWriterOutput FailOnCritical(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer data)
{
    if (level & G_LOG_LEVEL_CRITICAL)
    {
        const char *domain = "";
        const char *message = "";
        for (gsize i = 0; i < count; ++i)
        {
            const char *text = static_cast<const char *>(fields[i].value);
            if (fields[i].length != -1 || text == nullptr)
                continue;
            if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0)
                domain = text;
            else if (g_strcmp0(fields[i].key, "MESSAGE") == 0)
                message = text;
        }
        ADD_FAILURE() << domain << "-CRITICAL: " << message;
    }
    return g_log_writer_default(level, fields, count, data);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    try
    {
        XvfbServer display;
        // GTK's overlay scroll bars fade in and out on a timer, which would make painted pixels
        // depend on when they are read.
        setenv("GTK_OVERLAY_SCROLLING", "0", 1);
        wxApp::SetInstance(new MyApp);
        if (!wxEntryStart(argc, argv))
        {
            std::fprintf(stderr, "the toolkit did not start on %s\n", display.Display().c_str());
            return 1;
        }
        wxSetAssertHandler(FailOnAssert);
        g_log_set_writer_func(FailOnCritical, nullptr, nullptr);
        int result = 0;
        {
            wxGUIEventLoop loop;
            wxEventLoopActivator active(&loop);
            result = RUN_ALL_TESTS();
        }
        wxEntryCleanup();
        return result;
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
