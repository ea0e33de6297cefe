// decode_client.cpp - the viewer's side of decoding: the helper's start, watch and end, and the
// exchange of a request for its bands and reply.
#include "decode_client.h"
#include "decode_report.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

extern char **environ;

namespace
{
using namespace decodeproto;

long long NowMs()
{
    return NowMicros() / 1000;
}

// How long a helper that closed its socket may take to exit before it is killed.
constexpr int kExitGraceMs = 1000;

// Descriptors handed to the helper are moved above the standard ones, which a viewer started
// without them could otherwise have been given by socketpair or memfd_create.
int MoveAboveStandard(int fd)
{
    if (fd < 0 || fd > kPixelFd)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return moved;
}

wxString DefaultHelperPath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "tarnel-decode";
    buf[n] = '\0';
    std::string dir(buf);
    dir.erase(dir.rfind('/') + 1);
    // Beside the executable in a build tree; ../libexec/tarnel/ once installed.
    const std::string candidates[] = {dir + "tarnel-decode", dir + "../libexec/tarnel/tarnel-decode"};
    for (const std::string &c : candidates)
        if (access(c.c_str(), X_OK) == 0)
            return wxString::FromUTF8(c.c_str());
    return wxString::FromUTF8(candidates[0].c_str());
}

wxString Errno(int err)
{
    return wxString::FromUTF8(std::strerror(err));
}

wxString DescribeExit(int status)
{
    if (WIFSIGNALED(status))
    {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU)
            return wxString::Format("The decoder was stopped on its CPU limit (signal %d).", sig);
        // The system short of memory, the hard CPU limit or someone else: the helper cannot tell.
        if (sig == SIGKILL)
            return wxString::Format("The decoder stopped: it was killed (signal %d).", sig);
        return wxString::Format("The decoder crashed (signal %d, %s).", sig, strsignal(sig));
    }
    return wxString::Format("The decoder stopped unexpectedly (exit status %d).", WEXITSTATUS(status));
}

// The file opened for the helper, or -1 with reason set. Opened here, not by the helper: it cannot
// open anything, and a FIFO or a device must not block the viewer or reach a decoder.
int OpenPictureFile(const wxString &path, wxString &reason)
{
    // A name that the file system's encoding cannot hold is tried as UTF-8.
    std::string name = path.ToStdString(*wxConvFileName);
    if (name.empty())
        name = path.utf8_string();
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        reason = "The file cannot be opened: " + Errno(errno) + ".";
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        reason = "It is not a regular file.";
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
} // namespace

DecodeClient::DecodeClient() : m_helperPath(DefaultHelperPath()), m_memoryLimit(ViewerMemoryLimit()) {}

DecodeClient::~DecodeClient()
{
    StopHelper();
    if (m_pixels != nullptr)
        munmap(m_pixels, kPixelMapBytes);
    if (m_pixelFd >= 0)
        close(m_pixelFd);
}

void DecodeClient::SetHelperPath(const wxString &path)
{
    if (!m_decoding)
        StopHelper();
    m_helperPath = path;
}

