// decode_client.h - the viewer's side of picture decoding in a separate process.
//
// Image handlers crash, hang or allocate gigabytes on crafted files, so the viewer never runs one
// on the bytes of a file it was asked to show. It opens the file itself (without blocking, regular
// files only), hands the open descriptor to the helper program tarnel-decode over a Unix socket
// and gets back the size, the loader's messages and the RGB pixels in a shared memory file.
//
// The helper stays running between loads (starting the toolkit costs more than a small decode) and
// decodes under limits on address space, CPU time and system calls. The viewer adds a wall-clock
// timeout and kills a helper that overruns it; a helper that died is started again by the next
// load. The helper exits when its socket closes, and the client kills and reaps it on destruction.
//
// Memory budget. Before anything large is allocated the client refuses a picture whose centred
// square the viewer could not hold. The viewer builds a new picture completely before it lets the
// one on screen go, so per pixel of the N x N square it holds, at the peak of a load, for the new
// picture: the RGB square 3 bytes, the grey square 1, the engine's buffers 1 + 4/3 + 4/3 (scratch,
// Gaussian and Laplacian levels), the level images 2 * 3 * 4/3 = 8 and the level bitmaps
// 2 * 4/3 * 7 = 18.7 (a 3-byte pixbuf and a 4-byte surface each); for the picture on screen, at
// most as large, the same less the engine's buffers, 30.7; and the square's rows in the shared
// pixel file, 3. That is 68 bytes a pixel. The viewer may use half of the machine's physical
// memory, which on a machine of 24 GiB allows a square of about 13,700 pixels a side.
#pragma once

#include <wx/log.h>
#include <wx/string.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

// The protocol between the viewer and tarnel-decode. One request, one reply, both single
// SOCK_SEQPACKET messages on the helper's standard input; the request carries the open file as
// SCM_RIGHTS. The helper's descriptor 3 is the shared pixel file, which only ever grows.
namespace decodeproto
{
constexpr std::uint32_t kRequestMagic = 0x54524451; // "TRDQ"
constexpr std::uint32_t kReplyMagic = 0x54524452;   // "TRDR"
constexpr int kPixelFd = 3;

// Largest picture the helper decodes, width * height. The shared pixel file is mapped at
// kMaxPixels * 3 bytes on both sides, and the helper's address-space limit is sized from it.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 27;

// Bounds on the loader's messages carried back: enough for any handler's complaints.
constexpr std::uint32_t kMaxMessages = 32;
constexpr std::uint32_t kMaxMessageBytes = 1024;
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Whether a picture of w x h pixels is over the pixel cap or has a centred square larger than
// maxSide; sizes of 0 or less are left to the loader to refuse. The helper refuses such a picture,
// and the viewer refuses a reply that claims to have decoded one.
inline bool OverBudget(std::int64_t w, std::int64_t h, std::int32_t maxSide)
{
    return w > 0 && h > 0 && (w > kMaxPixels / h || std::min(w, h) > maxSide);
}

struct Request
{
    std::uint32_t magic;
    std::int32_t maxSquareSide; // the viewer's budget: refuse a picture whose min(w, h) is larger
};

enum Status : std::uint32_t
{
    kDecoded = 0,  // width x height RGB pixels are in the pixel file, rows back to back
    kFailed = 1,   // the loader could not read the file; its messages say why
    kTooLarge = 2, // width and height, as claimed by the file, are over a budget
};

enum Flags : std::uint32_t
{
    kRetiring = 1, // the helper used up most of its CPU allowance and exits after this reply
};

// Followed by messageCount entries of {uint32 level, uint32 length, length bytes of UTF-8}.
struct ReplyHeader
{
    std::uint32_t magic;
    std::uint32_t status;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t messageCount;
    std::uint32_t flags;
    std::uint32_t decodeMicros; // time spent in the loader, so that the hand-over can be told apart
};
} // namespace decodeproto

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
    // width * height * 3 bytes, read-only, owned by the client and valid until its next Decode.
    const unsigned char *rgb = nullptr;
    std::vector<Message> loaderMessages; // what the toolkit's loader logged, in order
    wxString reason;                     // a plain reason where the viewer knows one, else empty
    std::uint32_t decodeMicros = 0;      // the helper's time in the loader
};

