// sandbox.cpp - the helper's confinement: its limits and its system call filter, one table of the
// calls that decoding needs.
#include "sandbox.h"

#include "decode_protocol.h"
#include "memory_policy.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    const rlim_t as = MappedBytes() + DecodeAddressSpace();
    const rlimit space{as, as};
    ok = ok && setrlimit(RLIMIT_AS, &space) == 0;
#endif
    return ok;
}

// One entry of the policy: a call, allowed outright or only when its arguments meet every
// condition given, or answered with an error instead of being run.
struct Rule
{
    int call;
    std::uint32_t action = SCMP_ACT_ALLOW;
    unsigned conditions = 0;
    scmp_arg_cmp arg[2] = {};
};

Rule If(int call, scmp_arg_cmp a)
{
    return {call, SCMP_ACT_ALLOW, 1, {a, {}}};
}

Rule If(int call, scmp_arg_cmp a, scmp_arg_cmp b)
{
    return {call, SCMP_ACT_ALLOW, 2, {a, b}};
}

#if defined(TARNEL_SANDBOX_REPORT)
// Names of the calls by number, resolved before the filter is in place: the handler of a refused
// call may only do what is safe in a signal handler.
constexpr int kNamedCalls = 512;
char g_callNames[kNamedCalls][32];

void ResolveCallNames()
{
    for (int n = 0; n < kNamedCalls; ++n)
    {
        char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, n);
        if (name != nullptr)
            std::snprintf(g_callNames[n], sizeof g_callNames[n], "%s", name);
        std::free(name);
    }
}

void Append(char *&out, const char *text)
{
    while (*text != '\0')
        *out++ = *text++;
}

void ReportRefusedCall(int, siginfo_t *info, void *)
{
    char line[128];
    char *out = line;
    Append(out, "tarnel-decode: the sandbox refused system call ");
    const int call = info->si_syscall;
    char digits[12];
    int count = 0;
    for (unsigned v = static_cast<unsigned>(call); count == 0 || v != 0; v /= 10)
        digits[count++] = static_cast<char>('0' + v % 10);
    while (count > 0)
        *out++ = digits[--count];
    Append(out, " (");
    Append(out, call >= 0 && call < kNamedCalls && g_callNames[call][0] != '\0' ? g_callNames[call] : "?");
    Append(out, ")\n");
    const ssize_t written = write(STDERR_FILENO, line, static_cast<std::size_t>(out - line));
    static_cast<void>(written);
    _exit(kRefusedCallExitStatus);
}

// A refused call traps into ReportRefusedCall instead of killing the process at once.
bool ReportRefusedCalls()
{
    ResolveCallNames();
    struct sigaction action
    {
    };
    action.sa_sigaction = ReportRefusedCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSYS, &action, nullptr) == 0;
}

constexpr std::uint32_t kRefuse = SCMP_ACT_TRAP;
#else
constexpr std::uint32_t kRefuse = SCMP_ACT_KILL_PROCESS;
#endif

// The flags with which the C library's pthread_create calls clone: a thread of this process, sharing
// its memory, descriptors and signal handlers. Any other set, a new process among them, is refused.
constexpr std::uint64_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SYSVSEM | CLONE_SIGHAND |
                                       CLONE_THREAD | CLONE_SETTLS | CLONE_PARENT_SETTID |
                                       CLONE_CHILD_CLEARTID;

// The C library sets itself up for threads once, when the first one starts, installing signal
// handlers that the filter would refuse: one thread started and ended beforehand does that first.
bool SetUpThreads()
{
    pthread_t thread;
    return pthread_create(
               &thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr) == 0 &&
           pthread_join(thread, nullptr) == 0;
}

