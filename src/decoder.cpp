// tarnel-decode - decodes untrusted pictures for the viewer, one at a time, in its own process.
//
// The viewer starts this program with a SOCK_SEQPACKET socket as standard input and the shared
// pixel file as descriptor 3 (see decode_protocol.h). Each request carries an open,
// regular file; the reply carries the size, the loader's messages and, in the pixel file, the RGB
// pixels. The program reads nothing else: once the toolkit is up it can no longer open files,
// start programs or reach the network, and its address space and CPU time are bounded, so that a
// handler crashing or running away on a crafted file costs only this process.
#include "decode_protocol.h"
#include "heif_reader.h"
#include "jxl_reader.h"
#include "memory_policy.h"
#include "orientation.h"
#include "picture_header.h"
#include "pnm.h"
#include "sandbox.h"
#include "webp_reader.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/wfstream.h>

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
    std::vector<LoaderMessage> messages;

protected:
    void DoLogRecord(wxLogLevel level, const wxString &msg, const wxLogRecordInfo &) override
    {
        if (level >= kError && level <= kMessage && messages.size() < kMaxMessages)
            messages.push_back({static_cast<std::uint32_t>(level), msg.utf8_string()});
    }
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

    Reply Decode(int fd, std::int32_t maxSide)
    {
        Reply r;
        std::int64_t w = 0, h = 0;
        // The size as stored serves although the picture may yet be turned: a turn changes neither
        // its area nor its shorter side, which are all that the budget looks at.
        if (PeekSize(fd, w, h) && OverBudget(w, h, maxSide))
        {
            close(fd);
            return TooLarge(r, w, h);
        }

        m_log.messages.clear();
        wxImage image;
        const long long start = NowMicros();
        std::vector<unsigned char> file;
        wxString error;
        ReadResult read = ReadResult::kFailed;
        if (ReadWholeFile(fd, file, error))
            read = Read(fd, file, maxSide, w, h, image, error);
        else
            close(fd);
        if (read == ReadResult::kTooLarge)
        {
            r.messages.swap(m_log.messages);
            return TooLarge(r, w, h);
        }
        if (read == ReadResult::kFailed && !error.empty())
            wxLogError("%s", error);
        if (image.IsOk())
        {
            const int orientation = PendingOrientation(file.data(), file.size());
            std::vector<unsigned char>().swap(file);
            image = Orient(image, orientation);
            if (!image.IsOk())
                wxLogError("Not enough memory to turn the picture upright.");
        }
        r.decodeMicros = static_cast<std::uint32_t>(std::min<long long>(NowMicros() - start, UINT32_MAX));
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
                r.messages.push_back({kError, "Not enough memory to pass the pixels on."});
                return r;
            }
            m_pixelFileBytes = bytes;
        }
        std::memcpy(m_pixels, image.GetData(), static_cast<std::size_t>(bytes));
        r.status = kDecoded;
        r.width = image.GetWidth();
        r.height = image.GetHeight();
        return r;
    }

private:
    // The helper's own readers take the formats that the toolkit reads wrong or not at all, from the
    // file's bytes; the toolkit's handlers read the rest from the file itself, as their detection
    // of formats is made for file streams. Either way fd is closed.
    static ReadResult Read(int fd, const std::vector<unsigned char> &file, std::int32_t maxSide,
                           std::int64_t &w, std::int64_t &h, wxImage &image, wxString &error)
    {
        const unsigned char *data = file.data();
        const std::size_t size = file.size();
        const bool pnm = IsPnm(data, size), webp = IsWebp(data, size), heif = IsHeif(data, size),
                   jxl = IsJxl(data, size);
        if (!pnm && !webp && !heif && !jxl)
        {
            wxFileInputStream stream(fd); // owns fd from here on
            return stream.IsOk() && image.LoadFile(stream, wxBITMAP_TYPE_ANY, -1) ? ReadResult::kDecoded
                                                                                  : ReadResult::kFailed;
        }
        close(fd);
        if (webp)
            return ReadWebp(data, size, maxSide, w, h, image, error);
        if (heif)
            return ReadHeif(data, size, maxSide, w, h, image, error);
        if (jxl)
            return ReadJxl(data, size, maxSide, w, h, image, error);
        PnmHeader header;
        const ReadResult read = ReadPnm(data, size, maxSide, header, image, error);
        w = header.width;
        h = header.height;
        return read;
    }

    static Reply &TooLarge(Reply &r, std::int64_t w, std::int64_t h)
    {
        r.status = kTooLarge;
        r.width = static_cast<std::int32_t>(std::min<std::int64_t>(w, INT32_MAX));
        r.height = static_cast<std::int32_t>(std::min<std::int64_t>(h, INT32_MAX));
        return r;
    }

    LoaderLog &m_log;
    unsigned char *m_pixels = nullptr;
    off_t m_pixelFileBytes = 0;
};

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
    PrepareHeif();
    auto *log = new LoaderLog;
    delete wxLog::SetActiveTarget(log);
    wxLog::SetLogLevel(wxLOG_Info);

    KeepLargeBlocksInHeap(kWarmHeapBytes);

    Decoder decoder(*log);
    if (!decoder.MapPixels() || !ConfineDecoder())
        return 1;

    Request req{};
    int fd = -1;
    while (ReceiveRequest(STDIN_FILENO, req, fd))
    {
        Reply r = decoder.Decode(fd, req.maxSquareSide);
        r.retiring = CpuSecondsUsed() >= kRetireCpuSeconds;
        if (!SendReply(STDIN_FILENO, r) || r.retiring)
            break;
    }
    // Tearing the toolkit down would need calls the filter refuses; nothing is left to save.
    _exit(0);
}
