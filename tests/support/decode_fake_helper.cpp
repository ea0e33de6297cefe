// Stands in for tarnel-decode in the client's tests, misbehaving in one way per build
// (FAKE_BEHAVIOUR): the client must survive every one of them with an error and no hang. One of
// them only takes its time, for what the viewer does while it waits; another stands for a helper
// that a crafted file has taken over and answers with whatever reply the test chose.
#include "decode_protocol.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
using namespace decodeproto;

enum Behaviour
{
    kCrash = 1,        // dies of an illegal instruction on the first request
    kHang = 2,         // reads the request and never answers
    kShortReply = 3,   // answers with half a reply header
    kClaimsPixels = 4, // claims a decoded picture whose pixels it never writes
    kGarbage = 5,      // answers with bytes that are not a reply at all
    kExitAtOnce = 6,   // exits before reading anything
    kSlow = 7,         // takes kSlowSeconds, then answers a good kSlowWidth x kSlowHeight picture
    kLie = 8,          // answers every request with the reply that the test chose (see Lie)
};

constexpr int kSlowWidth = 120;
constexpr int kSlowHeight = 100;
constexpr unsigned kSlowSeconds = 3;

// The next request, past the viewer's answers to the RowsReady messages sent before it.
bool ReadRequest()
{
    for (;;)
    {
        Request req{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec iov{&req, sizeof req};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (recvmsg(STDIN_FILENO, &msg, 0) <= 0)
            return false;
        if (req.magic != kTakenMagic)
            return true;
    }
}

void Answer(const void *data, std::size_t size)
{
    if (send(STDIN_FILENO, data, size, MSG_NOSIGNAL) < 0)
        _exit(1);
}

// Grows the shared pixel file to at least bytes and fills them: byte i is (i * 7 + 13) mod 256,
// which the tests work out for themselves.
void FillPixels(std::size_t bytes)
{
    struct stat st;
    if (bytes == 0 || fstat(kPixelFd, &st) != 0)
        return;
    if (static_cast<std::size_t>(st.st_size) < bytes && ftruncate(kPixelFd, static_cast<off_t>(bytes)) != 0)
        _exit(1);
    void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, kPixelFd, 0);
    if (map == MAP_FAILED)
        _exit(1);
    auto *rgb = static_cast<unsigned char *>(map);
    for (std::size_t i = 0; i < bytes; ++i)
        rgb[i] = static_cast<unsigned char>(i * 7 + 13);
    munmap(map, bytes);
}

std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Sends the reply that TARNEL_LIE_REPLY's file holds, byte for byte, to this request and every
// later one; first grows the pixel file to TARNEL_LIE_PIXELS bytes where that is set, then sends
// the messages of TARNEL_LIE_BEFORE's file, where that is set, each a length byte and its bytes. With
// TARNEL_LIE_SHRINK set it then tries to cut the pixel file to nothing and writes to the file
// TARNEL_LIE_REPORT names whether that worked ("shrunk") or not ("sealed").
void Lie()
{
    std::ifstream in(Env("TARNEL_LIE_REPLY"), std::ios::binary);
    const std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string pixels = Env("TARNEL_LIE_PIXELS");
    std::ifstream beforeFile(Env("TARNEL_LIE_BEFORE"), std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(beforeFile)), std::istreambuf_iterator<char>());
    do
    {
        if (!pixels.empty())
            FillPixels(std::stoull(pixels));
        for (std::size_t at = 0; at < before.size();
             at += 1 + std::size_t{static_cast<unsigned char>(before[at])})
            Answer(before.data() + at + 1, static_cast<unsigned char>(before[at]));
        Answer(reply.data(), reply.size());
        if (!Env("TARNEL_LIE_SHRINK").empty())
        {
            const bool shrunk = ftruncate(kPixelFd, 0) == 0;
            std::ofstream(Env("TARNEL_LIE_REPORT")) << (shrunk ? "shrunk" : "sealed");
        }
    } while (ReadRequest());
}
} // namespace

int main()
{
    if (FAKE_BEHAVIOUR == kExitAtOnce || !ReadRequest())
        return 0;
    switch (FAKE_BEHAVIOUR)
    {
        case kCrash:
            __builtin_trap();
            break;
        case kHang:
            for (;;)
                pause();
        case kShortReply:
        {
            const ReplyHeader h{kReplyMagic, kDecoded, 4, 4, 0, 0, 0, 0, 0};
            Answer(&h, sizeof h / 2);
            break;
        }
        case kClaimsPixels:
        {
            const ReplyHeader h{kReplyMagic, kDecoded, 3000, 2000, 0, 0, 0, 0, 0};
            Answer(&h, sizeof h);
            break;
        }
        case kGarbage:
        {
            char junk[512];
            for (std::size_t i = 0; i < sizeof junk; ++i)
                junk[i] = static_cast<char>(i * 131 + 7);
            Answer(junk, sizeof junk);
            break;
        }
        case kSlow:
        {
            sleep(kSlowSeconds);
            FillPixels(std::size_t{kSlowWidth} * kSlowHeight * 3);
            const ReplyHeader h{kReplyMagic, kDecoded, kSlowWidth, kSlowHeight, 0, 0, 0, 0, 0};
            Answer(&h, sizeof h);
            break;
        }
        case kLie:
            Lie();
            return 0;
    }
    // Stay until the client hangs up, as a real helper would.
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0)
        ;
    return 0;
}
