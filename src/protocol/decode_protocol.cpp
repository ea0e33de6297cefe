// decode_protocol.cpp - the writers and the distrustful readers of the messages between the viewer
// and its helper.
#include "decode_protocol.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace decodeproto
{
long long NowMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace
{
// The character that text starts with and how many bytes it takes; false when they are not one
// well-formed UTF-8 character (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool NextCharacter(const unsigned char *text, std::size_t left, std::uint32_t &code, std::size_t &length)
{
    const unsigned char b = text[0];
    std::uint32_t min = 0;
    if (b < 0x80)
    {
        code = b;
        length = 1;
        return true;
    }
    if (b >= 0xC2 && b <= 0xDF)
        length = 2, code = b & 0x1Fu, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        length = 3, code = b & 0x0Fu, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        length = 4, code = b & 0x07u, min = 0x10000;
    else
        return false;
    if (left < length)
        return false;
    for (std::size_t i = 1; i < length; ++i)
    {
        if ((text[i] & 0xC0) != 0x80)
            return false;
        code = code << 6 | (text[i] & 0x3Fu);
    }
    return code >= min && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// The loader's text as the user will read it: whole UTF-8, with control characters other than line
// breaks and tabs shown as U+FFFD.
bool LoaderText(const unsigned char *bytes, std::size_t length, std::string &text)
{
    text.clear();
    text.reserve(length);
    for (std::size_t at = 0; at < length;)
    {
        std::uint32_t code = 0;
        std::size_t n = 0;
        if (!NextCharacter(bytes + at, length - at, code, n))
            return false;
        const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        if (control && code != '\n' && code != '\t')
            text += "\xEF\xBF\xBD";
        else
            text.append(reinterpret_cast<const char *>(bytes + at), n);
        at += n;
    }
    return true;
}
} // namespace

bool SendRequest(int socket, int pictureFd, const Budget &budget, std::uint32_t ringBytes)
{
    Request req{kRequestMagic, budget.maxSide, ringBytes, 0, budget.maxHeld};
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
    std::memcpy(CMSG_DATA(c), &pictureFd, sizeof pictureFd);
    for (;;)
    {
        const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(sizeof req);
    }
}

namespace
{
// The messages that follow the header, up to the reply's end: each a level and a length, then its
// text.
bool ParseMessages(const unsigned char *data, std::size_t size, std::uint32_t count,
                   std::vector<LoaderMessage> &messages)
{
    std::size_t pos = sizeof(ReplyHeader);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        std::uint32_t fields[2];
        if (size - pos < sizeof fields)
            return false;
        std::memcpy(fields, data + pos, sizeof fields);
        pos += sizeof fields;
        const std::uint32_t level = fields[0], length = fields[1];
        if (level < kError || level > kMessage || length > kMaxMessageBytes || size - pos < length)
            return false;
        LoaderMessage message{level, std::string()};
        if (!LoaderText(data + pos, length, message.text))
            return false;
        messages.push_back(std::move(message));
        pos += length;
    }
    return pos == size;
}

// Whether a square of side pixels passes through a ring of ringRows (0 for the whole square) that
// the pixel file holds.
bool RingFits(std::int64_t side, std::int32_t ringRows, std::int64_t pixelFileBytes)
{
    const std::int64_t rows = ringRows == 0 ? side : ringRows;
    return ringRows >= 0 && rows <= side && pixelFileBytes >= rows * side * 3;
}

// Whether the size fits what the status says of the picture, the budget and what the viewer has
// already taken of it.
bool SizeFitsStatus(const ReplyHeader &h, const ReplyBounds &bounds)
{
    const std::int64_t w = h.width, hgt = h.height;
    const bool squareOnly = (h.flags & kSquareOnly) != 0;
    if ((squareOnly && h.status != kDecoded) || (!squareOnly && (h.ringRows != 0 || h.orientation != 0)) ||
        h.orientation < 0 || h.orientation > kMaxOrientation)
        return false;
    switch (h.status)
    {
        case kFailed:
        case kUnknownFormat:
            if (w != 0 || hgt != 0)
                return false;
            break;
        case kTooLarge:
            // The helper refuses only what is over a budget, and then says by how much.
            if (!OverBudget(w, hgt, bounds.budget))
                return false;
            break;
        default:
        {
            const bool overBudget =
                squareOnly ? SquareOverBudget(w, hgt, bounds.budget) : OverBudget(w, hgt, bounds.budget);
            if (w <= 0 || hgt <= 0 || overBudget ||
                !(squareOnly ? RingFits(std::min(w, hgt), h.ringRows, bounds.pixelFileBytes)
                             : bounds.pixelFileBytes >= w * hgt * 3))
                return false;
            break;
        }
    }
    // Rows already taken belong to a square-only decode of this picture, which may still fail.
    return bounds.rows.rows == 0 || h.status == kFailed ||
           (h.status == kDecoded && squareOnly && w == bounds.rows.width && hgt == bounds.rows.height &&
            h.ringRows == bounds.rows.ringRows && h.orientation == bounds.rows.orientation);
}
} // namespace

bool ParseReply(const unsigned char *data, std::size_t size, const ReplyBounds &bounds, Reply &out)
{
    out = Reply();
    ReplyHeader h;
    if (size < sizeof h || size > kMaxReplyBytes)
        return false;
    std::memcpy(&h, data, sizeof h);
    if (h.magic != kReplyMagic || h.status > kUnknownFormat ||
        (h.flags & ~std::uint32_t{kRetiring | kSquareOnly}) != 0 || h.messageCount > kMaxMessages ||
        h.decodeMicros > bounds.elapsedMicros)
        return false;
    if (!ParseMessages(data, size, h.messageCount, out.messages) || !SizeFitsStatus(h, bounds))
    {
        out.messages.clear();
        return false;
    }
    out.status = static_cast<Status>(h.status);
    out.width = h.width;
    out.height = h.height;
    out.retiring = (h.flags & kRetiring) != 0;
    out.squareOnly = (h.flags & kSquareOnly) != 0;
    out.ringRows = h.ringRows;
    out.orientation = h.orientation;
    out.decodeMicros = h.decodeMicros;
    return true;
}

bool IsRowsReady(const unsigned char *data, std::size_t size)
{
    std::uint32_t magic = 0;
    if (size >= sizeof magic)
        std::memcpy(&magic, data, sizeof magic);
    return magic == kRowsMagic;
}

bool ParseRowsReady(const unsigned char *data, std::size_t size, const ReplyBounds &bounds, RowsReady &out)
{
    out = RowsReady();
    RowsReady r;
    if (size != sizeof r)
        return false;
    std::memcpy(&r, data, sizeof r);
    const std::int64_t w = r.width, h = r.height, side = std::min(w, h);
    const RowsReady &last = bounds.rows;
    if (r.magic != kRowsMagic || w <= 0 || h <= 0 || SquareOverBudget(w, h, bounds.budget) ||
        !RingFits(side, r.ringRows, bounds.pixelFileBytes) || r.rows <= last.rows || r.rows > side ||
        r.orientation < 0 || r.orientation > kMaxOrientation ||
        (last.rows > 0 && (w != last.width || h != last.height || r.ringRows != last.ringRows ||
                           r.orientation != last.orientation)))
        return false;
    out = r;
    return true;
}

namespace
{
// One message from the other side, and the descriptors that came along with it, each to be kept or
// closed by the caller. Room for more descriptors than any message carries: whatever comes along
// is received and closed, where a buffer cut to fewer would leave the kernel's truncation to sort
// it out.
struct Received
{
    static constexpr std::size_t kRoom = 4;
    ssize_t bytes = -1;
    bool whole = false; // neither the message nor its descriptors were cut
    int fds[kRoom] = {};
    std::size_t fdCount = 0;

    void CloseAll() const
    {
        for (std::size_t i = 0; i < fdCount; ++i)
            close(fds[i]);
    }
};

Received ReceiveMessage(int socket, void *buf, std::size_t size)
{
    iovec iov{buf, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * Received::kRoom)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    Received r;
    do
        r.bytes = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    while (r.bytes < 0 && errno == EINTR);
    for (cmsghdr *c = r.bytes >= 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c != nullptr; c = CMSG_NXTHDR(&msg, c))
    {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int) && r.fdCount < Received::kRoom;
             ++i)
            std::memcpy(&r.fds[r.fdCount++], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
    }
    r.whole = r.bytes >= 0 && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    return r;
}
} // namespace

