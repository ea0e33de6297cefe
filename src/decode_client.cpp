#include "decode_client.h"

#include "pyramid.h"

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

constexpr std::size_t kPixelMapBytes = static_cast<std::size_t>(kMaxPixels) * 3;

// The shared pixel file keeps the pages of the last pictures so that the next load of a similar
// size does not fault in fresh memory on either side; beyond this much it gives them back. 96 MB
// holds a 32-megapixel photo and is most of what the viewer keeps after a large picture (README).
constexpr off_t kWarmPixelBytes = off_t{96} << 20;

// How long a helper that closed its socket may take to exit before it is killed.
constexpr int kExitGraceMs = 1000;

long long NowMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

long long NowMs()
{
    return NowMicros() / 1000;
}

// The helper times its loader on the same clock, inside the span the viewer times; each side
// rounds its readings down to whole microseconds.
constexpr long long kClockSlackMicros = 1000;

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

std::uint64_t PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::uint64_t{1} << 32;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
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
        if (sig == SIGXCPU || sig == SIGKILL)
            return wxString::Format("The decoder was stopped on its CPU or memory limit (signal %d).", sig);
        return wxString::Format("The decoder crashed (signal %d, %s).", sig, strsignal(sig));
    }
    return wxString::Format("The decoder stopped unexpectedly (exit status %d).", WEXITSTATUS(status));
}
} // namespace

DecodeClient::DecodeClient() : m_helperPath(DefaultHelperPath()), m_memoryLimit(PhysicalMemory() / 2) {}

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
    StopHelper();
    m_helperPath = path;
}

std::int32_t DecodeClient::MaxSquareSide(std::uint64_t memoryLimit)
{
    auto side =
        static_cast<std::uint64_t>(std::sqrt(static_cast<double>(memoryLimit / kBytesPerSquarePixel)));
    while (side > 0 && side * side * kBytesPerSquarePixel > memoryLimit)
        --side;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(side, PYRAMID_MAX_SIDE));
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
            map = mmap(nullptr, kPixelMapBytes, PROT_READ, MAP_SHARED, fd, 0);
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

