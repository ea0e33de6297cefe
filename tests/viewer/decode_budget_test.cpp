// The helper's Netpbm refusals, the budget of a square, damaged and changing files.
#include "decode_fixtures.h"
#include "decode_report.h"

namespace
{
// ---------------------------------------------------------------------------------------------
// Netpbm through the helper: its own reader's refusals reach the viewer as reasons (the reader's
// cases are in pnm_test.cpp)

struct BadPnm
{
    const char *name;
    std::string bytes;
    const char *phrase; // what the reason or the loader's messages must say
};

const BadPnm kBadPnms[] = {
    {"ppm_raw_truncated", "P6\n2 1\n255\n\x01\x02\x03", "ends before"},
    {"pgm_plain_sample_above_maxval", "P2\n2 1\n15\n3 16\n", "above"},
    // The size comes after more comment than the helper looks at before it decodes.
    {"huge_claim_behind_long_comment", "P6\n#" + std::string(300, 'x') + "\n50000 50000\n255\n\x01\x02\x03",
     "too large"},
};

class BadPnms : public ::testing::TestWithParam<BadPnm>
{
};

TEST_P(BadPnms, BadPnmShownAsPicture)
{
    const BadPnm &b = GetParam();
    Client c;
    const DecodedPicture got = c.Decode(Written(std::string(b.name) + ".pnm", b.bytes));
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_EQ(got.rgb, nullptr);
    wxString said = got.reason;
    for (const auto &m : got.loaderMessages)
        said += " | " + m.text;
    EXPECT_NE(said.Lower().Find(b.phrase), wxNOT_FOUND) << said.utf8_str();
}

INSTANTIATE_TEST_SUITE_P(Pnm, BadPnms, ::testing::ValuesIn(kBadPnms), ParamName<BadPnm>);

TEST(DecodeBudget, SquareOverViewerBudgetDecoded)
{
    // 4000 x 3000 black, claiming a square larger than the 1000 x 1000 that the budget allows.
    Client c;
    c.client.SetMemoryLimit(BudgetBytes(1000, 0));
    const std::string path = Written("budget.png", PngBomb(4000, 3000));
    const DecodedPicture got = c.Decode(path);
    EXPECT_TRUE(ReportedFailure(got));
    EXPECT_NE(got.reason.Find("too large"), wxNOT_FOUND) << got.reason.utf8_str();
    // The same picture's square fits once the budget allows 3000 x 3000.
    c.client.SetMemoryLimit(BudgetBytes(3000, 0));
    EXPECT_TRUE(c.Decode(path).ok);
    // And no longer once the picture on screen takes its share.
    c.client.SetShownSide(1000);
    EXPECT_TRUE(ReportedFailure(c.Decode(path)));
}

TEST(DecodeBudget, MaxSquareSideWrong)
{
    struct Case
    {
        std::uint64_t limit;
        std::int32_t shownSide, maxSide;
    };
    const Case cases[] = {
        {BudgetBytes(1000, 0), 0, 1000},
        {BudgetBytes(1000, 0) - 1, 0, 999},
        {BudgetBytes(1000, 2000), 2000, 1000},
        {BudgetBytes(1000, 2000) - 1, 2000, 999},
        {BudgetBytes(0, 2000) - 1, 2000, 0},
        {0, 0, 0},
        {std::uint64_t{1} << 60, 46340, 46340}, // the engine's bound
        // Half of a 24 GiB machine holds the largest square with nothing on screen, and beside
        // another of the largest; half of an 8 GiB one a square of 40112 alone, or of 26627 beside
        // one of 30000: the pyramids and the ring, nothing more.
        {std::uint64_t{12} << 30, 0, 46340},
        {std::uint64_t{12} << 30, 46340, 46340},
        {std::uint64_t{4} << 30, 0, 40112},
        {std::uint64_t{4} << 30, 30000, 26627},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MaxSquareSide(c.limit, c.shownSide), c.maxSide) << c.limit << " beside " << c.shownSide;
}

// The pictures of today's phones, cameras, scanners and stitched panoramas, against the budget of
// a machine with 8 GiB (each program takes half) and with 24 GiB: the square of each is shown where
// the helper decodes the square alone, and the whole of those that the machine holds where it
// must decode the picture whole.
TEST(DecodeBudget, TodaysPhotoRefused)
{
    struct Photo
    {
        const char *name;
        std::int64_t width, height;
        bool squareFits8, wholeFits8, wholeFits24;
    };
    const Photo photos[] = {
        {"24 MP", 6000, 4000, true, true, true},
        {"108 MP phone", 12000, 9000, true, true, true},
        {"200 MP phone", 16320, 12240, true, true, true},
        {"407 MP camera multi-shot", 23296, 17472, true, false, true},
        {"1.2 GP panorama", 60000, 20000, true, false, false},
        {"2.1 GP scan", 46340, 46340, false, false, false},
    };
    for (const std::uint64_t machine : {std::uint64_t{8} << 30, std::uint64_t{24} << 30})
        for (const Photo &p : photos)
        {
            const bool small = machine == std::uint64_t{8} << 30;
            const decodeproto::Budget budget{MaxSquareSide(machine / 2, 0), MaxHeldPixels(machine / 2)};
            SCOPED_TRACE(std::string(p.name) + " on " + std::to_string(machine >> 30) + " GiB");
            EXPECT_EQ(decodeproto::SquareOverBudget(p.width, p.height, budget), small && !p.squareFits8);
            EXPECT_EQ(decodeproto::OverBudget(p.width, p.height, budget),
                      !(small ? p.wholeFits8 : p.wholeFits24));
        }
}

// What a refusal for size says: the one limit that refused the picture, in figures that read as
// larger than that limit, whatever the budget the viewer sent.
TEST(DecodeBudget, TooLargeReasonNamesAnotherLimitOrContradictsItself)
{
    struct Case
    {
        std::int32_t width, height, maxSide;
        std::int64_t maxHeld;
        bool ofSquare;
        const char *reason;
    };
    const char *const square = "The picture is too large: its centred square of ";
    const char *const whole = "The picture is too large: stored as it is, it must be decoded whole, and its ";
    const Case cases[] = {
        {100000, 100000, 18317, 335544320, true,
         "100000 x 100000 pixels (10000.0 megapixels) is more than the 18317 x 18317 pixels (335.5 "
         "megapixels) "
         "that Tarnel can show on this computer."},
        {30000, 30000, 18317, 335544320, true,
         "30000 x 30000 pixels (900.0 megapixels) is more than the 18317 x 18317 pixels (335.5 megapixels) "
         "that Tarnel can show on this computer."},
        {18318, 18318, 18317, 335544320, true,
         "18318 x 18318 pixels (335.55 megapixels) is more than the 18317 x 18317 pixels (335.51 megapixels) "
         "that Tarnel can show on this computer."},
        {5000, 4000, 1000, 335544320, true,
         "4000 x 4000 pixels (16.0 megapixels) is more than the 1000 x 1000 pixels (1.0 megapixels) that "
         "Tarnel "
         "can show on this computer."},
        {24000, 14000, 35545, 335544320, false,
         "24000 x 14000 pixels (336.0 megapixels) are more than the 335.5 megapixels that Tarnel decodes at "
         "once."},
        {335544321, 1, 35545, 335544320, false,
         "335544321 x 1 pixels (335.544321 megapixels) are more than the 335.544320 megapixels that Tarnel "
         "decodes at once."},
    };
    for (const Case &c : cases)
    {
        decodeproto::Reply reply;
        reply.status = decodeproto::kTooLarge;
        reply.width = c.width;
        reply.height = c.height;
        DecodedPicture got;
        TakeReply(reply, decodeproto::Budget{c.maxSide, c.maxHeld}, got);
        EXPECT_EQ(got.reason, wxString(c.ofSquare ? square : whole) + c.reason);
        EXPECT_FALSE(got.ok);
    }
}

// Every good format cut short and with damaged bytes: whatever the loader makes of it, the
// viewer gets a coherent answer and the next good file still decodes.
TEST(DecodeDamaged, TruncatedOrCorruptFileCrashesOrHangs)
{
    Client c;
    c.client.SetTimeoutMs(20000);
    const wxImage good = Pattern(4, 3, 2);
    const std::string goodPath = Path("good_after_damage.png");
    ASSERT_TRUE(Save(good, goodPath, wxBITMAP_TYPE_PNG));
    for (const Format &f : kFormats)
    {
        const std::string original = Path(std::string("damage_src_") + f.name);
        ASSERT_TRUE(f.make(original, {40, 30}).IsOk()) << f.name;
        const std::string bytes = ReadFile(original);
        std::vector<std::string> variants;
        for (std::size_t cut : {std::size_t{1}, std::size_t{8}, std::size_t{20}, bytes.size() / 4,
                                bytes.size() / 2, bytes.size() - 1})
            variants.push_back(bytes.substr(0, cut));
        for (std::size_t at :
             {std::size_t{2}, std::size_t{6}, std::size_t{12}, std::size_t{18}, std::size_t{24}})
        {
            std::string v = bytes;
            if (at + 4 <= v.size())
                v.replace(at, 4, "\xFF\xFF\xFF\x7F");
            variants.push_back(v);
        }
        std::uint32_t lcg = 12345;
        std::string scattered = bytes;
        for (std::size_t i = bytes.size() / 8; i < bytes.size(); i += 1 + (lcg >> 28))
        {
            lcg = lcg * 1103515245u + 12345u;
            scattered[i] = static_cast<char>(lcg >> 16);
        }
        variants.push_back(scattered);
        for (std::size_t i = 0; i < variants.size(); ++i)
        {
            const std::string path =
                Written(std::string("damaged_") + f.name + "_" + std::to_string(i), variants[i]);
            const DecodedPicture got = c.Decode(path);
            if (got.ok)
                EXPECT_TRUE(got.width > 0 && got.height > 0 && got.rgb != nullptr) << path;
            else
                EXPECT_TRUE(ReportedFailure(got)) << path;
        }
        EXPECT_TRUE(SamePixels(c.Decode(goodPath), good)) << "after damaged " << f.name;
    }
}

// The viewer hands over an open descriptor, so renaming, replacing, truncating or removing the
// path mid-load changes at most which bytes the loader sees.
TEST(DecodeRace, FileChangedWhileLoadingCrashes)
{
    Client c;
    const wxImage big = Pattern(1500, 1000, 4);
    const std::string src = Path("race_src.png");
    ASSERT_TRUE(Save(big, src, wxBITMAP_TYPE_PNG));
    const std::string bytes = ReadFile(src);
    const std::function<void(const std::string &)> changes[] = {
        [](const std::string &p) { unlink(p.c_str()); },
        [](const std::string &p) { truncate(p.c_str(), 100); },
        [](const std::string &p) {
            WriteFile(p + ".new", "not a picture");
            rename((p + ".new").c_str(), p.c_str());
        },
    };
    for (const auto &change : changes)
        for (int delayUs : {0, 2000, 20000})
        {
            const std::string path = Written("race.png", bytes);
            std::thread t([&] {
                usleep(static_cast<useconds_t>(delayUs));
                change(path);
            });
            const DecodedPicture got = c.Decode(path);
            t.join();
            if (got.ok)
                EXPECT_TRUE(SamePixels(got, big));
            else
                EXPECT_TRUE(ReportedFailure(got));
        }
}
} // namespace
