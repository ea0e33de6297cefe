// tarnel-decode - decodes untrusted pictures for the viewer, one at a time, in its own process.
//
// The viewer starts this program with a SOCK_SEQPACKET socket as standard input and the shared
// pixel file as descriptor 3 (see decode_client.h for the protocol). Each request carries an open,
// regular file; the reply carries the size, the loader's messages and, in the pixel file, the RGB
// pixels. The program reads nothing else: once the toolkit is up it can no longer open files,
// start programs or reach the network, and its address space and CPU time are bounded, so that a
// handler crashing or running away on a crafted file costs only this process.
#include "decode_client.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <malloc.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// The toolkit's XPM decoder copies between overlapping strings with strncpy; with the string checks
// on, every XPM picture would end in a report from inside the toolkit instead of a decode.
extern "C" const char *__asan_default_options()
{
    return "replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0";
}
#endif

namespace
{
using namespace decodeproto;

constexpr std::size_t kPixelMapBytes = static_cast<std::size_t>(kMaxPixels) * 3;

// Address space a decode may use beyond what the process maps once it is set up: the largest
// picture's RGB and alpha planes plus a handler's row buffers (8 bytes a pixel for 16-bit RGBA PNG).
constexpr rlim_t kDecodeAddressSpace = rlim_t{3} << 30;

// Total CPU seconds this process may use, and the point after which it retires so that the
// viewer starts a fresh one: a single decode never reaches the limit on its own.
constexpr rlim_t kCpuLimitSeconds = 90;
constexpr long kRetireCpuSeconds = 30;

// Freed heap above this stays with the process, so that the next picture of a similar size does
// not fault in fresh pages again.
constexpr int kWarmHeapBytes = 256 << 20;

// Collects what the toolkit's loader logs during one decode, to be shown by the viewer.
class LoaderLog : public wxLog
{
public:
    std::vector<DecodedPicture::Message> messages;

protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &) override
    {
        if (level <= wxLOG_Message && messages.size() < kMaxMessages)
            messages.push_back({level, msg});
    }
};

std::uint32_t Be16(const unsigned char *p)
{
    return std::uint32_t{p[0]} << 8 | p[1];
}
std::uint32_t Le16(const unsigned char *p)
{
    return std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t Be32(const unsigned char *p)
{
    return Be16(p) << 16 | Be16(p + 2);
}
std::uint32_t Le32(const unsigned char *p)
{
    return Le16(p + 2) << 16 | Le16(p);
}

bool ReadAt(int fd, unsigned char *buf, std::size_t n, off_t offset)
{
    return pread(fd, buf, n, offset) == static_cast<ssize_t>(n);
}

bool PeekJpeg(int fd, std::int64_t &w, std::int64_t &h)
{
    off_t pos = 2;
    for (int markers = 0; markers < 1024; ++markers)
    {
        unsigned char m[9];
        if (!ReadAt(fd, m, 4, pos) || m[0] != 0xFF)
            return false;
        if (m[1] == 0xFF) // fill byte
        {
            ++pos;
            continue;
        }
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD9))
        {
            pos += 2;
            continue;
        }
        if (m[1] == 0xDA)
            return false;
        const bool frame = m[1] >= 0xC0 && m[1] <= 0xCF && m[1] != 0xC4 && m[1] != 0xC8 && m[1] != 0xCC;
        if (frame)
        {
            if (!ReadAt(fd, m, 9, pos))
                return false;
            h = Be16(m + 5);
            w = Be16(m + 7);
            return true;
        }
        pos += 2 + static_cast<off_t>(Be16(m + 2));
    }
    return false;
}

// The logical screen, then the first frame: the handler allocates each frame at its own size.
bool PeekGif(int fd, const unsigned char *head, std::int64_t &w, std::int64_t &h)
{
    w = Le16(head + 6);
    h = Le16(head + 8);
    off_t pos = 13;
    if (head[10] & 0x80)
        pos += 3 << ((head[10] & 7) + 1);
    for (int blocks = 0; blocks < 4096; ++blocks)
    {
        unsigned char b[10];
        if (!ReadAt(fd, b, 1, pos))
            return true;
        if (b[0] == 0x2C)
        {
            if (ReadAt(fd, b, 10, pos))
            {
                w = std::max<std::int64_t>(w, Le16(b + 5));
                h = std::max<std::int64_t>(h, Le16(b + 7));
            }
            return true;
        }
        if (b[0] != 0x21)
            return true;
        pos += 2;
        for (;;)
        {
            if (!ReadAt(fd, b, 1, pos))
                return true;
            pos += 1 + b[0];
            if (b[0] == 0)
                break;
        }
    }
    return true;
}

