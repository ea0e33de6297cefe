// tarnel-decode - decodes untrusted pictures for the viewer, one at a time, in its own process.
//
// The viewer starts this program with a SOCK_SEQPACKET socket as standard input and the shared
// pixel file as descriptor 3 (see decode_client.h for the protocol). Each request carries an open,
// regular file; the reply carries the size, the loader's messages and, in the pixel file, the RGB
// pixels. The program reads nothing else: once the toolkit is up it can no longer open files,
// start programs or reach the network, and its address space and CPU time are bounded, so that a
// handler crashing or running away on a crafted file costs only this process.
#include "decode_client.h"
#include "helper_io.h"
#include "pnm.h"
#include "sandbox.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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

// CPU seconds after which the process retires so that the viewer starts a fresh one, well before
// the limit: a single decode never reaches the limit on its own.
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
        if (level >= wxLOG_Error && level <= wxLOG_Message && messages.size() < kMaxMessages)
            messages.push_back({level, msg});
    }
};

long long MonotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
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
        if (IsPnmFile(fd))
        {
            std::vector<unsigned char> bytes;
            PnmHeader pnm;
            wxString error;
            const bool read =
                ReadWholeFile(fd, bytes, error) && ReadPnmHeader(bytes.data(), bytes.size(), pnm, error);
            close(fd);
            if (read && OverBudget(pnm.width, pnm.height, maxSide))
                return TooLarge(r, pnm.width, pnm.height);
            if (!read || !ReadPnmPixels(bytes.data(), bytes.size(), pnm, image, error))
                wxLogError("%s", error);
        }
        else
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

bool SendReply(const Result &r)
{
    std::vector<unsigned char> buf(sizeof r.header);
    ReplyHeader header = r.header;
    for (const DecodedPicture::Message &m : r.messages)
    {
        const wxScopedCharBuffer utf8 = m.text.utf8_str();
        // Cut at a character's first byte: the viewer takes only whole UTF-8.
        std::size_t length = std::min<std::size_t>(utf8.length(), kMaxMessageBytes);
        while (length < utf8.length() && length > 0 && (utf8.data()[length] & 0xC0) == 0x80)
            --length;
        if (buf.size() + 8 + length > kMaxReplyBytes)
            break;
        const std::uint32_t fields[2] = {static_cast<std::uint32_t>(m.level),
                                         static_cast<std::uint32_t>(length)};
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
    if (!decoder.MapPixels() || !ConfineDecoder())
        return 1;

    Request req{};
    int fd = -1;
    while (ReceiveRequest(STDIN_FILENO, req, fd))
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
