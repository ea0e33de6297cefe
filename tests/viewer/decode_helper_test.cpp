// The helper process: started, kept, confined, given back, and replaced when it misbehaves.
#include "decode_fixtures.h"

namespace
{
// ---------------------------------------------------------------------------------------------
// The helper process

bool Exists(pid_t pid)
{
    return pid > 0 && kill(pid, 0) == 0;
}

std::string ProcFile(pid_t pid, const char *name)
{
    return ReadFile("/proc/" + std::to_string(pid) + "/" + name);
}

TEST(DecodeHelper, HelperNotKeptWarmOrLeftBehind)
{
    const std::string path = Path("warm.png");
    ASSERT_TRUE(Save(Pattern(8, 8, 0), path, wxBITMAP_TYPE_PNG));
    pid_t pid = 0;
    {
        Client c;
        ASSERT_TRUE(c.Decode(path).ok);
        pid = c.client.GetHelperPid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(c.Decode(path).ok);
        EXPECT_EQ(c.client.GetHelperPid(), pid);
    }
    EXPECT_FALSE(Exists(pid)) << "the helper outlived its client";
}

long ResidentKb(pid_t pid)
{
    return StatusKb(pid, "VmRSS:");
}

// A ring far smaller than the square, which its rows wrap around several times, hands the viewer
// every row as the helper decoded it.
TEST(DecodeHelper, RowsOfWrappedRingMixedUp)
{
    Client c;
    c.client.SetRingBytes(64 << 10);
    const wxImage picture = Pattern(2000, 1500, 3);
    const std::string path = Path("wrapped.png");
    ASSERT_TRUE(Save(picture, path, wxBITMAP_TYPE_PNG));
    const DecodedPicture got = c.Decode(path);
    EXPECT_TRUE(SamePixels(got, picture));
    EXPECT_LT(PixelFileBytes(), 1500LL * 1500 * 3 / 4) << "the ring held the square";
}

// Another program cuts the file short while the helper decodes it, once the first band of the
// square has come: the helper reads its missing pages as zeros and the load fails, saying why,
// rather than the helper dying of a bus error or the zeros' picture being shown.
TEST(DecodeHelper, FileCutShortDuringDecodeKillsHelperOrShown)
{
    Client c;
    c.client.SetRingBytes(64 << 10);
    // Noise, which PNG cannot pack: the square's later rows lie far into the file.
    wxImage noise(1500, 1500, false);
    unsigned char *d = noise.GetData();
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < std::size_t{1500} * 1500 * 3; ++i)
        d[i] = static_cast<unsigned char>((state = state * 1664525U + 1013904223U) >> 24);
    const std::string path = Path("cut-short.png");
    ASSERT_TRUE(Save(noise, path, wxBITMAP_TYPE_PNG));
    bool cut = false;
    DecodedPicture got;
    c.client.Decode(Wx(path), got, [&](const PartialSquare &) {
        if (!cut)
            cut = truncate(path.c_str(), 4096) == 0;
    });
    ASSERT_TRUE(cut) << "no band came before the decode's end";
    EXPECT_FALSE(got.ok);
    wxString said = got.reason;
    for (const DecodedPicture::Message &m : got.loaderMessages)
        said += " | " + m.text;
    EXPECT_NE(said.Find("The file was cut short while it was read."), wxNOT_FOUND) << said.utf8_str();
    const pid_t helper = c.client.GetHelperPid();
    EXPECT_TRUE(Exists(helper)) << "the helper died of the cut";
}