bool PeekPnm(const unsigned char *head, std::size_t n, std::int64_t &w, std::int64_t &h)
{
    std::int64_t values[2] = {-1, -1};
    std::size_t i = 2;
    for (std::int64_t &v : values)
    {
        for (;;)
        {
            while (i < n && std::strchr(" \t\r\n\v\f", head[i]) != nullptr && head[i] != 0)
                ++i;
            if (i < n && head[i] == '#')
            {
                while (i < n && head[i] != '\n')
                    ++i;
                continue;
            }
            break;
        }
        if (i >= n || head[i] < '0' || head[i] > '9')
            return false;
        v = 0;
        while (i < n && head[i] >= '0' && head[i] <= '9' && v < (std::int64_t{1} << 40))
            v = v * 10 + (head[i++] - '0');
    }
    w = values[0];
    h = values[1];
    return true;
}

// The first directory's ImageWidth and ImageLength, in classic or big TIFF of either byte order.
bool PeekTiff(int fd, const unsigned char *head, std::int64_t &w, std::int64_t &h)
{
    const bool little = head[0] == 'I';
    const bool big = (little ? Le16(head + 2) : Be16(head + 2)) == 43;
    auto u16 = [&](const unsigned char *p) { return little ? Le16(p) : Be16(p); };
    auto u32 = [&](const unsigned char *p) { return little ? Le32(p) : Be32(p); };
    auto u64 = [&](const unsigned char *p) {
        return little ? std::uint64_t{Le32(p + 4)} << 32 | Le32(p)
                      : std::uint64_t{Be32(p)} << 32 | Be32(p + 4);
    };
    const std::uint64_t ifd = big ? u64(head + 8) : u32(head + 4);
    unsigned char count[8];
    if (ifd > INT64_MAX / 2 || !ReadAt(fd, count, big ? 8 : 2, static_cast<off_t>(ifd)))
        return false;
    const std::uint64_t entries = std::min<std::uint64_t>(big ? u64(count) : u16(count), 4096);
    const std::size_t entryBytes = big ? 20 : 12;
    w = h = -1;
    for (std::uint64_t i = 0; i < entries && (w < 0 || h < 0); ++i)
    {
        unsigned char e[20];
        if (!ReadAt(fd, e, entryBytes, static_cast<off_t>(ifd + (big ? 8 : 2) + i * entryBytes)))
            return false;
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        const unsigned char *value = e + (big ? 12 : 8);
        const std::int64_t v = type == 3   ? u16(value)
                               : type == 4 ? u32(value)
                               : type == 16
                                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(u64(value), INT64_MAX))
                                   : -1;
        if (tag == 256)
            w = v;
        else if (tag == 257)
            h = v;
    }
    return w >= 0 && h >= 0;
}

// The size that the formats with a plain header claim in their first bytes, so that a few bytes
// claiming a huge picture are refused at once instead of being decoded into gigabytes of filler.
// The formats left out fail fast on the address-space limit instead.
bool PeekSize(int fd, std::int64_t &w, std::int64_t &h)
{
    unsigned char head[256] = {};
    const ssize_t got = pread(fd, head, sizeof head, 0);
    if (got < 12)
        return false;
    const auto n = static_cast<std::size_t>(got);
    if (n >= 24 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0)
    {
        w = Be32(head + 16);
        h = Be32(head + 20);
        return true;
    }
    if (n >= 13 && std::memcmp(head, "GIF8", 4) == 0)
        return PeekGif(fd, head, w, h);
    if (head[0] == 0xFF && head[1] == 0xD8)
        return PeekJpeg(fd, w, h);
    if (n >= 26 && head[0] == 'B' && head[1] == 'M')
    {
        if (Le32(head + 14) == 12)
        {
            w = Le16(head + 18);
            h = Le16(head + 20);
        }
        else
        {
            w = static_cast<std::int32_t>(Le32(head + 18));
            h = std::abs(std::int64_t{static_cast<std::int32_t>(Le32(head + 22))});
        }
        return true;
    }
    if (head[0] == 0x0A && head[2] <= 1)
    {
        w = std::int64_t{Le16(head + 8)} - Le16(head + 4) + 1;
        h = std::int64_t{Le16(head + 10)} - Le16(head + 6) + 1;
        return true;
    }
    if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))
        return PeekTiff(fd, head, w, h);
    if (head[0] == 'P' && head[1] >= '1' && head[1] <= '6')
        return PeekPnm(head, n, w, h);
    // TGA has no signature, only a plausible header; the handler fills a short file's missing
    // pixels for seconds. Another format mistaken for TGA here gives sizes too small to refuse.
    const bool tgaType = std::strchr("\x01\x02\x03\x09\x0a\x0b", head[2]) != nullptr && head[2] != 0;
    const bool tgaDepth =
        head[16] == 8 || head[16] == 15 || head[16] == 16 || head[16] == 24 || head[16] == 32;
    if (n >= 18 && head[1] <= 1 && tgaType && tgaDepth)
    {
        w = Le16(head + 12);
        h = Le16(head + 14);
        return true;
    }
    return false;
}

