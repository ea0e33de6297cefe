// gui_xvfb.h - a private X server for tests that need a display.
//
// Each test process gets its own Xvfb (24-bit 1280 x 1024 screen, no window manager, no TCP), so
// tests can run in parallel and on machines without a display. The server is found a free
// display number by Xvfb itself (-displayfd) and is ended when the object goes.
#pragma once

#include <string>

#include <sys/types.h>

class XvfbServer
{
public:
    // Starts the server and points DISPLAY at it, with the desktop settings that keep GTK from
    // looking for services a test machine does not run. Throws std::runtime_error on failure.
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    const std::string &Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};