namespace decodeproto
{
// What the viewer knows when a reply comes, to hold each of its fields against.
struct ReplyBounds
{
    std::int32_t maxSide;        // the budget sent with the request
    std::int64_t pixelFileBytes; // size of the shared pixel file now; the helper cannot shrink it
    long long elapsedMicros;     // since the request was sent: the loader cannot have taken longer
};

// Reads a reply that a helper, which a crafted file may have taken over, sent. Every field is held
// against the protocol and the bounds: the status and its sizes, the flags, the time, the message
// count and each message's level, length and UTF-8 text, with no byte left over. On true, out says
// what the helper decoded or why it could not (out.rgb is left for the caller to point at the
// pixels) and retiring whether the helper exits after this reply; false means the reply is not
// one that an honest helper sends, and nothing of it may be used.
bool ParseReply(const unsigned char *data, std::size_t size, const ReplyBounds &bounds, DecodedPicture &out,
                bool &retiring);
} // namespace decodeproto

// Tells the user what became of a decode. After a failure the loader's messages, the reason the
// viewer knows and the message naming the file go to the toolkit's log, which shows them together;
// after a success the loader's complaints (a doubtful colour profile, a tag it does not know) are no
// news to a user who sees the picture, and go to quiet, the viewer's standard error, instead.
void ReportDecode(const wxString &path, const DecodedPicture &decoded, std::FILE *quiet);

class DecodeClient
{
public:
    DecodeClient();
    ~DecodeClient();
    DecodeClient(const DecodeClient &) = delete;
    DecodeClient &operator=(const DecodeClient &) = delete;

    // Decodes the file at path; on failure out.ok is false and out.reason or out.loaderMessages
    // say why. Never throws and never decodes in this process.
    void Decode(const wxString &path, DecodedPicture &out);

    // Starts the helper ahead of the first Decode, so that its start-up overlaps the viewer's
    // own. A helper that fails to start here is started again, and the failure reported, by Decode.
    void Start();

    // Called every kWaitHookMs or so while Decode waits for the helper's answer, so that the
    // caller can keep its window alive; it must not call back into this client.
    void SetWaitHook(std::function<void()> hook) { m_waitHook = std::move(hook); }
    static constexpr int kWaitHookMs = 20;

    // For tests and for a viewer installed elsewhere. Changing the helper stops a running one.
    void SetHelperPath(const wxString &path);
    void SetTimeoutMs(int ms) { m_timeoutMs = ms; }
    void SetMemoryLimit(std::uint64_t bytes) { m_memoryLimit = bytes; }

    const wxString &GetHelperPath() const { return m_helperPath; }
    pid_t GetHelperPid() const { return m_pid; } // 0 when none is running

    static constexpr std::uint64_t kBytesPerSquarePixel = 68;
    // Largest square side that fits memoryLimit, also bounded by the engine.
    static std::int32_t MaxSquareSide(std::uint64_t memoryLimit);

private:
    bool StartHelper(wxString &reason);
    void StopHelper();
    // Reaps the helper that closed its socket or overran the deadline; returns why it stopped.
    wxString ReapHelper(bool kill);
    bool SendRequest(int fd, std::int32_t maxSide);
    bool ReadReply(std::vector<unsigned char> &reply, wxString &reason);

    wxString m_helperPath;
    int m_timeoutMs = 30000;
    std::uint64_t m_memoryLimit;
    pid_t m_pid = 0;
    int m_socket = -1;
    int m_pixelFd = -1;
    unsigned char *m_pixels = nullptr; // kMaxPixels * 3 bytes mapped read-only over m_pixelFd
    long long m_deadlineMs = 0;
    std::function<void()> m_waitHook;
};
