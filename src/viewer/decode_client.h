// decode_client.h - the viewer's side of picture decoding in a separate process.
//
// Image handlers crash, hang or allocate gigabytes on crafted files, so the viewer never runs one
// on the bytes of a file it was asked to show. It opens the file itself (without blocking, regular
// files only), hands the open descriptor to the helper program tarnel-decode over a Unix socket
// and gets back the size, the loader's messages and the RGB rows of the picture's centred square,
// a band at a time through a ring in a shared memory file.
//
// The helper stays running between loads (starting the toolkit costs more than a small decode) and
// decodes under limits on address space, CPU time and system calls. The viewer adds a wall-clock
// timeout and kills a helper that overruns it; a helper that died is started again by the next
// load. The helper exits when its socket closes, and the client kills and reaps it on destruction.
//
// Before anything large is allocated the client refuses a picture whose centred square the viewer
// could not hold within its share of memory (memory_policy.h).
#pragma once

#include "decode_protocol.h"
#include "memory_policy.h"

#include <wx/log.h>
#include <wx/string.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

struct DecodedPicture
{
    struct Message
    {
        wxLogLevel level;
        wxString text;
    };

    bool ok = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The RGB pixels, read-only, owned by the client and valid until its next Decode: of the whole
    // width x height picture, rows back to back, or with squareOnly of its centred square alone,
    // the rows that it has not yet handed on (DecodeClient::Decode) in the ring (SquareRow).
    const unsigned char *rgb = nullptr;
    bool squareOnly = false;
    std::int32_t ringRows = 0;
    // With squareOnly: the square's rows are as the file stores them, and this turn (numbered as
    // EXIF numbers them, 0 or 1 for none) brings them upright; width and height are the upright
    // picture's.
    std::int32_t orientation = 0;
    std::vector<Message> loaderMessages; // what the toolkit's loader logged, in order
    wxString reason;                     // a plain reason where the viewer knows one, else empty
    std::uint32_t decodeMicros = 0;      // the helper's time in the loader
};

// What the helper has decoded of a picture so far, while it decodes the rest: the picture's centred
// square's first `rows` rows are final, and those not yet handed on are in the ring at rgb
// (SquareRow).
struct PartialSquare
{
    std::int32_t width = 0; // of the picture
    std::int32_t height = 0;
    const unsigned char *rgb = nullptr;
    std::int32_t ringRows = 0;
    std::int32_t orientation = 0; // as DecodedPicture's
    std::int32_t rows = 0;
};

// Row y of a square of side pixels in the ring of ringRows rows at rgb; a ring of 0 rows is the
// whole square, rows back to back.
inline const unsigned char *SquareRow(const unsigned char *rgb, std::int32_t side, std::int32_t ringRows,
                                      std::int32_t y)
{
    const std::int32_t slot = ringRows == 0 ? y : y % ringRows;
    return rgb + static_cast<std::size_t>(slot) * static_cast<std::size_t>(side) * 3;
}
using RowsHook = std::function<void(const PartialSquare &)>;

class DecodeClient
{
public:
    DecodeClient();
    ~DecodeClient();
    DecodeClient(const DecodeClient &) = delete;
    DecodeClient &operator=(const DecodeClient &) = delete;

    // Decodes the file at path; on failure out.ok is false and out.reason or out.loaderMessages
    // say why. Never throws and never decodes in this process. onRows, if given, is called on this
    // thread each time the helper reports more rows of the square final: they are handed on when
    // it returns, and the helper may write others in their place. The rows stay as they were
    // reported whatever the end, but only a decode that ends with out.ok and out.squareOnly is that
    // picture's.
    void Decode(const wxString &path, DecodedPicture &out, const RowsHook &onRows = nullptr);

    // Once the pixels of a decode are no longer read: the shared pixel file keeps at most
    // `atMost` bytes of its pages, and never more than kWarmPixelBytes, the ring that every decode
    // passes its rows through, which then needs no fresh memory on either side; the rest go back.
    // Returns the bytes kept.
    std::size_t KeepWarmPixels(std::size_t atMost);
    static constexpr std::size_t kWarmPixelBytes = decodeproto::kRingBytes;

    // The same decode taken a step at a time, for a caller that waits in its own event loop.
    // Begin hands the file to the helper; false, with out.reason, when it could not. Until the
    // decode is over, PendingSocket() becomes readable whenever Continue has something to take.
    bool Begin(const wxString &path, DecodedPicture &out);
    enum class Progress
    {
        Waiting, // nothing yet from the helper, and time is left
        Rows,    // onRows was called with more rows
        Done     // out holds the picture or why there is none
    };
    // Takes what the helper sent, waiting at most waitMs for it.
    Progress Continue(DecodedPicture &out, const RowsHook &onRows, int waitMs);
    // The decode in progress is given up: its helper is killed, for a fresh one to take the next
    // request. A helper cannot be asked to stop: it is inside a decoder's call, or stalled.
    void Abandon();
    int PendingSocket() const { return m_decoding ? m_socket : -1; }
    // Until the decode in progress overruns its time.
    long long MsLeft() const;

    // Starts the helper ahead of the first Decode, so that its start-up overlaps the viewer's
    // own. A helper that fails to start here is started again, and the failure reported, by Decode.
    void Start();

    // For tests and for a viewer installed elsewhere. Changing the helper stops a running one
    // that is idle; a decode in progress keeps its helper, and the next one starts the new.
    void SetHelperPath(const wxString &path);
    void SetTimeoutMs(int ms) { m_timeoutMs = ms; }
    void SetMemoryLimit(std::uint64_t bytes) { m_memoryLimit = bytes; }
    // The side of the picture on screen, which the budget of the next decode leaves room for; 0
    // for none.
    void SetShownSide(std::int32_t side) { m_shownSide = side; }
    void SetRingBytes(std::uint32_t bytes) { m_ringBytes = bytes; }

    const wxString &GetHelperPath() const { return m_helperPath; }
    pid_t GetHelperPid() const { return m_pid; } // 0 when none is running

private:
    bool StartHelper(wxString &reason);
    // The request for fd, sent to a helper started anew where none is running or the running one
    // has gone; false, with reason where there is one, when no helper took it.
    bool SendToHelper(int fd, const decodeproto::Budget &budget, wxString &reason);
    void StopHelper();
    // Reaps the helper that closed its socket or overran the deadline; returns why it stopped.
    wxString ReapHelper(bool kill);
    // Takes the next message, waiting at most waitMs; false when none came.
    bool ReadReply(std::vector<unsigned char> &reply, int waitMs, DecodedPicture &out);
    void EndDecode(DecodedPicture &out, const wxString &reason);

    wxString m_helperPath;
    int m_timeoutMs = decodeproto::kDecodeTimeoutSeconds * 1000;
    std::uint64_t m_memoryLimit;
    std::int32_t m_shownSide = 0;
    std::uint32_t m_ringBytes = decodeproto::kRingBytes;
    pid_t m_pid = 0;
    int m_socket = -1;
    int m_pixelFd = -1;
    unsigned char *m_pixels = nullptr; // kPixelMapBytes mapped read-only over m_pixelFd
    long long m_deadlineMs = 0;
    // The decode in progress: what went with its request and the rows reported so far.
    bool m_decoding = false;
    long long m_sentMicros = 0;
    decodeproto::Budget m_budget{};
    decodeproto::RowsReady m_rows{};
};
