// Stands in for tarnel-decode in the client's tests, misbehaving in one way per build
// (FAKE_BEHAVIOUR): the client must survive every one of them with an error and no hang.
#include "decode_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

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
};

bool ReadRequest()
{
    Request req{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{&req, sizeof req};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    return recvmsg(STDIN_FILENO, &msg, 0) > 0;
}

void Reply(const void *data, std::size_t size)
{
    if (send(STDIN_FILENO, data, size, MSG_NOSIGNAL) < 0)
        _exit(1);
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
            const ReplyHeader h{kReplyMagic, kDecoded, 4, 4, 0, 0, 0};
            Reply(&h, sizeof h / 2);
            break;
        }
        case kClaimsPixels:
        {
            const ReplyHeader h{kReplyMagic, kDecoded, 3000, 2000, 0, 0, 0};
            Reply(&h, sizeof h);
            break;
        }
        case kGarbage:
        {
            char junk[512];
            for (std::size_t i = 0; i < sizeof junk; ++i)
                junk[i] = static_cast<char>(i * 131 + 7);
            Reply(junk, sizeof junk);
            break;
        }
    }
    // Stay until the client hangs up, as a real helper would.
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0)
        ;
    return 0;
}