bool DecodeClient::SendRequest(int fd, std::int32_t maxSide)
{
    Request req{kRequestMagic, maxSide};
    iovec iov{&req, sizeof req};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    for (;;)
    {
        const ssize_t n = sendmsg(m_socket, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(sizeof req);
    }
}

bool DecodeClient::ReadReply(std::vector<unsigned char> &reply, wxString &reason)
{
    reply.resize(kMaxReplyBytes + 1);
    for (;;)
    {
        const long long left = m_deadlineMs - NowMs();
        if (left <= 0)
        {
            ReapHelper(true);
            reason = wxString::Format("Decoding took longer than %d seconds and was stopped.",
                                      (m_timeoutMs + 999) / 1000);
            return false;
        }
        pollfd p{m_socket, POLLIN, 0};
        const long long slice = m_waitHook ? kWaitHookMs : 1000;
        if (poll(&p, 1, static_cast<int>(std::min(left, slice))) <= 0)
        {
            if (m_waitHook)
                m_waitHook();
            continue;
        }
        const ssize_t n = recv(m_socket, reply.data(), reply.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
        {
            reason = ReapHelper(false);
            return false;
        }
        reply.resize(static_cast<std::size_t>(n));
        return true;
    }
}

namespace
{
// The loader's text as the user will read it: the reply's bytes must be UTF-8, and control
// characters other than line breaks and tabs, which could rewrite a terminal that standard error
// goes to, are shown as U+FFFD.
bool LoaderText(const unsigned char *bytes, std::uint32_t length, wxString &text)
{
    text = wxString::FromUTF8(reinterpret_cast<const char *>(bytes), length);
    if (text.empty() && length > 0)
        return false;
    for (wxString::iterator c = text.begin(); c != text.end(); ++c)
    {
        const wxUniChar u = *c;
        const bool control = u.GetValue() < 0x20 || (u.GetValue() >= 0x7F && u.GetValue() < 0xA0);
        if (control && u != '\n' && u != '\t')
            *c = wxUniChar(0xFFFD);
    }
    return true;
}
} // namespace

bool decodeproto::ParseReply(const unsigned char *data, std::size_t size, const ReplyBounds &bounds,
                             DecodedPicture &out, bool &retiring)
{
    out = DecodedPicture();
    retiring = false;
    ReplyHeader h;
    if (size < sizeof h || size > kMaxReplyBytes)
        return false;
    std::memcpy(&h, data, sizeof h);
    if (h.magic != kReplyMagic || h.status > kTooLarge || (h.flags & ~std::uint32_t{kRetiring}) != 0 ||
        h.messageCount > kMaxMessages || h.decodeMicros > bounds.elapsedMicros)
        return false;
    retiring = (h.flags & kRetiring) != 0;

    std::size_t pos = sizeof h;
    for (std::uint32_t i = 0; i < h.messageCount; ++i)
    {
        std::uint32_t fields[2];
        if (size - pos < sizeof fields)
            return false;
        std::memcpy(fields, data + pos, sizeof fields);
        pos += sizeof fields;
        const std::uint32_t level = fields[0], length = fields[1];
        // A fatal error would end the viewer, and status or debug messages are not the loader's.
        if (level < wxLOG_Error || level > wxLOG_Message || length > kMaxMessageBytes || size - pos < length)
            return false;
        DecodedPicture::Message message{static_cast<wxLogLevel>(level), wxString()};
        if (!LoaderText(data + pos, length, message.text))
            return false;
        out.loaderMessages.push_back(message);
        pos += length;
    }
    if (pos != size)
        return false;

    const std::int64_t w = h.width, hgt = h.height;
    switch (h.status)
    {
        case kFailed:
            return w == 0 && hgt == 0;
        case kTooLarge:
            // The helper refuses only what is over a budget, and then says by how much.
            if (!OverBudget(w, hgt, bounds.maxSide))
                return false;
            // Short enough that the error box's list of messages shows them whole.
            if (std::min(w, hgt) > bounds.maxSide)
                out.reason = wxString::Format("The picture is too large: its centred square of %lld pixels a "
                                              "side exceeds %d.",
                                              static_cast<long long>(std::min(w, hgt)), bounds.maxSide);
            else
                out.reason = wxString::Format("The picture is too large: %lld x %lld pixels exceed %lld.",
                                              static_cast<long long>(w), static_cast<long long>(hgt),
                                              static_cast<long long>(kMaxPixels));
            return true;
        default:
            if (w <= 0 || hgt <= 0 || OverBudget(w, hgt, bounds.maxSide) ||
                bounds.pixelFileBytes < w * hgt * 3)
                return false;
            out.ok = true;
            out.width = h.width;
            out.height = h.height;
            out.decodeMicros = h.decodeMicros;
            return true;
    }
}

void ReportDecode(const wxString &path, const DecodedPicture &decoded, std::FILE *quiet)
{
    if (decoded.ok)
    {
        for (const DecodedPicture::Message &m : decoded.loaderMessages)
            std::fprintf(quiet, "tarnel: %s: %s\n", path.utf8_str().data(), m.text.utf8_str().data());
        return;
    }
    for (const DecodedPicture::Message &m : decoded.loaderMessages)
        wxLogGeneric(m.level, "%s", m.text);
    if (!decoded.reason.empty())
        wxLogError("%s", decoded.reason);
    wxLogError("Couldn't load image from '%s'.", path);
}

void DecodeClient::Decode(const wxString &path, DecodedPicture &out)
{
    out = DecodedPicture();
    wxCharBuffer name = path.fn_str();
    if (name.length() == 0)
        name = path.utf8_str();
    // Opened here, not by the helper: it cannot open anything, and a FIFO or a device must not
    // block the viewer or reach a decoder.
    const int fd = open(name.data(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        out.reason = "The file cannot be opened: " + Errno(errno) + ".";
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        out.reason = "It is not a regular file.";
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    if (m_pixelFd >= 0 && fstat(m_pixelFd, &st) == 0 && st.st_size > kWarmPixelBytes)
        fallocate(m_pixelFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, kWarmPixelBytes,
                  st.st_size - kWarmPixelBytes);

    const std::int32_t maxSide = MaxSquareSide(m_memoryLimit);
    const long long sentMicros = NowMicros();
    m_deadlineMs = sentMicros / 1000 + m_timeoutMs;
    // A helper that spoke out of turn would answer this request with a reply it made up earlier.
    pollfd idle{m_socket, POLLIN, 0};
    if (m_pid != 0 && poll(&idle, 1, 0) != 0)
        ReapHelper(true);
    // A helper that exited while idle (it retired, or was killed from outside) fails the send
    // without having seen the file, so a fresh one may take the same request.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt)
    {
        if (m_pid == 0 && !StartHelper(out.reason))
            break;
        sent = SendRequest(fd, maxSide);
        if (!sent)
            ReapHelper(true);
    }
    close(fd);
    if (!sent)
    {
        if (out.reason.empty())
            out.reason = "The decoder could not be reached.";
        return;
    }

    std::vector<unsigned char> reply;
    if (!ReadReply(reply, out.reason))
        return;
    struct stat pixelFile;
    const ReplyBounds bounds{maxSide, fstat(m_pixelFd, &pixelFile) == 0 ? pixelFile.st_size : 0,
                             (NowMicros() - sentMicros) + kClockSlackMicros};
    bool retiring = false;
    if (!ParseReply(reply.data(), reply.size(), bounds, out, retiring))
    {
        out = DecodedPicture();
        out.reason = "The decoder returned a malformed result.";
        ReapHelper(true);
        return;
    }
    if (out.ok)
        out.rgb = m_pixels;
    if (retiring)
        ReapHelper(false);
}
