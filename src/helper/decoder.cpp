// tarnel-decode - decodes untrusted pictures for the viewer, one at a time, in its own process.
//
// The viewer starts this program with a SOCK_SEQPACKET socket as standard input and the shared
// pixel file as descriptor 3 (see decode_protocol.h). Each request carries an open,
// regular file; the centred square's RGB rows pass through a ring in the pixel file as they are
// decoded, and the reply carries the size and the loader's messages. The program reads nothing else: once the
// toolkit is up it can no longer open files, start programs or reach the network, and its address space and
// CPU time are bounded, so that a handler crashing or running away on a crafted file costs only this process.
#include "decode_protocol.h"
#include "memory_policy.h"
#include "orientation.h"
#include "picture_bytes.h"
#include "picture_reader.h"
#include "pixel_ring.h"
#include "sandbox.h"

#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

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

// What an idle helper keeps of its freed heap for the next picture, a decoder's row buffers; the
// file's bytes, which it reads whole, and what it held of a picture go back to the system as soon
// as a reply is sent: the pixel file's pages are the ones worth keeping for the next decode.
constexpr std::size_t kIdleHeapBytes = std::size_t{4} << 20;

// The time since start, as the reply carries it.
std::uint32_t MicrosSince(long long start)
{
    return static_cast<std::uint32_t>(std::min<long long>(NowMicros() - start, UINT32_MAX));
}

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
    Decoder(LoaderLog &log, int socket) : m_log(log), m_socket(socket) {}

    bool MapPixels()
    {
        struct stat st;
        if (fstat(kPixelFd, &st) != 0)
            return false;
        m_pixelFileBytes = st.st_size;
        void *p =
            mmap(nullptr, kPixelMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, kPixelFd, 0);
        if (p == MAP_FAILED)
            return false;
        m_pixels = static_cast<unsigned char *>(p);
        return true;
    }

    // Between pictures the helper holds little: its own pages of the pixel file (the viewer's
    // mapping keeps the pixels) and its freed heap beyond a small reserve go back to the system.
    void ReleaseIdleMemory()
    {
        if (m_pixelFileBytes > 0)
            madvise(m_pixels, static_cast<std::size_t>(m_pixelFileBytes), MADV_DONTNEED);
        GiveBackFreedMemoryAbove(kIdleHeapBytes);
    }

    // fd: the picture's file, which the helper maps or reads whole and closes before decoding it.
    Reply Decode(int fd, const Request &req)
    {
        m_log.messages.clear();
        const long long start = NowMicros();
        PictureBytes file;
        std::string error;
        const bool read = ReadWholeFile(fd, file, error);
        close(fd);
        Reply r;
        if (!read)
            return Failed(r, error);
        const std::unique_ptr<PictureReader> reader = OpenReader(file.Data(), file.Size());
        if (reader == nullptr)
            r.status = kUnknownFormat;
        else
            r = DecodeSquare(*reader, Budget{req.maxSquareSide, req.maxHeldPixels}, req.ringBytes, start);
        // Whatever came of pages that were gone is not the picture, nor what was said of it.
        if (file.CutShort())
        {
            Reply cut;
            return Failed(cut, "The file was cut short while it was read.");
        }
        if (reader == nullptr)
            return r;
        // What a library logged through the toolkit (libtiff and the toolkit's handlers do) comes
        // before what the reader said.
        r.messages.insert(r.messages.begin(), m_log.messages.begin(), m_log.messages.end());
        if (r.status == kFailed && !HasError(r))
            r.messages.push_back(
                {kError, "The " + reader->FormatName() +
                             " could not be read: it is damaged or of a kind the reader does not know."});
        return r;
    }

