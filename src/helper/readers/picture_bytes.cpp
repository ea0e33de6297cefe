// picture_bytes.cpp - see picture_bytes.h.
#include "picture_bytes.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <new>

namespace
{
// The mapping that the handler may mend, [start, end), and whether it has. The decode's threads
// read the file meanwhile, so these are set before they start and cleared after they are done.
std::atomic<std::uintptr_t> g_mappedStart{0};
std::atomic<std::uintptr_t> g_mappedEnd{0};
volatile std::sig_atomic_t g_cutShort = 0;
std::uintptr_t g_pageSize = 4096; // asked once, outside the handler

void ReadMissingPagesAsZeros(int, siginfo_t *info, void *)
{
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t start = g_mappedStart.load();
    const std::uintptr_t end = g_mappedEnd.load();
    if (info->si_code != BUS_ADRERR || at < start || at >= end)
        _exit(128 + SIGBUS);
    // From the missing page to the end: a file cut short has lost all of them. The faulting read
    // is taken again on return, and finds a page of zeros.
    const std::uintptr_t intoPage = at & (g_pageSize - 1);
    unsigned char *page = static_cast<unsigned char *>(info->si_addr) - intoPage;
    void *zeros =
        mmap(page, end - (at - intoPage), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED)
        _exit(128 + SIGBUS);
    g_cutShort = 1;
}

bool ReadIntoMemory(int fd, std::size_t size, std::unique_ptr<unsigned char[]> &read, std::size_t &got,
                    std::string &error)
{
    // One byte more than the file, so that even an empty file's bytes have an address.
    read.reset(new (std::nothrow) unsigned char[size + 1]);
    if (read == nullptr)
    {
        error = "Not enough memory to read the file.";
        return false;
    }
    got = 0;
    while (got < size)
    {
        const ssize_t n = pread(fd, read.get() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = "The file cannot be read.";
            return false;
        }
        if (n == 0)
            break; // cut short while being read: the rest is judged like any truncated file
        got += static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

PictureBytes::~PictureBytes()
{
    if (m_mapping == nullptr)
        return;
    g_mappedStart = 0;
    g_mappedEnd = 0;
    munmap(m_mapping, m_size);
}

bool PictureBytes::CutShort() const
{
    return m_mapping != nullptr && g_cutShort != 0;
}

bool ReadWholeFile(int fd, PictureBytes &bytes, std::string &error)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0)
    {
        error = "The file cannot be read.";
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // An empty file has nothing to map, and what is not a regular file may not be mappable.
    void *mapping =
        S_ISREG(st.st_mode) && size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    if (mapping != MAP_FAILED)
    {
        g_cutShort = 0;
        g_mappedStart = reinterpret_cast<std::uintptr_t>(mapping);
        g_mappedEnd = reinterpret_cast<std::uintptr_t>(mapping) + size;
        bytes.m_mapping = mapping;
        bytes.m_data = static_cast<const unsigned char *>(mapping);
        bytes.m_size = size;
        return true;
    }
    if (!ReadIntoMemory(fd, size, bytes.m_read, bytes.m_size, error))
        return false;
    bytes.m_data = bytes.m_read.get();
    return true;
}

bool CatchCutShortFiles()
{
    g_pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action
    {
    };
    action.sa_sigaction = ReadMissingPagesAsZeros;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
}
