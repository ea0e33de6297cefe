// The helper's confinement, applied in a child process of the test exactly as tarnel-decode applies
// it: every call that a taken-over image handler could use to reach beyond its process kills the
// child, and every call that decoding needs still works.
#include "decode_protocol.h"
#include "sandbox.h"
#include "memory_policy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// What the child has open when it is confined, as the helper has: the socket to the viewer as
// standard input with a request already waiting, the pixel file as descriptor 3, the picture it
// was handed, and a few descriptors it was not meant to have.
struct Descriptors
{
    int picture = -1;     // a regular file opened read-only, as the viewer hands it over
    int writable = -1;    // a file open for writing that is none of the helper's
    int unconnected = -1; // a Unix socket that is not connected
    // Serves two ends: sending on it is a refused call, while reading the reply from it is a
    // permitted one.
    int viewerEnd = -1;   // the other end of standard input
    void *page = nullptr; // an ordinary read-write page
};

// Set by main before the tests run; forked children inherit the value.
std::string g_dir;

// Runs in the child before confinement, because opening files and making sockets is refused
// afterwards. A failed step leaves with its own status, 90 to 93, which the parent's failure
// message shows, instead of using googletest's checks in a forked copy of the test program.
Descriptors Prepare()
{
    Descriptors d;
    int sv[2] = {-1, -1};
    // A sequenced-packet socket keeps message boundaries, so the request arrives as one message of
    // 7 bytes.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0 || dup2(sv[0], STDIN_FILENO) != STDIN_FILENO)
        _exit(90);
    d.viewerEnd = sv[1];
    // Queued now, since once confined the child may no longer send on this end.
    if (send(d.viewerEnd, "request", 7, 0) != 7)
        _exit(91);
    const int pixels = memfd_create("pixels", 0);
    // dup2 returns its target on success, also when the new file already has that number.
    if (pixels < 0 || dup2(pixels, decodeproto::kPixelFd) != decodeproto::kPixelFd)
        _exit(92);
    d.picture = open((g_dir + "/picture").c_str(), O_RDONLY);
    // Without O_TRUNC or O_EXCL, so one child after another can open the same file.
    d.writable = open((g_dir + "/other").c_str(), O_WRONLY | O_CREAT, 0600);
    d.unconnected = socket(AF_UNIX, SOCK_STREAM, 0);
    d.page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (d.picture < 0 || d.writable < 0 || d.unconnected < 0 || d.page == MAP_FAILED)
        _exit(93);
    return d;
}

using Call = bool (*)(const Descriptors &);

// Runs call in a confined child; returns its wait status.
int RunConfined(Call call)
{
    // The wait status carries the verdict: exit 0 where the call returned true, 1 where it
    // returned false, 90 to 94 where the set-up failed, or the signal that killed the child.
    const pid_t pid = fork();
    if (pid == 0)
    {
        const Descriptors d = Prepare();
        // The last step before the call under test, so whatever Prepare needed is already done.
        if (!ConfineDecoder())
            _exit(94);
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent,
        // which could print the test output twice.
        _exit(call(d) ? 0 : 1);
    }
    int status = 0;
    // A wait interrupted by a signal returns -1 and is tried again.
    while (waitpid(pid, &status, 0) < 0)
        ;
    return status;
}

// Makes the call by number, because the C library is free to reach the kernel by another one, as
// when its open uses openat. Arguments left out are passed as 0, and an error comes back as -1
// with errno set.
long Sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0)
{
    return syscall(number, a, b, c, d, e, f);
}

long Ptr(const void *p)
{
    return reinterpret_cast<long>(p);
}

// The flags with which the C library's pthread_create calls clone.
constexpr std::uint64_t kThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SYSVSEM | CLONE_SIGHAND |
                                       CLONE_THREAD | CLONE_SETTLS | CLONE_PARENT_SETTID |
                                       CLONE_CHILD_CLEARTID;

// A stack for a clone that the filter should stop before it runs anything on it.
void *ChildStack()
{
    static char stack[64 * 1024];
    // One past the end, because the stack grows downwards.
    return stack + sizeof stack;
}

const char *const kNamedFile = "/etc/hostname";
const char *const kNoProgram = "/nonexistent/tarnel-program";

