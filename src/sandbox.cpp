#include "sandbox.h"

#include "decode_protocol.h"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

using namespace decodeproto;

namespace
{
#if !defined(__SANITIZE_ADDRESS__)
// Pages the process has mapped so far, to size the address-space limit above them.
rlim_t MappedBytes()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f != nullptr)
    {
        if (std::fscanf(f, "%lu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}
#endif

bool SetLimits()
{
    const rlimit none{0, 0};
    const rlim_t used = static_cast<rlim_t>(CpuSecondsUsed());
    const rlimit cpu{used + kCpuLimitSeconds, used + kCpuLimitSeconds + 5};
    const rlimit fsize{rlim_t{kPixelMapBytes}, rlim_t{kPixelMapBytes}};
    bool ok = setrlimit(RLIMIT_CORE, &none) == 0 && setrlimit(RLIMIT_CPU, &cpu) == 0 &&
              setrlimit(RLIMIT_FSIZE, &fsize) == 0;
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of shadow memory up front; its build goes without.
    const rlim_t as = MappedBytes() + kDecodeAddressSpace;
    const rlimit space{as, as};
    ok = ok && setrlimit(RLIMIT_AS, &space) == 0;
#endif
    return ok;
}

bool Allow(scmp_filter_ctx ctx, int call)
{
    return seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0;
}

bool AllowIf(scmp_filter_ctx ctx, int call, scmp_arg_cmp condition)
{
    return seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, condition) == 0;
}

// What decoding needs once the toolkit is up: reading the file it was given, memory, talking on
// its socket, growing the pixel file, complaining on standard error. No open, no exec, no new
// sockets, processes or threads, nothing executable.
bool InstallSyscallFilter()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (ctx == nullptr)
        return false;
    const int anywhere[] = {
        SCMP_SYS(read),       SCMP_SYS(pread64),       SCMP_SYS(readv),
        SCMP_SYS(lseek),      SCMP_SYS(fstat),         SCMP_SYS(close),
        SCMP_SYS(brk),        SCMP_SYS(munmap),        SCMP_SYS(mremap),
        SCMP_SYS(madvise),    SCMP_SYS(futex),         SCMP_SYS(exit),
        SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn),  SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(getrusage),  SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday),
        SCMP_SYS(getpid),     SCMP_SYS(gettid),        SCMP_SYS(sched_yield),
        SCMP_SYS(fcntl),      SCMP_SYS(sysinfo),
    };
    bool ok = true;
    for (int call : anywhere)
        ok = ok && Allow(ctx, call);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer probes whether memory is readable by writing it into a pipe of its own,
    // and takes down its signal stack on exit.
    ok = ok && Allow(ctx, SCMP_SYS(pipe2)) && Allow(ctx, SCMP_SYS(sigaltstack)) &&
         Allow(ctx, SCMP_SYS(write)) && Allow(ctx, SCMP_SYS(writev));
#else
    // Standard output is /dev/null; standard error is the viewer's, for the C library's last words.
    for (int call : {SCMP_SYS(write), SCMP_SYS(writev)})
        ok = ok && AllowIf(ctx, call, SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO)) &&
             AllowIf(ctx, call, SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO));
#endif
    // fstat of an open descriptor comes as newfstatat(fd, "", AT_EMPTY_PATH). A descriptor, which
    // is never a directory here, lets no name be looked up; AT_FDCWD would, and like every
    // negative number it is at least 2^31 as the unsigned 64-bit value that the filter compares,
    // whether the caller extends its sign or not.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 2,
                                SCMP_A0(SCMP_CMP_LT, std::uint64_t{1} << 31),
                                SCMP_A3(SCMP_CMP_EQ, AT_EMPTY_PATH)) == 0;
    ok = ok && AllowIf(ctx, SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    ok = ok && AllowIf(ctx, SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    // The toolkit asks whether the file is a terminal.
    ok = ok && AllowIf(ctx, SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, TCGETS));
    ok = ok && AllowIf(ctx, SCMP_SYS(recvmsg), SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO));
    ok = ok && AllowIf(ctx, SCMP_SYS(sendto), SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO));
    ok = ok && AllowIf(ctx, SCMP_SYS(ftruncate), SCMP_A0(SCMP_CMP_EQ, kPixelFd));
    ok = ok && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}
} // namespace

long CpuSecondsUsed()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec;
}

bool ConfineDecoder()
{
    return SetLimits() && InstallSyscallFilter();
}