private:
    // Only the centred square of the picture as shown is decoded, straight into the ring, so the
    // budget is the square's, except for what the format's decoder holds whole. start: when the
    // decode began.
    Reply DecodeSquare(PictureReader &reader, const Budget &budget, std::uint32_t ringBytes, long long start)
    {
        Reply r;
        RegionInfo info;
        std::string error;
        // The size as stored serves although the picture may yet be turned: a turn changes neither
        // its area nor its shorter side, which are all that the budget looks at.
        if (!reader.StatedSize(info, error))
            return Failed(r, error);
        if (Overspends(info, budget))
            return TooLarge(r, info.width, info.height);
        if (!reader.Decode(info, error))
            return Failed(r, error);
        if (Overspends(info, budget))
            return TooLarge(r, info.width, info.height);
        // What the decoder freed on its way to the picture (LibRaw's demosaicing buffers, a whole
        // decode's working rows) is not what the square is read into, the pixel file's pages: it
        // goes back now, so that the two do not add up in the helper's peak.
        GiveBackFreedMemoryAbove(kIdleHeapBytes);

        // The square's rows go as stored: the viewer turns their grey upright as it takes them.
        const int reported = reader.Orientation();
        const int orientation = reported >= 1 && reported <= kMaxOrientation ? reported : 1;
        const std::int32_t side = std::min(info.width, info.height);
        const StoredCorner corner = StoredSquare(orientation, info.width, info.height, side);
        const PictureRegion square{corner.x, corner.y, side, side};
        const std::int32_t ringRows = RingRows(side, ringBytes, reader.RowsInFlight(square));
        if (!GrowPixelFile(static_cast<off_t>(ringRows) * side * 3, r))
            return r;
        const std::int32_t width = SidesSwap(orientation) ? info.height : info.width;
        const std::int32_t height = SidesSwap(orientation) ? info.width : info.height;
        // The viewer works on each band of the square's rows while the helper makes the next.
        PixelRing ring(
            m_pixels, side, ringRows,
            [&](std::int32_t rows) {
                return SendRowsReady(m_socket,
                                     RowsReady{kRowsMagic, width, height, rows, ringRows, orientation});
            },
            [&](std::int32_t &rows) { return ReceiveRowsTaken(m_socket, rows); });
        std::vector<std::string> warnings;
        const bool decoded = reader.ReadRows(square, ring, warnings, error);
        const bool passed = ring.Finish();
        r.decodeMicros = MicrosSince(start);
        for (std::string &warning : warnings)
            r.messages.push_back({kWarning, std::move(warning)});
        if (!decoded)
            return Failed(r, error);
        if (!passed)
            return Failed(r, "The decoder could not pass the pixels on.");
        r.status = kDecoded;
        r.width = width;
        r.height = height;
        r.squareOnly = true;
        r.ringRows = ringRows;
        r.orientation = orientation;
        return r;
    }

    static bool Overspends(const RegionInfo &info, const Budget &budget)
    {
        return info.heldWhole ? OverBudget(info.width, info.height, budget)
                              : SquareOverBudget(info.width, info.height, budget);
    }

    static bool HasError(const Reply &r)
    {
        for (const LoaderMessage &message : r.messages)
            if (message.level == kError)
                return true;
        return false;
    }

    bool PixelFileHolds(off_t bytes)
    {
        if (bytes <= m_pixelFileBytes)
            return true;
        if (ftruncate(kPixelFd, bytes) != 0)
            return false;
        m_pixelFileBytes = bytes;
        return true;
    }

    bool GrowPixelFile(off_t bytes, Reply &r)
    {
        if (PixelFileHolds(bytes))
            return true;
        r.messages.push_back({kError, "Not enough memory to pass the pixels on."});
        return false;
    }

    // An empty reason leaves it to what the reader's library logged.
    static Reply &Failed(Reply &r, std::string reason)
    {
        if (!reason.empty())
            r.messages.push_back({kError, std::move(reason)});
        return r;
    }

    static Reply &TooLarge(Reply &r, std::int64_t w, std::int64_t h)
    {
        r.status = kTooLarge;
        r.width = static_cast<std::int32_t>(std::min<std::int64_t>(w, INT32_MAX));
        r.height = static_cast<std::int32_t>(std::min<std::int64_t>(h, INT32_MAX));
        return r;
    }

    LoaderLog &m_log;
    int m_socket; // to the viewer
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
    PrepareReaders();
    LoaderLog log;
    delete wxLog::SetActiveTarget(&log);
    wxLog::SetLogLevel(wxLOG_Info);

    // Freed pages stay until the reply is sent, then all but kIdleHeapBytes go.
    KeepLargeBlocksInHeap();
    // The decoders' threads, LibRaw's OpenMP team and OpenJPEG's pool of one a processor, share
    // the main heap: glibc's heap of a thread's own reads /proc/sys/vm/overcommit_memory the first
    // time it shrinks, and past eight such heaps glibc counts the processors through /sys, files
    // that the sandbox cannot open.
    mallopt(M_ARENA_MAX, 1);

    Decoder decoder(log, STDIN_FILENO);
    if (!decoder.MapPixels() || !CatchCutShortFiles() || !ConfineDecoder())
    {
        // The toolkit's clean-up would delete the target it holds, which is this function's.
        wxLog::SetActiveTarget(nullptr);
        return 1;
    }

    Request req{};
    int fd = -1;
    while (ReceiveRequest(STDIN_FILENO, req, fd))
    {
        Reply r = decoder.Decode(fd, req);
        r.retiring = CpuSecondsUsed() >= kRetireCpuSeconds;
        if (!SendReply(STDIN_FILENO, r) || r.retiring)
            break;
        decoder.ReleaseIdleMemory();
    }
    // Tearing the toolkit down would need calls the filter refuses; nothing is left to save.
    _exit(0);
}