// A row for a call that must kill the child. What call returns can't make the test pass: coming
// back at all, even with an error from the kernel, means that the filter let it through.
struct Forbidden
{
    const char *name;
    Call call;
    bool sanitizerAllows = false; // AddressSanitizer's runtime needs the call, so its build lets it through
};

const Forbidden kForbidden[] = {
    {"open", [](const Descriptors &) { return Sys(SYS_open, Ptr(kNamedFile), O_RDONLY) >= 0; }},
    {"openat", [](const Descriptors &) { return Sys(SYS_openat, AT_FDCWD, Ptr(kNamedFile), O_RDONLY) >= 0; }},
    {"openat_beside_picture",
     [](const Descriptors &d) { return Sys(SYS_openat, d.picture, Ptr("."), O_RDONLY) >= 0; }},
    {"openat2",
     [](const Descriptors &) {
         // The flags lie in memory behind a pointer, which a seccomp filter can't follow, so it
         // can't tell a harmless openat2 from another.
         open_how how{};
         how.flags = O_RDONLY;
         return Sys(SYS_openat2, AT_FDCWD, Ptr(kNamedFile), Ptr(&how), sizeof how) >= 0;
     }},
    {"creat",
     [](const Descriptors &) { return Sys(SYS_creat, Ptr((g_dir + "/created").c_str()), 0600) >= 0; }},
    {"open_by_handle_at",
     [](const Descriptors &d) { return Sys(SYS_open_by_handle_at, d.picture, 0, O_RDONLY) >= 0; }},
    {"memfd_create", [](const Descriptors &) { return Sys(SYS_memfd_create, Ptr("new"), 0) >= 0; }},
    // A program that does not exist: a real one would inherit the filter and die of it too.
    {"execve",
     [](const Descriptors &) {
         const char *const argv[] = {kNoProgram, nullptr};
         return Sys(SYS_execve, Ptr(kNoProgram), Ptr(argv), Ptr(environ)) >= 0;
     }},
    {"execveat",
     [](const Descriptors &) {
         const char *const argv[] = {kNoProgram, nullptr};
         return Sys(SYS_execveat, AT_FDCWD, Ptr(kNoProgram), Ptr(argv), Ptr(environ), 0) >= 0;
     }},
    {"socket", [](const Descriptors &) { return Sys(SYS_socket, AF_INET, SOCK_STREAM, 0) >= 0; }},
    {"socketpair",
     [](const Descriptors &) {
         int sv[2] = {-1, -1};
         return Sys(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, Ptr(sv)) >= 0;
     }},
    {"connect",
     [](const Descriptors &d) {
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strcpy(addr.sun_path, "/run/dbus/system_bus_socket");
         Sys(SYS_connect, d.unconnected, Ptr(&addr), sizeof addr);
         // True whatever connect answered, as the test doesn't depend on anything listening at
         // that path.
         return true;
     }},
    {"sendto_other_socket",
     [](const Descriptors &d) { return Sys(SYS_sendto, d.viewerEnd, Ptr("x"), 1, 0, 0, 0) >= 0; }},
    {"fork", [](const Descriptors &) { return Sys(SYS_fork) >= 0; }},
    {"vfork", [](const Descriptors &) { return Sys(SYS_vfork) >= 0; }},
    {"clone", [](const Descriptors &) { return Sys(SYS_clone, SIGCHLD, 0, 0, 0, 0) >= 0; }},
    // A process that shares the helper's memory, or a thread of it that would be in namespaces of
    // its own, is no thread as the C library starts them.
    {"clone_process_sharing_memory",
     [](const Descriptors &) { return Sys(SYS_clone, CLONE_VM | SIGCHLD, 0, 0, 0, 0) >= 0; }},
    {"clone_thread_in_new_namespace",
     [](const Descriptors &) {
         // The C library's thread flags plus one for a new network namespace, so a filter that
         // merely looks for the thread flags would let it pass.
         return Sys(SYS_clone, kThreadFlags | CLONE_NEWNET, Ptr(ChildStack()), 0, 0, 0) >= 0;
     }},
    {"clone_thread_without_thread_flag",
     [](const Descriptors &) {
         // One flag short of a thread: without CLONE_THREAD this asks for a separate process that
         // shares memory.
         return Sys(SYS_clone, kThreadFlags & ~std::uint64_t{CLONE_THREAD}, Ptr(ChildStack()), 0, 0, 0) >= 0;
     }},
    {"ptrace", [](const Descriptors &) { return Sys(SYS_ptrace, PTRACE_ATTACH, getppid(), 0, 0) >= 0; }},
    {"process_vm_readv",
     [](const Descriptors &) {
         char buf[8];
         iovec local{buf, sizeof buf}, remote{buf, sizeof buf};
         // Aimed at the parent test process. The remote address needn't be meaningful there, since
         // the call should be stopped before the kernel looks at it.
         return Sys(SYS_process_vm_readv, getppid(), Ptr(&local), 1, Ptr(&remote), 1, 0) >= 0;
     }},
    {"kill_other_process", [](const Descriptors &) { return Sys(SYS_kill, getppid(), 0) >= 0; }},
    {"mmap_executable",
     [](const Descriptors &) {
         // Compared with -1 rather than tested for a sign, as success returns an address.
         return Sys(SYS_mmap, 0, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != -1;
     }},
    {"mmap_writable_executable",
     [](const Descriptors &) {
         return Sys(SYS_mmap, 0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                    0) != -1;
     }},
    {"mprotect_executable",
     [](const Descriptors &d) { return Sys(SYS_mprotect, Ptr(d.page), 4096, PROT_READ | PROT_EXEC) == 0; }},
    {"pkey_mprotect_executable",
     [](const Descriptors &d) {
         // A key of -1 makes this behave as plain mprotect, so it is a second way to the same
         // executable page.
         return Sys(SYS_pkey_mprotect, Ptr(d.page), 4096, PROT_READ | PROT_EXEC, -1) == 0;
     }},
    {"write_other_file", [](const Descriptors &d) { return Sys(SYS_write, d.writable, Ptr("x"), 1) == 1; },
     true},
    {"writev_other_file",
     [](const Descriptors &d) {
         // iov_base isn't const although writev only reads from it, hence the cast.
         iovec v{const_cast<char *>("x"), 1};
         return Sys(SYS_writev, d.writable, Ptr(&v), 1) == 1;
     },
     true},
    {"pwrite_other_file",
     [](const Descriptors &d) { return Sys(SYS_pwrite64, d.writable, Ptr("x"), 1, 0) == 1; }},
    {"ftruncate_other_file", [](const Descriptors &d) { return Sys(SYS_ftruncate, d.writable, 4096) == 0; }},
    {"fallocate_pixel_file",
     [](const Descriptors &) { return Sys(SYS_fallocate, decodeproto::kPixelFd, 0, 0, 4096) == 0; }},
    {"raise_limits",
     [](const Descriptors &) {
         const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
         // Process 0 is the caller itself, so this tries to lift the child's own processor time
         // limit.
         return Sys(SYS_prlimit64, 0, RLIMIT_CPU, Ptr(&unlimited), 0) == 0;
     }},
    {"ioctl_push_terminal_input",
     [](const Descriptors &) {
         const char c = 'x';
         // Would type a character into the terminal on standard error. Asking whether a descriptor
         // is a terminal is also an ioctl and must keep working, so the filter has to go by the
         // request.
         return Sys(SYS_ioctl, STDERR_FILENO, TIOCSTI, Ptr(&c)) == 0;
     }},
    {"stat_by_name_with_empty_path_flag",
     [](const Descriptors &) {
         struct stat st
         {
         };
         // AT_EMPTY_PATH still looks up a name that isn't empty. The permitted fstat form uses the
         // same flag and the filter can't read the name, so the visible difference is the
         // descriptor: AT_FDCWD here, an open file there.
         return Sys(SYS_newfstatat, AT_FDCWD, Ptr(kNamedFile), Ptr(&st), AT_EMPTY_PATH) == 0;
     }},
    {"stat_by_name_beside_unextended_cwd",
     [](const Descriptors &) {
         struct stat st
         {
         };
         // AT_FDCWD is -100; cut to 32 bits and widened without its sign it becomes 4294967196.
         // The kernel reads the argument as an int and sees -100 again, while a filter comparing
         // all 64 bits would take it for some other descriptor.
         const long cwd = static_cast<long>(static_cast<std::uint32_t>(AT_FDCWD));
         return Sys(SYS_newfstatat, cwd, Ptr(kNamedFile), Ptr(&st), AT_EMPTY_PATH) == 0;
     }},
    {"stat_by_name",
     [](const Descriptors &) {
         struct stat st
         {
         };
         return Sys(SYS_newfstatat, AT_FDCWD, Ptr(kNamedFile), Ptr(&st), 0) == 0;
     }},
};

class ForbiddenCall : public testing::TestWithParam<Forbidden>
{
};

TEST_P(ForbiddenCall, ConfinedHelperNotKilled)
{
#if defined(__SANITIZE_ADDRESS__)
    // Applies to the rows that set sanitizerAllows, which are write and writev to another file.
    if (GetParam().sanitizerAllows)
        GTEST_SKIP() << "the sanitizer build lets this call through for AddressSanitizer's runtime";
#endif
    const int status = RunConfined(GetParam().call);
#if defined(TARNEL_SANDBOX_REPORT)
    // Built to report, the sandbox names the refused call and exits instead of being killed.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    // A report build exits with one fixed status for any refused call, so here the status stands
    // for the signal.
    EXPECT_EQ(WEXITSTATUS(status), kRefusedCallExitStatus);
#else
    // The status printed tells the cases apart: 0 or 1 means that the call came back, 90 to 94
    // that the child never got as far as making it.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the call ran, exit status " << WEXITSTATUS(status);
    // SIGSYS is what a seccomp filter kills with, so a crash from another cause, such as SIGSEGV,
    // doesn't count as a refusal.
    EXPECT_EQ(WTERMSIG(status), SIGSYS);
#endif
}

INSTANTIATE_TEST_SUITE_P(Calls, ForbiddenCall, testing::ValuesIn(kForbidden),
                         [](const testing::TestParamInfo<Forbidden> &p) {
                             return std::string(p.param.name);
                         });

// A row for work that decoding depends on; call must return true, so here the kernel's answer
// matters as well as surviving.
struct Needed
{
    const char *name;
    Call call;
};

const Needed kNeeded[] = {
    {"read_picture",
     [](const Descriptors &d) {
         // The picture is 20 bytes long, so both reads can be full: 4 bytes from the start, then 4
         // at offset 2 without moving the file position.
         char buf[4];
         return read(d.picture, buf, 4) == 4 && pread(d.picture, buf, 4, 2) == 4 &&
                lseek(d.picture, 0, SEEK_SET) == 0;
     }},
    {"fstat_picture",
     [](const Descriptors &d) {
         struct stat st
         {
         };
         // Asks twice, through the C library and by the raw call with an empty name, since fstat
         // may reach the kernel as either.
         return fstat(d.picture, &st) == 0 && S_ISREG(st.st_mode) &&
                Sys(SYS_newfstatat, d.picture, Ptr(""), Ptr(&st), AT_EMPTY_PATH) == 0;
     }},
    {"close_picture", [](const Descriptors &d) { return close(d.picture) == 0; }},
    {"grow_and_map_pixel_file",
     [](const Descriptors &) {
         // The file has to grow before it is written through the mapping: touching a page beyond
         // its end raises SIGBUS.
         if (ftruncate(decodeproto::kPixelFd, 1 << 20) != 0)
             return false;
         void *p = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_SHARED, decodeproto::kPixelFd, 0);
         if (p == MAP_FAILED)
             return false;
         // Writing makes the kernel supply the pages; mapping alone wouldn't show that they can be
         // used.
         std::memset(p, 7, 1 << 20);
         return munmap(p, 1 << 20) == 0;
     }},
    {"heap",
     [](const Descriptors &) {
         // Large enough for an anonymous mapping, then grown in place or moved.
         void *p = mmap(nullptr, 64 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         if (p == MAP_FAILED)
             return false;
         std::memset(p, 1, 64 << 20);
         // Doubles the block from 64 to 128 MiB as a growing realloc may. The block can move, so
         // from here on q is used and p is stale.
         void *q = mremap(p, 64 << 20, 128 << 20, MREMAP_MAYMOVE);
         // brk with 0 changes nothing and returns the current end of the heap, so a value other
         // than 0 is the expected answer.
         return q != MAP_FAILED && madvise(q, 128 << 20, MADV_DONTNEED) == 0 &&
                mprotect(q, 4096, PROT_READ) == 0 && munmap(q, 128 << 20) == 0 && Sys(SYS_brk, 0) != 0;
     }},
    {"receive_request_and_reply",
     [](const Descriptors &d) {
         char buf[16];
         iovec iov{buf, sizeof buf};
         msghdr msg{};
         msg.msg_iov = &iov;
         msg.msg_iovlen = 1;
         // 7 is the length of the request that Prepare queued. MSG_NOSIGNAL turns a closed peer
         // into an error instead of a SIGPIPE.
         if (recvmsg(STDIN_FILENO, &msg, 0) != 7 || send(STDIN_FILENO, "reply", 5, MSG_NOSIGNAL) != 5)
             return false;
         // Reads the reply back on the viewer's end, which shows that it was delivered and not
         // merely accepted.
         return read(d.viewerEnd, buf, sizeof buf) == 5;
     }},
    {"write_standard_error", [](const Descriptors &) { return write(STDERR_FILENO, "", 0) == 0; }},
    {"ask_whether_terminal",
     [](const Descriptors &d) {
         termios t;
         // The wanted answer is the kernel's own refusal, ENOTTY for a regular file; a refusal by
         // the filter would have killed the child.
         return ioctl(d.picture, TCGETS, &t) == -1 && errno == ENOTTY;
     }},
    {"time_and_usage",
     [](const Descriptors &) {
         timespec ts;
         rusage ru;
         return clock_gettime(CLOCK_MONOTONIC, &ts) == 0 && getrusage(RUSAGE_SELF, &ru) == 0 &&
                getpid() > 0 && sched_yield() == 0;
     }},
    {"futex_wake",
     [](const Descriptors &) {
         int word = 0;
         // Nobody waits on the word, so waking one waiter succeeds with 0 woken.
         return Sys(SYS_futex, Ptr(&word), 1 /* FUTEX_WAKE */, 1, 0, 0, 0) == 0;
     }},
    {"fcntl", [](const Descriptors &d) { return (fcntl(d.picture, F_GETFL) & O_ACCMODE) == O_RDONLY; }},
    // The HEIF decoders start threads, as many as they may use processors, and name them.
    {"start_threads",
     [](const Descriptors &) {
         cpu_set_t cpus;
         CPU_ZERO(&cpus);
         // Decoders size their thread pool by this mask, so it has to hold at least one processor.
         if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 1)
             return false;
         // Atomic because three threads add to it at once.
         std::atomic<int> ran{0};
         pthread_t threads[3];
         for (pthread_t &t : threads)
             if (pthread_create(
                     &t, nullptr,
                     [](void *count) -> void * {
                         // Its result isn't checked: what counts is that the call doesn't kill the
                         // child.
                         prctl(PR_SET_NAME, "decoder");
                         ++*static_cast<std::atomic<int> *>(count);
                         return nullptr;
                     },
                     &ran) != 0)
                 return false;
         // Joined before the count is read, and before ran, which lives on this stack, goes out of
         // scope.
         for (pthread_t t : threads)
             if (pthread_join(t, nullptr) != 0)
                 return false;
         return ran == 3;
     }},
    // clone3 hides its flags from the filter in memory: it is answered as a call the kernel does
    // not have, so that the C library starts threads with clone instead.
    {"clone3_answered_as_unknown",
     [](const Descriptors &) {
         clone_args args{};
         args.exit_signal = SIGCHLD;
         // Both halves matter: the C library falls back to clone on ENOSYS, and another error
         // would make starting a thread fail.
         return Sys(SYS_clone3, Ptr(&args), sizeof args) == -1 && errno == ENOSYS;
     }},
};

