// Stands in for a tarnel-decode that a crafted file has taken over: it speaks the protocol but
// answers every request with whatever reply the test chose, byte for byte.
//
//   TARNEL_LIE_REPLY   file holding the reply to send
//   TARNEL_LIE_PIXELS  grow the pixel file to this many bytes, filled with a pattern, first
//   TARNEL_LIE_SHRINK  set: after replying, try to cut the pixel file to nothing
//   TARNEL_LIE_REPORT  file to write "shrunk" or "sealed" to once the cut was tried
#include "decode_client.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
using namespace decodeproto;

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

std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

void FillPixels(off_t bytes)
{
    if (bytes <= 0 || ftruncate(kPixelFd, bytes) != 0)
        return;
    void *p = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, kPixelFd, 0);
    if (p == MAP_FAILED)
        return;
    auto *pixels = static_cast<unsigned char *>(p);
    for (off_t i = 0; i < bytes; ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 + i / 3);
    munmap(p, static_cast<std::size_t>(bytes));
}
} // namespace

int main()
{
    std::ifstream in(Env("TARNEL_LIE_REPLY"), std::ios::binary);
    const std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string pixels = Env("TARNEL_LIE_PIXELS");
    while (ReadRequest())
    {
        if (!pixels.empty())
            FillPixels(std::stoll(pixels));
        if (send(STDIN_FILENO, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
            return 1;
        if (!Env("TARNEL_LIE_SHRINK").empty())
        {
            const bool shrunk = ftruncate(kPixelFd, 0) == 0;
            std::ofstream(Env("TARNEL_LIE_REPORT")) << (shrunk ? "shrunk" : "sealed");
        }
    }
    return 0;
}
