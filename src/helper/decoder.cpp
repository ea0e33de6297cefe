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
#include "jpeg_reader.h"
#include "jxl_reader.h"
#include "memory_policy.h"
#include "exif_orientation.h"
#include "orientation.h"
#include "picture_header.h"
#include "png_reader.h"
#include "pnm.h"
#include "sandbox.h"
#include "tiff_reader.h"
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

// What an idle helper keeps of its freed heap for the next picture, a decoder's row buffers; the
// file's bytes, which it reads whole, and what it held of a picture go back to the system as soon
// as a reply is sent: the pixel file's pages are the ones worth keeping for the next decode.
constexpr std::size_t kIdleHeapBytes = std::size_t{4} << 20;

constexpr const char *kNoMemoryToTurn = "Not enough memory to turn the picture upright.";

// The formats whose readers decode a region of the picture alone (see region_reader.h).
struct RegionFormat
{
    bool (*is)(const unsigned char *data, std::size_t size);
    bool (*info)(const unsigned char *data, std::size_t size, RegionInfo &info, std::string &error);
    bool (*read)(const unsigned char *data, std::size_t size, const PictureRegion &region, unsigned char *rgb,
                 std::vector<std::string> &warnings, std::string &error, const RegionRowsHook &onRows);
};
constexpr RegionFormat kRegionFormats[] = {
    {IsJpeg, ReadJpegInfo, ReadJpegRegion},
    {IsPng, ReadPngInfo, ReadPngRegion},
    {IsWebp, ReadWebpInfo, ReadWebpRegion},
    {IsTiff, ReadTiffInfo, ReadTiffRegion},
};

// head: the file's first bytes.
const RegionFormat *RegionFormatOf(const unsigned char *head, std::size_t size)
{
    for (const RegionFormat &format : kRegionFormats)
        if (format.is(head, size))
            return &format;
    return nullptr;
}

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
        void *p = mmap(nullptr, kPixelMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, kPixelFd, 0);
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

    Reply Decode(int fd, std::int32_t maxSide)
    {
        m_log.messages.clear();
        Reply r;
        unsigned char head[12] = {};
        const ssize_t headBytes = pread(fd, head, sizeof head, 0);
        const RegionFormat *format =
            headBytes > 0 ? RegionFormatOf(head, static_cast<std::size_t>(headBytes)) : nullptr;
        std::int64_t w = 0, h = 0;
        // The size as stored serves although the picture may yet be turned: a turn changes neither
        // its area nor its shorter side, which are all that the budget looks at. Of a format read
        // by region only the centred square is decoded, so only the square is held to it here.
        if (PeekSize(fd, w, h) &&
            (format != nullptr ? SquareOverBudget(w, h, maxSide) : OverBudget(w, h, maxSide)))
        {
            close(fd);
            return TooLarge(r, w, h);
        }

        const long long start = NowMicros();
        std::vector<unsigned char> file;
        wxString error;
        if (!ReadWholeFile(fd, file, error))
        {
            close(fd);
            return Failed(r, error.utf8_string());
        }
        if (format != nullptr)
        {
            close(fd);
            return DecodeSquare(*format, file, maxSide, start);
        }

        wxImage image;
        bool unknownFormat = false;
        const ReadResult read = Read(fd, file, maxSide, w, h, image, error, unknownFormat);
        if (read == ReadResult::kTooLarge)
        {
            r.messages.swap(m_log.messages);
            return TooLarge(r, w, h);
        }
        if (unknownFormat)
        {
            r.status = kUnknownFormat;
            return r;
        }
        if (read == ReadResult::kFailed && !error.empty())
            wxLogError("%s", error);
        if (image.IsOk())
        {
            const int orientation = PendingOrientation(file.data(), file.size());
            std::vector<unsigned char>().swap(file);
            image = Orient(image, orientation);
            if (!image.IsOk())
                wxLogError(kNoMemoryToTurn);
        }
        r.decodeMicros = MicrosSince(start);
        r.messages.swap(m_log.messages);
        if (!image.IsOk())
            return r;
        if (OverBudget(image.GetWidth(), image.GetHeight(), maxSide))
            return TooLarge(r, image.GetWidth(), image.GetHeight());

        const auto bytes = static_cast<off_t>(image.GetWidth()) * image.GetHeight() * 3;
        if (!GrowPixelFile(bytes, r))
            return r;
        std::memcpy(m_pixels, image.GetData(), static_cast<std::size_t>(bytes));
        r.status = kDecoded;
        r.width = image.GetWidth();
        r.height = image.GetHeight();
        return r;
    }

