// Any message on the helper's socket, with no, one or two descriptors attached, through the helper's
// reading of a request. It must take only a well-formed request with exactly one descriptor, and
// leave no descriptor open that it does not hand on.
#include "decode_protocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
int LowestFreeDescriptor()
{
    const int fd = dup(0);
    close(fd);
    return fd;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static int sv[2] = {-1, -1};
    if (sv[0] < 0 && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        std::abort();
    const int before = LowestFreeDescriptor();

    // The first byte says how many descriptors go with the rest of the bytes.
    const int attached = size > 0 ? data[0] % 3 : 0;
    const std::uint8_t *payload = size > 0 ? data + 1 : data;
    const std::size_t payloadSize = size > 0 ? size - 1 : 0;
    int files[2] = {open("/dev/null", O_RDONLY | O_CLOEXEC), open("/dev/null", O_RDONLY | O_CLOEXEC)};
    iovec iov{const_cast<std::uint8_t *>(payload), payloadSize};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof files)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (attached > 0)
    {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<std::size_t>(attached));
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<std::size_t>(attached));
        std::memcpy(CMSG_DATA(c), files, sizeof(int) * static_cast<std::size_t>(attached));
    }
    if (sendmsg(sv[0], &msg, MSG_NOSIGNAL) != static_cast<ssize_t>(payloadSize))
        std::abort();
    close(files[0]);
    close(files[1]);

    decodeproto::Request req{};
    int fd = -1;
    const bool taken = decodeproto::ReceiveRequest(sv[1], req, fd);
    decodeproto::Request sent{};
    if (payloadSize == sizeof sent)
        std::memcpy(&sent, payload, sizeof sent);
    const bool wellFormed =
        attached == 1 && payloadSize == sizeof req && sent.magic == decodeproto::kRequestMagic &&
        sent.maxSquareSide >= 1 && sent.maxSquareSide <= decodeproto::kMaxSquareSide && sent.ringBytes > 0 &&
        sent.reserved == 0 && sent.maxHeldPixels >= 0 && sent.maxHeldPixels <= decodeproto::kMaxHeldPixels;
    if (taken != wellFormed || (taken && fd < 0) || (!taken && fd != -1))
        std::abort();
    if (taken)
        close(fd);
    if (LowestFreeDescriptor() != before)
        std::abort();
    return 0;
}
