// decode_protocol.h - the wire between the viewer and tarnel-decode, included by both and by
// nothing of either side: the constants both must agree on, the budget rule, the request and the
// reply, with the writer and the reader of each.
//
// One request, one reply, each a single SOCK_SEQPACKET message on the helper's standard input;
// before a reply that says kSquareOnly the helper may send RowsReady messages as the square's rows
// are decoded, so that the viewer can work on them meanwhile.
// The request carries the open picture file as SCM_RIGHTS; the helper never opens anything. The
// helper's descriptor kPixelFd is the shared pixel file, which only ever grows: a decoded picture's
// RGB pixels are in it, rows back to back, when the reply says so.
//
// The helper runs image handlers on untrusted bytes, so a crafted file may control what it sends:
// the viewer reads a reply with ParseReply, which holds every field against the protocol and
// against what the viewer asked for. The helper in turn reads the request with ReceiveRequest,
// which takes exactly one well-formed request with exactly one descriptor.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace decodeproto
{
constexpr std::uint32_t kRequestMagic = 0x54524451; // "TRDQ"
constexpr std::uint32_t kReplyMagic = 0x54524452;   // "TRDR"
constexpr std::uint32_t kRowsMagic = 0x54524442;    // "TRDB"
constexpr int kPixelFd = 3;

// Largest picture the helper decodes, width * height: 320 Mi pixels (335.5 megapixels), room for the
// centred square of a 23296 x 17472 photo, the largest that cameras make, or for a whole
// 18317 x 18317 picture. The shared pixel file is mapped at kPixelMapBytes on both sides, and the
// helper's limits are sized from it.
constexpr std::int64_t kMaxPixels = std::int64_t{5} << 26;
constexpr std::size_t kPixelMapBytes = static_cast<std::size_t>(kMaxPixels) * 3;

// The time a decode may take. The viewer waits at most kDecodeTimeoutSeconds on the clock for a
// picture's reply, unless given another time (DecodeClient::SetTimeoutMs), and kills the helper
// past that. The helper's sandbox bounds the CPU time it may
// use from the moment it is confined, all its decodes together, to kCpuLimitSeconds; the helper
// retires once it has used kRetireCpuSeconds, so that the viewer starts a fresh one well before the
// limit rather than have a decode stopped on the time that earlier ones used.
constexpr int kDecodeTimeoutSeconds = 30;
constexpr long kRetireCpuSeconds = 30;
constexpr std::uint64_t kCpuLimitSeconds = 90;

// Bounds on the loader's messages carried back: enough for any handler's complaints.
constexpr std::uint32_t kMaxMessages = 32;
constexpr std::uint32_t kMaxMessageBytes = 1024;
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// The side of the largest square of kMaxPixels, and of the largest centred square Tarnel shows when
// the viewer can hold maxSide a side: the one limit that a picture's refused square is told.
constexpr std::int32_t kMaxPixelsSquareSide = 18317;
static_assert(std::int64_t{kMaxPixelsSquareSide} * kMaxPixelsSquareSide <= kMaxPixels &&
                  std::int64_t{kMaxPixelsSquareSide + 1} * (kMaxPixelsSquareSide + 1) > kMaxPixels,
              "the largest square within kMaxPixels");
inline std::int32_t LargestSquareSide(std::int32_t maxSide)
{
    return std::min(maxSide, kMaxPixelsSquareSide);
}

// The budget of a picture of w x h pixels. Its centred square must be at most maxSide a side, which
// the viewer can hold; and what the helper holds of it at most kMaxPixels: the square alone where
// the format lets the helper decode just that, else the whole picture. Sizes of 0 or less are left
// to the loader to refuse. The helper refuses a picture over its budget, and the viewer a reply that
// claims to have decoded one.
inline bool SquareOverBudget(std::int64_t w, std::int64_t h, std::int32_t maxSide)
{
    return w > 0 && h > 0 && std::min(w, h) > LargestSquareSide(maxSide);
}
inline bool OverBudget(std::int64_t w, std::int64_t h, std::int32_t maxSide)
{
    return w > 0 && h > 0 && (w > kMaxPixels / h || SquareOverBudget(w, h, maxSide));
}

// Microseconds on the monotonic clock. Both sides time on it: the helper its loader, the viewer
// the whole exchange, which contains the loader's time.
long long NowMicros();

// Each side rounds its readings down to whole microseconds, so the loader's time may seem to
// exceed the exchange's by up to this much.
constexpr long long kClockSlackMicros = 1000;

struct Request
{
    std::uint32_t magic;
    std::int32_t maxSquareSide; // the viewer's budget: refuse a picture whose min(w, h) is larger
};

enum Status : std::uint32_t
{
    kDecoded = 0,       // width x height RGB pixels are in the pixel file, rows back to back
    kFailed = 1,        // the loader could not read the file; its messages say why
    kTooLarge = 2,      // width and height, as claimed by the file, are over a budget
    kUnknownFormat = 3, // the file is in no format that the helper reads
};

enum Flags : std::uint32_t
{
    kRetiring = 1,   // the helper used up most of its CPU allowance and exits after this reply
    kSquareOnly = 2, // with kDecoded: the pixel file holds only the picture's centred square
};

// The levels a loader's message may carry, numbered as the viewer's toolkit numbers them. A fatal
// error would end the viewer, and status or debug messages are not the loader's.
enum MessageLevel : std::uint32_t
{
    kError = 1,
    kWarning = 2,
    kMessage = 3,
};

struct LoaderMessage
{
    std::uint32_t level;
    std::string text; // UTF-8
};

// On the wire, followed by messageCount entries of {uint32 level, uint32 length, length bytes of
// UTF-8}.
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

// A reply as the helper means it and as the viewer reads it back.
struct Reply
{
    Status status = kFailed;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool retiring = false;
    bool squareOnly = false; // see kSquareOnly
    std::uint32_t decodeMicros = 0;
    std::vector<LoaderMessage> messages;
};

// Sent any number of times between the request and the reply while a picture is decoded top to
// bottom straight into the pixel file: its centred square is there, rows back to back (as with
// kSquareOnly), and the first `rows` of them are final. width and height are the picture's, as the
// reply will give them; rows only grows, and the reply that follows says kSquareOnly or kFailed.
struct RowsReady
{
    std::uint32_t magic;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rows;
};

// The viewer's side.
bool SendRequest(int socket, int pictureFd, std::int32_t maxSquareSide);

// What the viewer knows when a reply comes, to hold each of its fields against.
struct ReplyBounds
{
    std::int32_t maxSide;        // the budget sent with the request
    std::int64_t pixelFileBytes; // size of the shared pixel file now; the helper cannot shrink it
    long long elapsedMicros;     // since the request was sent: the loader cannot have taken longer
    RowsReady rows;              // the last RowsReady taken in this exchange; all zero for none
};

// Whether a message from the helper is a RowsReady rather than a reply.
bool IsRowsReady(const unsigned char *data, std::size_t size);

// Reads a RowsReady as ParseReply reads a reply: the sizes against the square-only budget, the
// square against the pixel file, and against bounds.rows, the last one taken: the same picture and
// more rows, never more than the square's side. False means that nothing of it may be used.
bool ParseRowsReady(const unsigned char *data, std::size_t size, const ReplyBounds &bounds, RowsReady &out);

// Reads a reply that a helper, which a crafted file may have taken over, sent. Every field is held
// against the protocol and the bounds: the status and its sizes, the flags, the time, the message
// count and each message's level, length and UTF-8 text, with no byte left over. Control
// characters other than line breaks and tabs, which could rewrite a terminal that the text goes
// to, come out as U+FFFD. After RowsReady (bounds.rows) only the square-only decode of the same
// picture or a failure may follow. False means the reply is not one that an honest helper sends, and
// nothing of it may be used.
bool ParseReply(const unsigned char *data, std::size_t size, const ReplyBounds &bounds, Reply &out);

// The helper's side. ReceiveRequest is false (with nothing left open) when the viewer hung up or
// sent anything but one well-formed request carrying exactly one descriptor; fd is then -1.
bool ReceiveRequest(int socket, Request &req, int &fd);

// The reply's bytes: at most kMaxMessages messages, each cut to kMaxMessageBytes at a character's
// first byte, as many as fit in kMaxReplyBytes.
std::vector<unsigned char> EncodeReply(const Reply &reply);
bool SendReply(int socket, const Reply &reply);
bool SendRowsReady(int socket, std::int32_t width, std::int32_t height, std::int32_t rows);
} // namespace decodeproto
