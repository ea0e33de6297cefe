// Many loads in a row through the decoding helper, large, small and failing in turn: run under
// AddressSanitizer and LeakSanitizer by scripts/test, and in the plain build for the memory held.
#include "gui_support.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace
{

long ResidentKb()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    long kb = 0;
    while (in >> key)
        if (key == "VmRSS:" && in >> kb)
            return kb;
    return 0;
}

// Decoding helpers among this process's children, zombies included (the test's own Xvfb is a
// child too).
std::vector<pid_t> Helpers()
{
    std::vector<pid_t> pids;
    DIR *d = opendir("/proc/self/task");
    for (dirent *e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
    {
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
        pid_t pid = 0;
        while (in >> pid)
        {
            std::string name;
            std::ifstream(std::string("/proc/") + std::to_string(pid) + "/comm") >> name;
            if (name == "tarnel-decode")
                pids.push_back(pid);
        }
    }
    if (d != nullptr)
        closedir(d);
    return pids;
}

class DecodeSoak : public ShellTest
{
};

TEST_F(DecodeSoak, ManyLoadsLeakGrowOrLeaveHelperBehind)
{
    const wxString large = folder + "/large.jpg", small = folder + "/small.png";
    ASSERT_TRUE(MakePicture(1200, 900, 1).SaveFile(large, wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(MakePicture(40, 30, 2).SaveFile(small, wxBITMAP_TYPE_PNG));
    const wxString text = SaveBytes("Not a picture.\n", "text.png");
    const wxString truncated = SaveBytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "cut.png");
    const wxString pipe = folder + "/pipe.png";
    ASSERT_EQ(mkfifo(pipe.fn_str(), 0600), 0);
    const wxString failing[] = {text, truncated, pipe};

    [[maybe_unused]] long afterSecond = 0;
    for (int load = 1; load <= 200; ++load)
    {
        switch (load % 3)
        {
            case 1:
                Load(large);
                ASSERT_EQ(displayWidth, 900) << "load " << load;
                break;
            case 2:
                Load(small);
                ASSERT_EQ(displayWidth, 30) << "load " << load;
                break;
            default:
            {
                const wxString path = failing[(load / 3) % 3];
                log->Clear();
                Load(path);
                const std::vector<wxString> errors = log->Errors();
                ASSERT_FALSE(errors.empty()) << "load " << load << " failed without a word";
                ASSERT_EQ(errors.back(), "Couldn't load image from '" + path + "'.") << "load " << load;
                break;
            }
        }
        PumpPending();
        if (load == 2)
            afterSecond = ResidentKb();
    }
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine, so only the plain build can tell.
    const long afterLast = ResidentKb();
    EXPECT_LE(afterLast, afterSecond + afterSecond / 20)
        << "resident memory grew from " << afterSecond << " kB";
#endif

    const pid_t helper = frame->m_decoder.GetHelperPid();
    EXPECT_GT(helper, 0);
    frame->Destroy();
    EXPECT_TRUE(PumpUntil([] { return Helpers().empty(); })) << "a helper was left behind";
    EXPECT_NE(kill(helper, 0), 0);
}

} // namespace