long long MonotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool OverBudget(std::int64_t w, std::int64_t h, std::int32_t maxSide)
{
    return w > 0 && h > 0 && (w > kMaxPixels / h || std::min(w, h) > maxSide);
}

struct Result
{
    ReplyHeader header;
    std::vector<DecodedPicture::Message> messages;
};

class Decoder
{
public:
    explicit Decoder(LoaderLog &log) : m_log(log) {}

    bool MapPixels()
    {
        struct stat st;
        if (fstat(kPixelFd, &st) != 0)
            return false;
        m_pixelFileBytes = st.st_size;
        void *p = mmap(nullptr, kPixelMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, kPixelFd, 0);
        if (p == MAP_FAILED)
            return false;
        m_pixels = static_cast<unsigned char *>(p);
        return true;
    }

    Result Decode(int fd, std::int32_t maxSide)
    {
        Result r{{kReplyMagic, kFailed, 0, 0, 0, 0, 0}, {}};
        std::int64_t w = 0, h = 0;
        if (PeekSize(fd, w, h) && OverBudget(w, h, maxSide))
        {
            close(fd);
            return TooLarge(r, w, h);
        }

        m_log.messages.clear();
        wxImage image;
        const long long start = MonotonicMicros();
        {
            wxFileInputStream stream(fd); // owns fd from here on
            if (stream.IsOk())
                image.LoadFile(stream, wxBITMAP_TYPE_ANY, -1);
        }
        r.header.decodeMicros =
            static_cast<std::uint32_t>(std::min<long long>(MonotonicMicros() - start, UINT32_MAX));
        r.messages.swap(m_log.messages);
        if (!image.IsOk())
            return r;
        if (OverBudget(image.GetWidth(), image.GetHeight(), maxSide))
            return TooLarge(r, image.GetWidth(), image.GetHeight());

        const auto bytes = static_cast<off_t>(image.GetWidth()) * image.GetHeight() * 3;
        if (bytes > m_pixelFileBytes)
        {
            if (ftruncate(kPixelFd, bytes) != 0)
            {
                r.messages.push_back({wxLOG_Error, "Not enough memory to pass the pixels on."});
                return r;
            }
            m_pixelFileBytes = bytes;
        }
        std::memcpy(m_pixels, image.GetData(), static_cast<std::size_t>(bytes));
        r.header.status = kDecoded;
        r.header.width = image.GetWidth();
        r.header.height = image.GetHeight();
        return r;
    }

private:
    static Result &TooLarge(Result &r, std::int64_t w, std::int64_t h)
    {
        r.header.status = kTooLarge;
        r.header.width = static_cast<std::int32_t>(std::min<std::int64_t>(w, INT32_MAX));
        r.header.height = static_cast<std::int32_t>(std::min<std::int64_t>(h, INT32_MAX));
        return r;
    }

    LoaderLog &m_log;
    unsigned char *m_pixels = nullptr;
    off_t m_pixelFileBytes = 0;
};