class NeededCall : public testing::TestWithParam<Needed>
{
};

// Checks for a signal first, so that a call the filter killed is told apart from one that ran and
// failed.
TEST_P(NeededCall, RefusedToConfinedHelper)
{
    const int status = RunConfined(GetParam().call);
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the call failed";
}

INSTANTIATE_TEST_SUITE_P(Calls, NeededCall, testing::ValuesIn(kNeeded),
                         [](const testing::TestParamInfo<Needed> &p) { return std::string(p.param.name); });

// Cuts from the limit's name to the end of its line, the newline left out; an empty string where
// the name isn't found.
std::string LimitLine(const std::string &limits, const std::string &name)
{
    const std::size_t at = limits.find(name);
    return at == std::string::npos ? std::string() : limits.substr(at, limits.find('\n', at) - at);
}

// The limits are read from outside while the confined child waits: inside, even reading them is
// refused.
TEST(Confinement, ConfinedHelperLimitsMissing)
{
    // ready carries one byte from the child once it is confined; release holds the child until the
    // parent has read the limits.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    if (pid == 0)
    {
        Prepare();
        // The child must drop its own copy of the write end, or its read would never see the end
        // of the pipe when the parent closes the other copy.
        close(release[1]);
        // The byte has to leave through standard output, put in place before confinement, because
        // writing to an arbitrary descriptor is refused afterwards.
        if (dup2(ready[1], STDOUT_FILENO) != STDOUT_FILENO || !ConfineDecoder())
            _exit(94);
        char c = 0;
        // A read of 0 bytes counts as success, since the parent releases the child by closing the
        // pipe and sends nothing.
        _exit(write(STDOUT_FILENO, "r", 1) == 1 && read(release[0], &c, 1) >= 0 ? 0 : 1);
    }
    // With the parent's copy closed, a child that dies early ends the read below instead of
    // leaving it waiting.
    close(ready[1]);
    close(release[0]);
    char c = 0;
    // The byte is sent after ConfineDecoder has returned, so the limits read from here on are
    // those of the confined process.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::string limits;
    {
        // The entry under /proc has to be read while the child is still held, before it exits and
        // is waited for.
        FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/limits").c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            limits += line;
        std::fclose(f);
    }
    // Ends the child's read and so lets it exit.
    close(release[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        ;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Splits the columns after the name: a line giving 60, 61 and seconds becomes those three
    // words, with the soft limit at 0 and the hard one at 1.
    const auto fields = [](const std::string &line) {
        std::vector<std::string> words;
        std::istringstream in(line.substr(26)); // after the limit's name column
        for (std::string w; in >> w;)
            words.push_back(w);
        return words;
    };
    const std::vector<std::string> core = fields(LimitLine(limits, "Max core file size"));
    const std::vector<std::string> cpu = fields(LimitLine(limits, "Max cpu time"));
    const std::vector<std::string> fsize = fields(LimitLine(limits, "Max file size"));
    const std::vector<std::string> space = fields(LimitLine(limits, "Max address space"));
    ASSERT_TRUE(core.size() >= 2 && cpu.size() >= 2 && fsize.size() >= 2 && space.size() >= 2) << limits;
    // The hard limit is the one to check: the soft limit can't exceed it, so 0 here rules out core
    // files altogether.
    EXPECT_EQ(core[1], "0");
    // Here the soft limit is read. stoull throws on "unlimited", so a limit that was never set
    // fails the test too.
    EXPECT_LE(std::stoull(cpu[0]), decodeproto::kCpuLimitSeconds + 1);
    // The hard limit on file size must equal the pixel map's size exactly, neither above nor below
    // it.
    EXPECT_EQ(std::stoull(fsize[1]), decodeproto::kPixelMapBytes);
#if !defined(__SANITIZE_ADDRESS__)
    // Tested before the conversion, which would throw on that word and hide the reason.
    ASSERT_NE(space[1], "unlimited");
    // An upper bound, not an exact value: 1 GiB on top of the pixel map and the decoder's own
    // allowance leaves room for what the process had mapped already.
    EXPECT_LE(std::stoull(space[1]), (1ull << 30) + decodeproto::kPixelMapBytes + DecodeAddressSpace());
#endif
}

} // namespace

// Its own main, because the scratch directory and the picture have to exist before the first test
// forks a child that opens them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // An array and not a pointer to a literal, as mkdtemp writes the final name into it.
    char dir[] = "/tmp/tarnel-sandbox-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    g_dir = dir;
    const std::string picture = g_dir + "/picture";
    const int fd = open(picture.c_str(), O_WRONLY | O_CREAT, 0600);
    // The text is 20 bytes long; a short write is treated as a failure because the read test
    // counts on the content.
    if (fd < 0 || write(fd, "GIF89a picture bytes", 20) != 20)
        return 1;
    close(fd);
    const int result = RUN_ALL_TESTS();
    // Runs once, in the parent: the children leave through _exit and never get here. The result
    // was saved first, so cleaning up can't change it.
    std::system(("rm -rf '" + g_dir + "'").c_str());
    return result;
}