bool ReceiveRequest(int socket, Request &req, int &fd)
{
    fd = -1;
    const Received r = ReceiveMessage(socket, &req, sizeof req);
    if (r.whole && r.bytes == static_cast<ssize_t>(sizeof req) && req.magic == kRequestMagic &&
        r.fdCount == 1 && req.maxSquareSide >= 1 && req.maxSquareSide <= kMaxSquareSide &&
        req.ringBytes > 0 && req.reserved == 0 && req.maxHeldPixels >= 0 &&
        req.maxHeldPixels <= kMaxHeldPixels)
    {
        fd = r.fds[0];
        return true;
    }
    r.CloseAll();
    return false; // the viewer is gone or speaks another protocol
}

bool ReceiveRowsTaken(int socket, std::int32_t &rows)
{
    RowsTaken taken{};
    const Received r = ReceiveMessage(socket, &taken, sizeof taken);
    // No RowsTaken carries a descriptor: one that comes is closed at once.
    r.CloseAll();
    rows = taken.rows;
    return r.whole && r.bytes == static_cast<ssize_t>(sizeof taken) && taken.magic == kTakenMagic &&
           r.fdCount == 0;
}

std::vector<unsigned char> EncodeReply(const Reply &reply)
{
    const std::uint32_t flags =
        (reply.retiring ? std::uint32_t{kRetiring} : 0) | (reply.squareOnly ? std::uint32_t{kSquareOnly} : 0);
    ReplyHeader header{kReplyMagic, reply.status,       reply.width,    reply.height,     0,
                       flags,       reply.decodeMicros, reply.ringRows, reply.orientation};
    std::vector<unsigned char> buf(sizeof header);
    for (const LoaderMessage &m : reply.messages)
    {
        if (header.messageCount == kMaxMessages)
            break;
        // Cut at a character's first byte: the viewer takes only whole UTF-8.
        std::size_t length = std::min<std::size_t>(m.text.size(), kMaxMessageBytes);
        while (length < m.text.size() && length > 0 && (m.text[length] & 0xC0) == 0x80)
            --length;
        if (buf.size() + 8 + length > kMaxReplyBytes)
            break;
        const std::uint32_t fields[2] = {m.level, static_cast<std::uint32_t>(length)};
        const auto *f = reinterpret_cast<const unsigned char *>(fields);
        buf.insert(buf.end(), f, f + sizeof fields);
        buf.insert(buf.end(), m.text.data(), m.text.data() + length);
        ++header.messageCount;
    }
    std::memcpy(buf.data(), &header, sizeof header);
    return buf;
}

namespace
{
bool SendMessage(int socket, const std::vector<unsigned char> &bytes)
{
    // send, not sendmsg: the helper's filter lets it speak on its socket through sendto alone.
    for (;;)
    {
        const ssize_t n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(bytes.size());
    }
}
} // namespace

bool SendReply(int socket, const Reply &reply)
{
    return SendMessage(socket, EncodeReply(reply));
}

bool SendRowsReady(int socket, const RowsReady &rows)
{
    RowsReady message = rows;
    message.magic = kRowsMagic;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&message);
    return SendMessage(socket, std::vector<unsigned char>(bytes, bytes + sizeof message));
}

bool SendRowsTaken(int socket, std::int32_t rows)
{
    // Never waiting: a helper reads every answer before it sends more than a ring's rows, so one
    // whose socket is full has stopped reading, and the viewer must not hang on it.
    const RowsTaken message{kTakenMagic, rows};
    ssize_t n = 0;
    do
        n = send(socket, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof message);
}
} // namespace decodeproto