bool DecodeClient::StartHelper(wxString &reason)
{
    if (m_pixelFd < 0)
    {
        // Sealed against shrinking, so that once its size is checked the helper cannot make the
        // viewer's reads fall off the end of the file.
        int fd = MoveAboveStandard(memfd_create("tarnel-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        void *map = MAP_FAILED;
        if (fd >= 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) == 0)
            map = mmap(nullptr, kPixelMapBytes, PROT_READ, MAP_SHARED | MAP_NORESERVE, fd, 0);
        if (map == MAP_FAILED)
        {
            reason = "No shared memory for the decoder: " + Errno(errno) + ".";
            if (fd >= 0)
                close(fd);
            return false;
        }
        m_pixelFd = fd;
        m_pixels = static_cast<unsigned char *>(map);
    }

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
    {
        reason = "No socket for the decoder: " + Errno(errno) + ".";
        return false;
    }
    sv[1] = MoveAboveStandard(sv[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, m_pixelFd, kPixelFd);
    // The toolkit may have ignored or blocked signals that the helper must die of.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const wxScopedCharBuffer path = m_helperPath.utf8_str();
    char *const argv[] = {const_cast<char *>(path.data()), nullptr};
    pid_t pid = 0;
    const int err = posix_spawn(&pid, path.data(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(sv[1]);
    if (err != 0)
    {
        close(sv[0]);
        reason = wxString::Format("The decoder '%s' could not be started: %s.", m_helperPath, Errno(err));
        return false;
    }
    m_pid = pid;
    m_socket = sv[0];
    return true;
}

void DecodeClient::Start()
{
    wxString ignored;
    if (m_pid == 0)
        StartHelper(ignored);
}

void DecodeClient::StopHelper()
{
    m_decoding = false;
    if (m_pid != 0)
        ReapHelper(true);
}

wxString DecodeClient::ReapHelper(bool kill)
{
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
    if (m_pid == 0)
        return wxString();
    int status = 0;
    pid_t done = 0;
    if (!kill)
    {
        const long long until = NowMs() + kExitGraceMs;
        while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && NowMs() < until)
            usleep(1000);
    }
    if (done == 0)
    {
        ::kill(m_pid, SIGKILL);
        while ((done = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR)
            ;
    }
    m_pid = 0;
    return done > 0 ? DescribeExit(status) : wxString("The decoder vanished.");
}

long long DecodeClient::MsLeft() const
{
    return m_deadlineMs - NowMs();
}

void DecodeClient::EndDecode(DecodedPicture &out, const wxString &reason)
{
    m_decoding = false;
    out = DecodedPicture();
    out.reason = reason;
}

bool DecodeClient::ReadReply(std::vector<unsigned char> &reply, int waitMs, DecodedPicture &out)
{
    const long long left = MsLeft();
    if (left <= 0)
    {
        ReapHelper(true);
        EndDecode(out, wxString::Format("Decoding took longer than %d seconds and was stopped.",
                                        (m_timeoutMs + 999) / 1000));
        return false;
    }
    pollfd p{m_socket, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, waitMs))) <= 0)
        return false;
    reply.resize(kMaxReplyBytes + 1);
    const ssize_t n = recv(m_socket, reply.data(), reply.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return false;
    if (n <= 0)
    {
        EndDecode(out, ReapHelper(false));
        return false;
    }
    reply.resize(static_cast<std::size_t>(n));
    return true;
}

std::size_t DecodeClient::KeepWarmPixels(std::size_t atMost)
{
    struct stat st;
    if (m_pixelFd < 0 || fstat(m_pixelFd, &st) != 0)
        return 0;
    // Whole pages, up to the end of the file's last one: a hole that ends inside a page only
    // zeroes that page.
    constexpr off_t kPage = 4096;
    const off_t keep = static_cast<off_t>(std::min(atMost, kWarmPixelBytes)) / kPage * kPage;
    const off_t end = (st.st_size + kPage - 1) / kPage * kPage;
    if (end > keep)
        fallocate(m_pixelFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, keep, end - keep);
    return static_cast<std::size_t>(std::min(st.st_size, keep));
}

void DecodeClient::Decode(const wxString &path, DecodedPicture &out, const RowsHook &onRows)
{
    if (!Begin(path, out))
        return;
    for (;;)
    {
        if (Continue(out, onRows, 1000) == Progress::Done)
            return;
    }
}

bool DecodeClient::Begin(const wxString &path, DecodedPicture &out)
{
    // A decode that nobody waits for any longer holds the helper that this one needs.
    Abandon();
    out = DecodedPicture();
    const int fd = OpenPictureFile(path, out.reason);
    if (fd < 0)
        return false;
    const Budget budget{MaxSquareSide(m_memoryLimit, m_shownSide), MaxHeldPixels(ViewerMemoryLimit())};
    const long long sentMicros = NowMicros();
    const bool sent = SendToHelper(fd, budget, out.reason);
    close(fd);
    if (!sent)
    {
        if (out.reason.empty())
            out.reason = "The decoder could not be reached.";
        return false;
    }

    m_decoding = true;
    m_sentMicros = sentMicros;
    m_deadlineMs = sentMicros / 1000 + m_timeoutMs;
    m_budget = budget;
    m_rows = RowsReady{};
    return true;
}

bool DecodeClient::SendToHelper(int fd, const Budget &budget, wxString &reason)
{
    // A helper that spoke out of turn would answer this request with a reply it made up earlier.
    pollfd idle{m_socket, POLLIN, 0};
    if (m_pid != 0 && poll(&idle, 1, 0) != 0)
        ReapHelper(true);
    // A helper that exited while idle (it retired, or was killed from outside) fails the send
    // without having seen the file, so a fresh one may take the same request.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (m_pid == 0 && !StartHelper(reason))
            return false;
        if (SendRequest(m_socket, fd, budget, m_ringBytes))
            return true;
        ReapHelper(true);
    }
    return false;
}

DecodeClient::Progress DecodeClient::Continue(DecodedPicture &out, const RowsHook &onRows, int waitMs)
{
    std::vector<unsigned char> reply;
    if (!ReadReply(reply, waitMs, out))
        return m_decoding ? Progress::Waiting : Progress::Done;
    struct stat pixelFile;
    const ReplyBounds bounds{m_budget, fstat(m_pixelFd, &pixelFile) == 0 ? pixelFile.st_size : 0,
                             (NowMicros() - m_sentMicros) + kClockSlackMicros, m_rows};
    RowsReady more{};
    Reply parsed;
    const bool isRows = IsRowsReady(reply.data(), reply.size());
    if (isRows ? !ParseRowsReady(reply.data(), reply.size(), bounds, more)
               : !ParseReply(reply.data(), reply.size(), bounds, parsed))
    {
        ReapHelper(true);
        EndDecode(out, "The decoder returned a malformed result.");
        return Progress::Done;
    }
    if (isRows)
    {
        // The picture's size tells how long a sound decode of it may take.
        if (m_rows.rows == 0)
            m_deadlineMs += DecodeTimeFor(more.width, more.height);
        m_rows = more;
        if (onRows)
            onRows(PartialSquare{m_rows.width, m_rows.height, m_pixels, m_rows.ringRows, m_rows.orientation,
                                 m_rows.rows});
        if (!SendRowsTaken(m_socket, m_rows.rows))
        {
            // A helper whose socket is full has stopped reading its answers; one that is gone
            // is told of by how it ended.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                ReapHelper(true);
                EndDecode(out, "The decoder returned a malformed result.");
            }
            else
                EndDecode(out, ReapHelper(false));
            return Progress::Done;
        }
        return Progress::Rows;
    }
    m_decoding = false;
    TakeReply(parsed, m_budget, out);
    if (out.ok)
        out.rgb = m_pixels;
    if (parsed.retiring)
        ReapHelper(false);
    return Progress::Done;
}

void DecodeClient::Abandon()
{
    if (!m_decoding)
        return;
    m_decoding = false;
    ReapHelper(true);
}