// After a large picture an idle helper keeps 64 MB at most, and the pixel file no more than the
// ring of 4 MB that the README promises: a 7000 x 6000 picture's square passes 108 MB through it.
TEST(DecodeHelper, LargePictureStillHeldWhenIdle)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory is no measure of the helper's";
#endif
    Client c;
    ASSERT_TRUE(c.Decode(Written("large.png", PngBomb(7000, 6000))).ok);
    EXPECT_GT(PixelFileBytes(), 3LL << 20) << "the ring is not the one asked for";
    EXPECT_LE(PixelFileBytes(), std::int64_t{decodeproto::kRingBytes});
    EXPECT_LE(c.client.KeepWarmPixels(std::size_t{1} << 30), DecodeClient::kWarmPixelBytes);
    const std::string small = Path("small.png");
    ASSERT_TRUE(Save(Pattern(30, 20, 1), small, wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(c.Decode(small).ok);
    const pid_t helper = c.client.GetHelperPid();
    ASSERT_GT(helper, 0);
    EXPECT_LE(ResidentKb(helper), 64 * 1024);
}

TEST(DecodeHelper, HelperRunsUnconfined)
{
    Client c;
    const std::string path = Path("confined.png");
    ASSERT_TRUE(Save(Pattern(8, 8, 0), path, wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(c.Decode(path).ok);
    const pid_t pid = c.client.GetHelperPid();
    const std::string status = ProcFile(pid, "status");
    EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos);
    const std::string limits = ProcFile(pid, "limits");
    auto limited = [&](const char *name) {
        const std::size_t at = limits.find(name);
        return at != std::string::npos &&
               limits.substr(at, limits.find('\n', at) - at).find("unlimited") == std::string::npos;
    };
    EXPECT_TRUE(limited("Max cpu time")) << limits;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(limited("Max address space")) << limits;
#endif
}

TEST(DecodeHelper, KilledHelperNotRestarted)
{
    Client c;
    const std::string path = Path("restart.png");
    ASSERT_TRUE(Save(Pattern(8, 8, 0), path, wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(c.Decode(path).ok);
    const pid_t pid = c.client.GetHelperPid();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Wait until it is a zombie, its socket closed, without reaping it: that is the client's job.
    for (int i = 0; i < 5000 && ProcFile(pid, "stat").find(") Z ") == std::string::npos; ++i)
        usleep(1000);
    EXPECT_TRUE(SamePixels(c.Decode(path), Pattern(8, 8, 0)));
    EXPECT_NE(c.client.GetHelperPid(), pid);
}

TEST(DecodeHelper, MissingHelperCrashes)
{
    Client c;
    c.client.SetHelperPath(Wx(Path("no-such-helper")));
    const DecodedPicture got = c.Decode(TARNEL_DECODE_PATH);
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_NE(got.reason.Find("could not be started"), wxNOT_FOUND) << got.reason.utf8_str();
}

struct FakeHelper
{
    const char *name;
    const char *path;
    const char *reason;
};

const FakeHelper kFakes[] = {
    {"crashes", FAKE_CRASH_PATH, "crashed"},
    {"hangs", FAKE_HANG_PATH, "longer than"},
    {"writes_too_little", FAKE_SHORT_PATH, "malformed"},
    {"claims_pixels_it_never_sends", FAKE_CLAIMS_PATH, "malformed"},
    {"writes_garbage", FAKE_GARBAGE_PATH, "malformed"},
    {"exits_at_once", FAKE_EXIT_PATH, "decoder"},
};

class MisbehavingHelper : public ::testing::TestWithParam<FakeHelper>
{
};

TEST_P(MisbehavingHelper, ViewerHangsCrashesOrTrustsIt)
{
    const FakeHelper &f = GetParam();
    const std::string path = Path("fake_input.png");
    ASSERT_TRUE(Save(Pattern(6, 6, 0), path, wxBITMAP_TYPE_PNG));
    Client c;
    c.client.SetHelperPath(f.path);
    c.client.SetTimeoutMs(1500);
    const DecodedPicture got = c.Decode(path);
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_NE(got.reason.Find(f.reason), wxNOT_FOUND) << got.reason.utf8_str();
    EXPECT_EQ(c.client.GetHelperPid(), 0) << "the misbehaving helper was kept";
    // The real helper takes over on the next load.
    c.client.SetHelperPath(TARNEL_DECODE_PATH);
    EXPECT_TRUE(SamePixels(c.Decode(path), Pattern(6, 6, 0)));
}

INSTANTIATE_TEST_SUITE_P(Fakes, MisbehavingHelper, ::testing::ValuesIn(kFakes), ParamName<FakeHelper>);
} // namespace