bool ReceiveRequest(Request &req, int &fd)
{
    fd = -1;
    for (;;)
    {
        iovec iov{&req, sizeof req};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(STDIN_FILENO, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        const cmsghdr *c = n > 0 ? CMSG_FIRSTHDR(&msg) : nullptr;
        if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        if (n == static_cast<ssize_t>(sizeof req) && req.magic == kRequestMagic && fd >= 0 &&
            (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0)
            return true;
        if (fd >= 0)
            close(fd);
        return false; // the viewer is gone or speaks another protocol
    }
}

bool SendReply(const Result &r)
{
    std::vector<unsigned char> buf(sizeof r.header);
    ReplyHeader header = r.header;
    for (const DecodedPicture::Message &m : r.messages)
    {
        const wxScopedCharBuffer utf8 = m.text.utf8_str();
        const auto length =
            static_cast<std::uint32_t>(std::min<std::size_t>(utf8.length(), kMaxMessageBytes));
        if (buf.size() + 8 + length > kMaxReplyBytes)
            break;
        const std::uint32_t fields[2] = {static_cast<std::uint32_t>(m.level), length};
        const auto *f = reinterpret_cast<const unsigned char *>(fields);
        buf.insert(buf.end(), f, f + sizeof fields);
        buf.insert(buf.end(), utf8.data(), utf8.data() + length);
        ++header.messageCount;
    }
    std::memcpy(buf.data(), &header, sizeof header);
    for (;;)
    {
        const ssize_t n = send(STDIN_FILENO, buf.data(), buf.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(buf.size());
    }
}

long CpuSecondsUsed()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec;
}

#if !defined(__SANITIZE_ADDRESS__)
// Pages the process has mapped so far, to size the address-space limit above them.
rlim_t MappedBytes()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f != nullptr)
    {
        if (std::fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}
#endif

bool SetLimits()
{
    const rlimit none{0, 0};
    const rlim_t used = static_cast<rlim_t>(CpuSecondsUsed());
    const rlimit cpu{used + kCpuLimitSeconds, used + kCpuLimitSeconds + 5};
    const rlimit fsize{kPixelMapBytes, kPixelMapBytes};
    bool ok = setrlimit(RLIMIT_CORE, &none) == 0 && setrlimit(RLIMIT_CPU, &cpu) == 0 &&
              setrlimit(RLIMIT_FSIZE, &fsize) == 0;
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of shadow memory up front; its build goes without.
    const rlim_t as = MappedBytes() + kDecodeAddressSpace;
    const rlimit space{as, as};
    ok = ok && setrlimit(RLIMIT_AS, &space) == 0;
#endif
    return ok;
}

// What decoding needs once the toolkit is up: reading the file it was given, memory, talking on
// its socket, growing the pixel file. No open, no exec, no new sockets, nothing executable.
bool InstallSyscallFilter()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (ctx == nullptr)
        return false;
    const int anywhere[] = {
        SCMP_SYS(read),          SCMP_SYS(pread64),        SCMP_SYS(readv),
        SCMP_SYS(write),         SCMP_SYS(writev),         SCMP_SYS(lseek),
        SCMP_SYS(fstat),         SCMP_SYS(close),          SCMP_SYS(brk),
        SCMP_SYS(munmap),        SCMP_SYS(mremap),         SCMP_SYS(madvise),
        SCMP_SYS(futex),         SCMP_SYS(exit),           SCMP_SYS(exit_group),
        SCMP_SYS(rt_sigreturn),  SCMP_SYS(rt_sigprocmask), SCMP_SYS(getrusage),
        SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday),   SCMP_SYS(getpid),
        SCMP_SYS(gettid),        SCMP_SYS(sched_yield),    SCMP_SYS(fcntl),
        SCMP_SYS(sysinfo),
    };
    bool ok = true;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer probes whether memory is readable by writing it into a pipe, and takes
    // down its signal stack on exit.
    ok = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(pipe2), 0) == 0 &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(sigaltstack), 0) == 0;
#endif
    for (int call : anywhere)
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0;
    // fstat of an open descriptor comes as newfstatat(fd, "", AT_EMPTY_PATH).
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                                SCMP_A3(SCMP_CMP_EQ, AT_EMPTY_PATH)) == 0;
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;
    // The toolkit asks whether the file is a terminal.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, TCGETS)) == 0;
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), 1, SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO)) == 0;
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(sendto), 1, SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO)) == 0;
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ftruncate), 1, SCMP_A0(SCMP_CMP_EQ, kPixelFd)) == 0;
    ok = ok && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    // The viewer holds the other end of the socket; should it die without closing it, die too.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() == 1)
        return 1;

    wxSetAssertHandler(nullptr);
    wxInitializer init(argc, argv);
    if (!init)
        return 1;
    wxInitAllImageHandlers();
    auto *log = new LoaderLog;
    delete wxLog::SetActiveTarget(log);
    wxLog::SetLogLevel(wxLOG_Info);

    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, kWarmHeapBytes);

    Decoder decoder(*log);
    if (!decoder.MapPixels() || !SetLimits() || !InstallSyscallFilter())
        return 1;

    Request req{};
    int fd = -1;
    while (ReceiveRequest(req, fd))
    {
        Result r = decoder.Decode(fd, req.maxSquareSide);
        const bool retiring = CpuSecondsUsed() >= kRetireCpuSeconds;
        if (retiring)
            r.header.flags |= kRetiring;
        if (!SendReply(r) || retiring)
            break;
    }
    // Tearing the toolkit down would need calls the filter refuses; nothing is left to save.
    _exit(0);
}