private:
    // Only the centred square of the picture as shown is decoded, straight into the pixel file (by
    // way of a turn where the file asks for one), so the budget is the square's, except for what
    // the format's decoder holds whole. start: when the decode began.
    Reply DecodeSquare(const RegionFormat &format, const std::vector<unsigned char> &bytes,
                       std::int32_t maxSide, long long start)
    {
        Reply r;
        RegionInfo info;
        std::string error;
        if (!format.info(bytes.data(), bytes.size(), info, error))
        {
            r.messages.swap(m_log.messages);
            return Failed(r, error);
        }
        if (info.heldWhole ? OverBudget(info.width, info.height, maxSide)
                           : SquareOverBudget(info.width, info.height, maxSide))
            return TooLarge(r, info.width, info.height);

        const int orientation = PendingOrientation(bytes.data(), bytes.size());
        const std::int32_t side = std::min(info.width, info.height);
        const off_t squareBytes = static_cast<off_t>(side) * side * 3;
        if (!GrowPixelFile(squareBytes, r))
            return r;
        const StoredCorner corner = StoredSquare(orientation, info.width, info.height, side);
        const PictureRegion square{corner.x, corner.y, side, side};
        std::vector<std::string> warnings;
        // The viewer works on each band of the square's rows while the helper makes the next. A
        // viewer that no longer listens will not read the reply either, so a failed send changes
        // nothing here.
        const bool sidesSwap = orientation >= 5 && orientation <= 8;
        const std::int32_t width = sidesSwap ? info.height : info.width;
        const std::int32_t height = sidesSwap ? info.width : info.height;
        const auto tell = [&](std::int32_t rows) { SendRowsReady(m_socket, width, height, rows); };
        bool decoded = false;
        if (orientation < 2 || orientation > 8)
            decoded = format.read(bytes.data(), bytes.size(), square, m_pixels, warnings, error, tell);
        else
        {
            // The square as stored goes behind the upright one in the pixel file, whose pages the
            // last pictures left in place, rather than into fresh memory of the helper's own; the
            // bands are then those of the turn.
            wxImage storedImage;
            unsigned char *stored = m_pixels + squareBytes;
            if (2 * squareBytes > static_cast<off_t>(kPixelMapBytes) || !PixelFileHolds(2 * squareBytes))
            {
                if (!storedImage.Create(side, side, false))
                    return Failed(r, kNoMemoryToTurn);
                stored = storedImage.GetData();
            }
            decoded = format.read(bytes.data(), bytes.size(), square, stored, warnings, error, nullptr);
            if (decoded)
                OrientInto(stored, side, side, orientation, m_pixels, tell);
        }
        r.decodeMicros = MicrosSince(start);
        // What a library logged through the toolkit (libtiff does), then what the reader collected.
        r.messages.swap(m_log.messages);
        for (std::string &warning : warnings)
            r.messages.push_back({kWarning, std::move(warning)});
        if (!decoded)
            return Failed(r, error);
        r.status = kDecoded;
        r.width = width;
        r.height = height;
        r.squareOnly = true;
        return r;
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

    static Reply &Failed(Reply &r, std::string reason)
    {
        r.messages.push_back({kError, std::move(reason)});
        return r;
    }

    static const wxImageHandler *HandlerFor(wxInputStream &stream)
    {
        for (wxList::compatibility_iterator node = wxImage::GetHandlers().GetFirst(); node != nullptr;
             node = node->GetNext())
        {
            auto *handler = static_cast<wxImageHandler *>(node->GetData());
            if (handler->CanRead(stream))
                return handler;
        }
        return nullptr;
    }

    // The helper's own readers take the formats that the toolkit reads wrong or not at all, from the
    // file's bytes; the toolkit's handlers read the rest from the file itself, as their detection
    // of formats is made for file streams. Either way fd is closed.
    // unknownFormat: set when no reader, the toolkit's handlers included, takes the file.
    ReadResult Read(int fd, const std::vector<unsigned char> &file, std::int32_t maxSide, std::int64_t &w,
                    std::int64_t &h, wxImage &image, wxString &error, bool &unknownFormat)
    {
        const unsigned char *data = file.data();
        const std::size_t size = file.size();
        const bool pnm = IsPnm(data, size), heif = IsHeif(data, size), jxl = IsJxl(data, size);
        if (!pnm && !heif && !jxl)
        {
            wxFileInputStream stream(fd); // owns fd from here on
            // The handler is picked here rather than by LoadFile, which would add "Unknown image
            // data format." to a handler's own reasons for refusing a file it recognised.
            const wxImageHandler *handler = stream.IsOk() ? HandlerFor(stream) : nullptr;
            unknownFormat = handler == nullptr;
            if (unknownFormat)
                return ReadResult::kFailed;
            if (image.LoadFile(stream, handler->GetType(), -1))
                return ReadResult::kDecoded;
            // Some handlers refuse a damaged file without a word.
            if (m_log.messages.empty())
                error = wxString::Format(
                    "The %s could not be read: it is damaged or of a kind the reader does not know.",
                    handler->GetName());
            return ReadResult::kFailed;
        }
        close(fd);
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
    PrepareHeif();
    LoaderLog log;
    delete wxLog::SetActiveTarget(&log);
    wxLog::SetLogLevel(wxLOG_Info);

    // Freed pages stay until the reply is sent, then all but kIdleHeapBytes go.
    KeepLargeBlocksInHeap();

    Decoder decoder(log, STDIN_FILENO);
    if (!decoder.MapPixels() || !ConfineDecoder())
    {
        // The toolkit's clean-up would delete the target it holds, which is this function's.
        wxLog::SetActiveTarget(nullptr);
        return 1;
    }

    Request req{};
    int fd = -1;
    while (ReceiveRequest(STDIN_FILENO, req, fd))
    {
        Reply r = decoder.Decode(fd, req.maxSquareSide);
        r.retiring = CpuSecondsUsed() >= kRetireCpuSeconds;
        if (!SendReply(STDIN_FILENO, r) || r.retiring)
            break;
        decoder.ReleaseIdleMemory();
    }
    // Tearing the toolkit down would need calls the filter refuses; nothing is left to save.
    _exit(0);
}