// What decoding needs once the toolkit is up: reading the file it was given, memory, threads,
// talking on its socket, growing the pixel file, complaining on standard error. No open, no exec,
// no new sockets or processes, nothing executable. Every call not listed is refused.
bool InstallSyscallFilter()
{
    const Rule policy[] = {
        {SCMP_SYS(read)},
        {SCMP_SYS(pread64)},
        {SCMP_SYS(readv)},
        {SCMP_SYS(lseek)},
        {SCMP_SYS(fstat)},
        {SCMP_SYS(close)},
        {SCMP_SYS(brk)},
        {SCMP_SYS(munmap)},
        {SCMP_SYS(mremap)},
        {SCMP_SYS(madvise)},
        {SCMP_SYS(futex)},
        {SCMP_SYS(exit)},
        {SCMP_SYS(exit_group)},
        {SCMP_SYS(rt_sigreturn)},
        {SCMP_SYS(rt_sigprocmask)},
        {SCMP_SYS(getrusage)},
        {SCMP_SYS(clock_gettime)},
        {SCMP_SYS(gettimeofday)},
        {SCMP_SYS(getpid)},
        {SCMP_SYS(gettid)},
        {SCMP_SYS(sched_yield)},
        {SCMP_SYS(fcntl)},
        {SCMP_SYS(sysinfo)},
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer probes whether memory is readable by writing it into a pipe of its own,
        // and takes down its signal stack on exit. It leaves glibc's allocator unused, so that the
        // first call into it, the trim after the first reply, sets it up and draws its random key.
        {SCMP_SYS(getrandom)},
        {SCMP_SYS(pipe2)},
        {SCMP_SYS(sigaltstack)},
        {SCMP_SYS(write)},
        {SCMP_SYS(writev)},
#else
        // Standard output is /dev/null; standard error is the viewer's, for the C library's last
        // words.
        If(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO)),
        If(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)),
        If(SCMP_SYS(writev), SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO)),
        If(SCMP_SYS(writev), SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)),
#endif
        // fstat of an open descriptor comes as newfstatat(fd, "", AT_EMPTY_PATH). A descriptor,
        // which is never a directory here, lets no name be looked up; AT_FDCWD would, and like
        // every negative number it is at least 2^31 as the unsigned 64-bit value that the filter
        // compares, whether the caller extends its sign or not.
        If(SCMP_SYS(newfstatat), SCMP_A0(SCMP_CMP_LT, std::uint64_t{1} << 31),
           SCMP_A3(SCMP_CMP_EQ, AT_EMPTY_PATH)),
        If(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)),
        If(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)),
        // The toolkit asks whether the file is a terminal.
        If(SCMP_SYS(ioctl), SCMP_A1(SCMP_CMP_EQ, TCGETS)),
        If(SCMP_SYS(recvmsg), SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO)),
        If(SCMP_SYS(sendto), SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO)),
        If(SCMP_SYS(ftruncate), SCMP_A0(SCMP_CMP_EQ, kPixelFd)),
        // The HEIF decoders start threads of their own, libde265 always one. clone3 passes its
        // flags in memory, where the filter cannot see them: it is answered as unknown, and the C
        // library falls back to clone, whose flags the filter does see.
        If(SCMP_SYS(clone), SCMP_A0(SCMP_CMP_EQ, kThreadFlags)),
        {SCMP_SYS(clone3), SCMP_ACT_ERRNO(ENOSYS)},
        {SCMP_SYS(set_robust_list)},
        {SCMP_SYS(rseq)},
        // dav1d starts as many threads as the process may use processors, and names them.
        {SCMP_SYS(sched_getaffinity)},
        If(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)),
    };
    scmp_filter_ctx ctx = seccomp_init(kRefuse);
    if (ctx == nullptr)
        return false;
    bool ok = true;
    for (const Rule &rule : policy)
        ok = ok && seccomp_rule_add_array(ctx, rule.action, rule.call, rule.conditions, rule.arg) == 0;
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
#if defined(TARNEL_SANDBOX_REPORT)
    if (!ReportRefusedCalls())
        return false;
#endif
    return SetUpThreads() && SetLimits() && InstallSyscallFilter();
}
