// decode_protocol.h - the wire between the viewer and tarnel-decode, included by both and by
// nothing of either side: the constants both must agree on, the budget rule, the request and the
// reply, with the writer and the reader of each.
//
// One request, one reply, each a single SOCK_SEQPACKET message on the helper's standard input;
// before a reply that says kSquareOnly the helper may send RowsReady messages as the square's rows
// are decoded, each answered by the viewer's RowsTaken, so that the viewer works on them meanwhile
// and the helper passes them through a ring of a few megabytes rather than a whole square.
// The request carries the open picture file as SCM_RIGHTS; the helper never opens anything. The
// helper's descriptor kPixelFd is the shared pixel file, which only ever grows: a decoded picture's
// RGB pixels pass through it, as the reply says.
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
constexpr std::uint32_t kTakenMagic = 0x54524454;   // "TRDT"
constexpr int kPixelFd = 3;

// The largest side of a square that the viewer's pyramids take (their levels are indexed in int),
// and so of any square the helper passes on. The shared pixel file is mapped at kPixelMapBytes on
// both sides, room for such a square's RGB rows back to back, though a decode passes its rows
// through a ring of a few megabytes of it (RingRows); the helper's file-size limit is the same.
constexpr std::int32_t kMaxSquareSide = 46340;
constexpr std::size_t kPixelMapBytes = std::size_t{kMaxSquareSide} * kMaxSquareSide * 3;

// The most pixels a decoder that makes the whole picture may hold at once, whatever the machine:
// the toolkit's own picture counts its RGB bytes in an int.
constexpr std::int64_t kMaxHeldPixels = INT32_MAX / 3;

// The time a decode may take. The viewer waits on the clock for a picture's reply at most
// kDecodeTimeoutSeconds, unless given another time (DecodeClient::SetTimeoutMs), and once it knows
// the picture's size the time that its square takes at kSlowestPixelsPerSecond (DecodeTimeFor)
// more, and kills the helper past that. The
// helper's sandbox bounds the CPU time it may use from the moment it is confined, all its decodes
// together, to kCpuLimitSeconds: room for the largest picture after kRetireCpuSeconds, which is
// when the helper retires, so that the viewer starts a fresh one well before the limit rather than
// have a decode stopped on the time that earlier ones used.
constexpr int kDecodeTimeoutSeconds = 30;
// How fast the slowest sound decode here makes a square's pixels, with room to spare: a
// 2-gigapixel picture in about 3.5 minutes.
constexpr std::int64_t kSlowestPixelsPerSecond = 10'000'000;
constexpr long kRetireCpuSeconds = 30;
constexpr std::uint64_t kCpuLimitSeconds =
    kRetireCpuSeconds +
    2 * (kDecodeTimeoutSeconds + std::int64_t{kMaxSquareSide} * kMaxSquareSide / kSlowestPixelsPerSecond);
// The time that the size of a picture of width x height adds, in milliseconds.
inline long long DecodeTimeFor(std::int64_t width, std::int64_t height)
{
    const std::int64_t side = std::min(width, height);
    return side * side / (kSlowestPixelsPerSecond / 1000);
}

// Bounds on the loader's messages carried back: enough for any handler's complaints.
constexpr std::uint32_t kMaxMessages = 32;
constexpr std::uint32_t kMaxMessageBytes = 1024;
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// The budget of a picture of w x h pixels. Its centred square must be at most maxSide a side, which
// the viewer can hold; and what the helper holds of it at most maxHeld pixels: the square alone
// where the format lets the helper decode just that, else the whole picture. Sizes of 0 or less are
// left to the loader to refuse. The helper refuses a picture over its budget, and the viewer a
// reply that claims to have decoded one.
struct Budget
{
    std::int32_t maxSide;
    std::int64_t maxHeld;
};
inline bool SquareOverBudget(std::int64_t w, std::int64_t h, const Budget &budget)
{
    return w > 0 && h > 0 && std::min(w, h) > budget.maxSide;
}
inline bool OverBudget(std::int64_t w, std::int64_t h, const Budget &budget)
{
    return w > 0 && h > 0 && (w > budget.maxHeld / h || SquareOverBudget(w, h, budget));
}

// The square's rows pass as the file stores them, and the viewer turns them upright as it takes
// them: the orientation says how, numbered as EXIF numbers them (1 to 8), 0 meaning as stored too.
// width and height are the picture's once turned.
constexpr std::int32_t kMaxOrientation = 8;

