// gui_xvfb.cpp - see gui_xvfb.h.
#include "gui_xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks an Xvfb child and blocks on a pipe until it reports its display number, then puts that
// into this process's environment. Construct the object before any code reads DISPLAY. The
// destructor ends the child and reaps it.
XvfbServer::XvfbServer()
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("Xvfb: pipe failed");

    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("Xvfb: fork failed");
    if (m_pid == 0)
    {
        // A test that crashes must not leave its server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // With this copy of the write end open, the read below would never see end of file if the
    // child exits early, and would block forever.
    close(fds[1]);

    // Xvfb writes the display number and a line feed once it accepts clients.
    std::string number;
    char c = 0;
    ssize_t got = 0;
    while ((got = read(fds[0], &c, 1)) == 1 && c != '\n')
        number += c;
    const int readError = got < 0 ? errno : 0;
    close(fds[0]);
    if (number.empty())
    {
        // A constructor that throws gets no destructor call, so the child is ended and reaped
        // here.
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        throw std::runtime_error("Xvfb did not start (is it installed?) " + std::to_string(readError));
    }

    // The digits "7" become ":7".
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
}

XvfbServer::~XvfbServer()
{
    if (m_pid > 0)
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}
