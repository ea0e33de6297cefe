// The helper's confinement built as TARNEL_SANDBOX_REPORT builds it: a refused call is named on
// standard error, by number and name, and the process exits instead of being killed, so that
// whoever debugs the sandbox learns which call a decoder needs.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{
struct Refused
{
    const char *name; // the call's name as the report gives it
    long number;
    void (*call)();
};

const Refused kRefused[] = {
    {"socket", SYS_socket, [] { syscall(SYS_socket, AF_INET, SOCK_STREAM, 0); }},
    {"openat", SYS_openat, [] { syscall(SYS_openat, AT_FDCWD, "/etc/hostname", O_RDONLY); }},
    {"fork", SYS_fork, [] { syscall(SYS_fork); }},
};

class RefusedCall : public testing::TestWithParam<Refused>
{
};

TEST_P(RefusedCall, ReportDoesNotNameIt)
{
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(err[0]);
        if (dup2(err[1], STDERR_FILENO) != STDERR_FILENO || !ConfineDecoder())
            _exit(94);
        GetParam().call();
        _exit(0);
    }
    close(err[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        ;
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kRefusedCallExitStatus);
    const std::string line = "the sandbox refused system call " + std::to_string(GetParam().number) + " (" +
                             GetParam().name + ")\n";
    EXPECT_NE(said.find(line), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedCall, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<Refused> &p) { return std::string(p.param.name); });
} // namespace