// The ring through which a square of side pixels passes from the helper to the viewer: as many
// whole rows as ringBytes holds, at least the rowsInFlight that the reader writes before it can
// say they are done, and never more than the square. Row y of the square is at row y % RingRows
// of the ring, which starts at the pixel file's beginning.
inline std::int32_t RingRows(std::int32_t side, std::uint32_t ringBytes, std::int32_t rowsInFlight)
{
    const std::int64_t fit = ringBytes / (std::int64_t{side} * 3);
    return static_cast<std::int32_t>(std::min<std::int64_t>(side, std::max<std::int64_t>(fit, rowsInFlight)));
}
// What the viewer asks for: a few bands of rows, so that the helper decodes the next while the
// viewer takes one.
constexpr std::uint32_t kRingBytes = std::uint32_t{4} << 20;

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
    std::uint32_t ringBytes;    // the ring to pass the square's rows through (RingRows)
    std::uint32_t reserved;     // 0
    std::int64_t maxHeldPixels; // refuse a picture decoded whole of more pixels; at most kMaxHeldPixels
};

enum Status : std::uint32_t
{
    kDecoded = 0,       // width x height RGB pixels are in the pixel file, rows back to back, or
                        // with kSquareOnly the rows of the centred square in the ring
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
    std::int32_t ringRows;      // with kSquareOnly: the ring's rows (RingRows), or 0 for the whole square
    std::int32_t orientation;   // with kSquareOnly: the turn that the square's rows still need
};

// A reply as the helper means it and as the viewer reads it back.
struct Reply
{
    Status status = kFailed;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool retiring = false;
    bool squareOnly = false; // see kSquareOnly
    std::int32_t ringRows = 0;
    std::int32_t orientation = 0;
    std::uint32_t decodeMicros = 0;
    std::vector<LoaderMessage> messages;
};

// Sent any number of times between the request and the reply while a picture's centred square is
// decoded top to bottom into the ring: its first `rows` rows are final, and those the viewer has
// not yet taken are in the ring. width and height are the picture's, as the reply will give them;
// rows only grows, ringRows stays, and the reply that follows says kSquareOnly or kFailed.
//
// The viewer answers each RowsReady with a RowsTaken once it has read the rows it tells of; the
// helper writes a row into the ring only over rows that the viewer has taken, and waits for the
// answer to every RowsReady before its reply, so that nothing of a decode is left unread on
// either side when it ends.
struct RowsReady
{
    std::uint32_t magic;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rows;
    std::int32_t ringRows;    // as in the reply
    std::int32_t orientation; // as in the reply
};
struct RowsTaken
{
    std::uint32_t magic;
    std::int32_t rows; // as the RowsReady answered said
};

// The viewer's side.
bool SendRequest(int socket, int pictureFd, const Budget &budget, std::uint32_t ringBytes);
// Answers a RowsReady; false when the helper has stopped reading its answers.
bool SendRowsTaken(int socket, std::int32_t rows);

// What the viewer knows when a reply comes, to hold each of its fields against.
struct ReplyBounds
{
    Budget budget;               // as sent with the request
    std::int64_t pixelFileBytes; // size of the shared pixel file now; the helper cannot shrink it
    long long elapsedMicros;     // since the request was sent: the loader cannot have taken longer
    RowsReady rows;              // the last RowsReady taken in this exchange; all zero for none
};

// Whether a message from the helper is a RowsReady rather than a reply.
bool IsRowsReady(const unsigned char *data, std::size_t size);

// Reads a RowsReady as ParseReply reads a reply: the sizes against the square-only budget, the
// ring against the square and the pixel file, and against bounds.rows, the last one taken: the same
// picture and ring and more rows, never more than the square's side. False means that nothing of
// it may be used.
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
// Waits for the viewer's RowsTaken: false when the viewer hung up or sent anything else.
bool ReceiveRowsTaken(int socket, std::int32_t &rows);

// The reply's bytes: at most kMaxMessages messages, each cut to kMaxMessageBytes at a character's
// first byte, as many as fit in kMaxReplyBytes.
std::vector<unsigned char> EncodeReply(const Reply &reply);
bool SendReply(int socket, const Reply &reply);
bool SendRowsReady(int socket, const RowsReady &rows);
} // namespace decodeproto
