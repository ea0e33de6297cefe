// MyFrame::LoadImage through a helper that lies: each reply at or beyond one bound of the protocol,
// through the whole viewer and through the reply's reader alone.
#include "decode_load_test.h"

#include <wx/file.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace
{

// Replies of a helper that a crafted file has taken over, each at or beyond one bound of the
// protocol: the viewer shows the picture of a sound reply and refuses every other one, keeping the
// picture on screen, saying why and ending that helper.
using namespace decodeproto;

struct Lie
{
    const char *name;
    ReplyHeader header;
    std::vector<std::pair<std::uint32_t, std::string>> messages; // level, text
    std::string tail;                                            // bytes after the messages
    long long pixelBytes;                 // the pixel file's size when the reply is sent
    const char *errorPhrase;              // null where the picture is to be shown
    std::size_t keepBytes = 0;            // where not 0, the reply is cut to this many bytes
    std::vector<std::string> before = {}; // messages sent ahead of the reply
};

void PrintTo(const Lie &lie, std::ostream *os)
{
    *os << lie.name;
}

constexpr std::uint32_t kSide = 120;
constexpr long long kPixels120x100 = 120 * 100 * 3;
constexpr std::int32_t kBudgetSide = 1000; // with the memory limit the tests set
// Rows of kBudgetSide pixels that are just more than the helper decodes.
constexpr auto kRowsOverCap = static_cast<std::int32_t>(kMaxPixels / kBudgetSide + 1);

ReplyHeader Header(std::uint32_t status, std::int32_t w, std::int32_t h, std::uint32_t flags = 0,
                   std::uint32_t micros = 5)
{
    return ReplyHeader{kReplyMagic, status, w, h, 0, flags, micros};
}

std::string ReplyBytes(const Lie &lie)
{
    ReplyHeader h = lie.header;
    if (h.messageCount == 0)
        h.messageCount = static_cast<std::uint32_t>(lie.messages.size());
    std::string bytes(reinterpret_cast<const char *>(&h), sizeof h);
    for (const auto &[level, text] : lie.messages)
    {
        const std::uint32_t fields[2] = {level, static_cast<std::uint32_t>(text.size())};
        bytes.append(reinterpret_cast<const char *>(fields), sizeof fields);
        bytes += text;
    }
    return bytes + lie.tail;
}

std::vector<std::pair<std::uint32_t, std::string>> Messages(std::size_t count, std::size_t length,
                                                            std::uint32_t level = wxLOG_Warning)
{
    return std::vector<std::pair<std::uint32_t, std::string>>(count, {level, std::string(length, 'w')});
}

// A RowsReady as the helper sends it, cut to `length` bytes where that is given.
std::string Rows(std::int32_t w, std::int32_t h, std::int32_t rows, std::size_t length = sizeof(RowsReady))
{
    const RowsReady message{kRowsMagic, w, h, rows};
    return std::string(reinterpret_cast<const char *>(&message), length);
}

ReplyHeader WithMagic(std::uint32_t magic)
{
    ReplyHeader h = Header(kDecoded, 120, 100);
    h.magic = magic;
    return h;
}

ReplyHeader WithCount(std::uint32_t count)
{
    ReplyHeader h = Header(kFailed, 0, 0);
    h.messageCount = count;
    return h;
}

const Lie kLies[] = {
    // Sound replies.
    {"Decoded", Header(kDecoded, 120, 100), {}, "", kPixels120x100, nullptr},
    {"DecodedWithWarnings", Header(kDecoded, 120, 100), Messages(3, 40), "", kPixels120x100, nullptr},
    {"DecodedWithMostMessages", Header(kDecoded, 120, 100), Messages(kMaxMessages, 1000), "", kPixels120x100,
     nullptr},
    {"DecodedLongestMessage", Header(kDecoded, 120, 100), Messages(1, kMaxMessageBytes), "", kPixels120x100,
     nullptr},
    {"DecodedSquareAtBudget",
     Header(kDecoded, kBudgetSide, kBudgetSide + 7),
     {},
     "",
     3LL * kBudgetSide *(kBudgetSide + 7),
     nullptr},
    {"FailedWithEveryLevel",
     Header(kFailed, 0, 0),
     {{wxLOG_Error, "bad error"}, {wxLOG_Warning, "bad warning"}, {wxLOG_Message, "bad message"}},
     "",
     0,
     "couldn't load"},
    {"TooLargeSquare", Header(kTooLarge, 5000, 4000), {}, "", 0, "too large"},
    {"TooManyPixels",
     Header(kTooLarge, 900, static_cast<std::int32_t>(kMaxPixels / 900 + 1)),
     {},
     "",
     0,
     "too large"},
    // Lies.
    {"WrongMagic", WithMagic(kRequestMagic), {}, "", kPixels120x100, "malformed"},
    {"UnknownStatus", Header(4, 120, 100), {}, "", kPixels120x100, "malformed"},
    {"UnknownFormatWithSize", Header(kUnknownFormat, 120, 100), {}, "", kPixels120x100, "malformed"},
    {"UnknownFlag", Header(kDecoded, 120, 100, 4), {}, "", kPixels120x100, "malformed"},
    {"DecodeLongerThanTheWait",
     Header(kDecoded, 120, 100, 0, 0xFFFFFFFF),
     {},
     "",
     kPixels120x100,
     "malformed"},
    {"TooManyMessages", Header(kFailed, 0, 0), Messages(kMaxMessages + 1, 4), "", 0, "malformed"},
    {"CountBeyondMessages", WithCount(2), Messages(1, 4), "", 0, "malformed"},
    {"CountFarBeyondBound", WithCount(0xFFFFFFFF), {}, "", 0, "malformed"},
    {"FatalErrorMessage", Header(kFailed, 0, 0), Messages(1, 10, wxLOG_FatalError), "", 0, "malformed"},
    {"StatusMessage", Header(kDecoded, 120, 100), Messages(1, 10, wxLOG_Status), "", kPixels120x100,
     "malformed"},
    {"DebugMessage", Header(kDecoded, 120, 100), Messages(1, 10, wxLOG_Debug), "", kPixels120x100,
     "malformed"},
    {"HugeLevel", Header(kFailed, 0, 0), Messages(1, 10, 0xFFFFFFFF), "", 0, "malformed"},
    {"MessageOverLengthBound", Header(kFailed, 0, 0), Messages(1, kMaxMessageBytes + 1), "", 0, "malformed"},
    {"MessageLengthBeyondReply",
     WithCount(1),
     {},
     std::string("\x01\0\0\0\xff\0\0\0abc", 11),
     0,
     "malformed"},
    {"MessageNotUtf8", Header(kFailed, 0, 0), {{wxLOG_Error, "\xff\xfe broken"}}, "", 0, "malformed"},
    {"TrailingByte", Header(kDecoded, 120, 100), {}, "x", kPixels120x100, "malformed"},
    {"ReplyOverSizeBound", Header(kFailed, 0, 0), {}, std::string(kMaxReplyBytes, 'x'), 0, "malformed"},
    {"HalfAHeader", Header(kDecoded, 120, 100), {}, "", kPixels120x100, "malformed", sizeof(ReplyHeader) / 2},
    {"ZeroWidth", Header(kDecoded, 0, 100), {}, "", kPixels120x100, "malformed"},
    {"ZeroHeight", Header(kDecoded, 120, 0), {}, "", kPixels120x100, "malformed"},
    {"NegativeWidth", Header(kDecoded, -120, 100), {}, "", kPixels120x100, "malformed"},
    {"NegativeHeight", Header(kDecoded, 120, -100), {}, "", kPixels120x100, "malformed"},
    // Within the budget, but more than the viewer maps of the pixel file, which the helper made larger.
    {"PixelsOverCap",
     Header(kDecoded, kBudgetSide, kRowsOverCap),
     {},
     "",
     3LL * kBudgetSide *kRowsOverCap,
     "malformed"},
    {"SquareOverBudget",
     Header(kDecoded, kBudgetSide + 1, kBudgetSide + 1),
     {},
     "",
     3LL * (kBudgetSide + 1) * (kBudgetSide + 1),
     "malformed"},
    // The pixel file only grows, and holds the 640 x 480 picture on screen.
    {"PixelFileShort", Header(kDecoded, kBudgetSide, kBudgetSide), {}, "", 0, "malformed"},
    {"FailedWithSize", Header(kFailed, 120, 100), {}, "", 0, "malformed"},
    {"TooLargeWithinBudget", Header(kTooLarge, 120, 100), {}, "", 0, "malformed"},
    {"TooLargeWithoutSize", Header(kTooLarge, 0, 0), {}, "", 0, "malformed"},
    {"TooLargeNegative", Header(kTooLarge, -5000, 4000), {}, "", 0, "malformed"},
    // Of a picture whose centred square alone was decoded, only the square is held to the budget.
    {"PanoramaSquareOnly", Header(kDecoded, 200000, 900, kSquareOnly), {}, "", 3LL * 900 * 900, nullptr},
    {"SquareOnlyPixelFileShort", Header(kDecoded, 4000, kBudgetSide, kSquareOnly), {}, "", 0, "malformed"},
    {"SquareOnlyOverBudget",
     Header(kDecoded, 4000, kBudgetSide + 1, kSquareOnly),
     {},
     "",
     3LL * (kBudgetSide + 1) * (kBudgetSide + 1),
     "malformed"},
    {"SquareOnlyFailure", Header(kFailed, 0, 0, kSquareOnly), {}, "", 0, "malformed"},
    // Rows of the square reported while it decodes, then the reply.
    {"RowsThenSquare",
     Header(kDecoded, 200, 150, kSquareOnly),
     {},
     "",
     3LL * 150 * 150,
     nullptr,
     0,
     {Rows(200, 150, 1), Rows(200, 150, 77), Rows(200, 150, 149)}},
    {"RowsThenFailure",
     Header(kFailed, 0, 0),
     {{wxLOG_Error, "cut short"}},
     "",
     3LL * 150 * 150,
     "cut short",
     0,
     {Rows(200, 150, 40), Rows(200, 150, 90)}},
    {"RowsThenWholePicture",
     Header(kDecoded, 200, 150),
     {},
     "",
     3LL * 200 * 150,
     "malformed",
     0,
     {Rows(200, 150, 40)}},
    {"RowsThenTurnedPicture",
     Header(kDecoded, 150, 200, kSquareOnly),
     {},
     "",
     3LL * 150 * 150,
     "malformed",
     0,
     {Rows(200, 150, 40)}},
    {"RowsThenTooLarge",
     Header(kTooLarge, 5000, 4000),
     {},
     "",
     3LL * 150 * 150,
     "malformed",
     0,
     {Rows(200, 150, 40)}},
    {"RowsGoingBack",
     Header(kDecoded, 200, 150, kSquareOnly),
     {},
     "",
     3LL * 150 * 150,
     "malformed",
     0,
     {Rows(200, 150, 90), Rows(200, 150, 40)}},
    {"RowsRepeated",
     Header(kDecoded, 200, 150, kSquareOnly),
     {},
     "",
     3LL * 150 * 150,
     "malformed",
     0,
     {Rows(200, 150, 40), Rows(200, 150, 40)}},
    {"RowsOfNone",
     Header(kDecoded, 200, 150, kSquareOnly),
     {},
     "",
     3LL * 150 * 150,
     "malformed",
     0,
     {Rows(200, 150, 0)}},
    {"RowsBeyondSquare",
     Header(kDecoded, 200, 150, kSquareOnly),
     {},
     "",
     3LL * 150 * 150,
     "malformed",
     0,
     {Rows(200, 150, 151)}},
    {"RowsOfOtherPicture",
     Header(kDecoded, 150, 200, kSquareOnly),
     {},
     "",
     3LL * 150 * 150,
     "malformed",
     0,
     {Rows(200, 150, 40), Rows(150, 200, 90)}},
    {"RowsOverBudget",
     Header(kDecoded, 200, 150, kSquareOnly),
     {},
     "",
     3LL * (kBudgetSide + 1) * (kBudgetSide + 1),
     "malformed",
     0,
     {Rows(kBudgetSide + 1, kBudgetSide + 2, 40)}},
    {"RowsPixelFileShort",
     Header(kDecoded, 200, 150, kSquareOnly),
     {},
     "",
     0,
     "malformed",
     0,
     {Rows(kBudgetSide, kBudgetSide, 40)}},
    {"RowsCutShort",
     Header(kDecoded, 200, 150, kSquareOnly),
     {},
     "",
     3LL * 150 * 150,
     "malformed",
     0,
     {Rows(200, 150, 40, sizeof(RowsReady) - 1)}},
    {"RowsNegativeWidth",
     Header(kDecoded, 200, 150, kSquareOnly),
     {},
     "",
     3LL * 150 * 150,
     "malformed",
     0,
     {Rows(-200, 150, 40)}},
};

class LyingHelper : public DecodeLoadTest, public testing::WithParamInterface<Lie>
{
protected:
    void SetUp() override
    {
        DecodeLoadTest::SetUp();
        frame->m_decoder.SetMemoryLimit(DecodeClient::kBytesPerSquarePixel * kBudgetSide * kBudgetSide);
    }
    void TearDown() override
    {
        for (const char *name : {"TARNEL_LIE_REPLY", "TARNEL_LIE_PIXELS", "TARNEL_LIE_BEFORE",
                                 "TARNEL_LIE_SHRINK", "TARNEL_LIE_REPORT"})
            unsetenv(name);
        DecodeLoadTest::TearDown();
    }

    // The helper that the next load starts answers with these bytes, the pixel file grown first
    // and the messages before sent ahead of them.
    void Lies(const std::string &reply, long long pixelBytes, const std::vector<std::string> &before = {})
    {
        std::string framed;
        for (const std::string &message : before)
            framed += static_cast<char>(message.size()) + message;
        setenv("TARNEL_LIE_BEFORE", SaveBytes(framed, "before.bin").utf8_str(), 1);
        const wxString path = SaveBytes(reply, "reply.bin");
        setenv("TARNEL_LIE_REPLY", path.utf8_str(), 1);
        setenv("TARNEL_LIE_PIXELS", std::to_string(pixelBytes).c_str(), 1);
        frame->m_decoder.SetHelperPath(FAKE_LIE_PATH);
    }
};

TEST_P(LyingHelper, ViewerTrustsLieOrRefusesTruth)
{
    const Lie &lie = GetParam();
    Load(Save(MakePicture(640, 480, 4), "good.png"));
    ASSERT_TRUE(log->Errors().empty());
    PumpPending();
    const CanvasState before = State();
    const wxImage paintedBefore = PaintedClient();

    std::string reply = ReplyBytes(lie);
    if (lie.keepBytes != 0)
        reply.resize(lie.keepBytes);
    Lies(reply, lie.pixelBytes, lie.before);
    const wxString path = Save(MakePicture(30, 20, 9), "shown.png");
    Load(path);
    const pid_t helper = frame->m_decoder.GetHelperPid();
    EXPECT_EQ(CursorType(frame->GetCursor()), CursorArrow);
    PumpPending();

    const std::vector<wxString> errors = log->Errors();
    if (lie.errorPhrase == nullptr)
    {
        EXPECT_TRUE(errors.empty()) << errors.front();
        const std::int32_t side = std::min(lie.header.width, lie.header.height);
        EXPECT_EQ(displayWidth, side);
        ASSERT_TRUE(canvas->HasPicture());
        EXPECT_NE(helper, 0) << "a sound reply ended its helper";
        // The square is the helper's, however its rows came: byte i of the pixel file is
        // (i * 7 + 13) mod 256, and the pixel file holds the square alone or the whole picture.
        if ((lie.header.flags & kSquareOnly) != 0)
        {
            wxImage square(side, side, false);
            unsigned char *rgb = square.GetData();
            for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
                 ++i)
                rgb[i] = static_cast<unsigned char>(i * 7 + 13);
            const std::vector<unsigned char> grey = GreyOf(square);
            EXPECT_TRUE(std::equal(grey.begin(), grey.end(), canvas->m_gaussLevels[0]))
                << "the square's grey is not the helper's pixels'";
        }
        return;
    }
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Couldn't load image from '" + path + "'.");
    bool said = false;
    for (const wxString &e : errors)
        said = said || e.Lower().Find(lie.errorPhrase) != wxNOT_FOUND;
    EXPECT_TRUE(said) << errors.front();
    if (std::string(lie.errorPhrase) == "malformed")
    {
        EXPECT_EQ(helper, 0) << "the helper that lied is still running";
    }
    EXPECT_EQ(State(), before);
    ExpectPaintedUnchanged(paintedBefore);

    ExpectRealHelperShowsNextPicture();
}

INSTANTIATE_TEST_SUITE_P(Replies, LyingHelper, testing::ValuesIn(kLies),
                         [](const testing::TestParamInfo<Lie> &p) { return std::string(p.param.name); });

// The same replies read by ParseReply alone, as the viewer reads them after the bands that came
// before: a lie is refused there, before anything of it is used, and a sound reply, or a failure
// told honestly, is taken.
class LieParsed : public testing::TestWithParam<Lie>
{
};

TEST_P(LieParsed, ReaderTakesLieOrRefusesTruth)
{
    const Lie &lie = GetParam();
    ReplyBounds bounds{kBudgetSide, lie.pixelBytes, 1000 * 1000, RowsReady{}};
    bool sound = true;
    for (const std::string &message : lie.before)
    {
        const auto *data = reinterpret_cast<const unsigned char *>(message.data());
        RowsReady rows{};
        sound =
            sound && IsRowsReady(data, message.size()) && ParseRowsReady(data, message.size(), bounds, rows);
        bounds.rows = rows;
    }
    std::string reply = ReplyBytes(lie);
    if (lie.keepBytes != 0)
        reply.resize(lie.keepBytes);
    Reply parsed;
    sound = sound &&
            ParseReply(reinterpret_cast<const unsigned char *>(reply.data()), reply.size(), bounds, parsed);
    const bool lies = lie.errorPhrase != nullptr && std::string(lie.errorPhrase) == "malformed";
    EXPECT_EQ(sound, !lies);
}

INSTANTIATE_TEST_SUITE_P(Replies, LieParsed, testing::ValuesIn(kLies),
                         [](const testing::TestParamInfo<Lie> &p) { return std::string(p.param.name); });

// What the loader says reaches the user as text: no control character of a reply survives to a
// box or a terminal.
TEST_F(LyingHelper, ControlCharactersOfLoaderTextShown)
{
    Lies(ReplyBytes({"",
                     Header(kFailed, 0, 0),
                     {{wxLOG_Error, "red \x1b[31mtext\r\x07 ends\nhere\tok"}},
                     "",
                     0,
                     nullptr}),
         0);
    Load(Save(MakePicture(30, 20, 9), "shown.png"));
    const std::vector<wxString> errors = log->Errors();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors.front(),
              wxString::FromUTF8("red \xEF\xBF\xBD[31mtext\xEF\xBF\xBD\xEF\xBF\xBD ends\nhere\tok"));
}

// A helper retiring after its reply is let go and the next load starts another.
TEST_F(LyingHelper, RetiringHelperKept)
{
    Lies(ReplyBytes({"", Header(kDecoded, 120, 100, kRetiring), {}, "", kPixels120x100, nullptr}),
         kPixels120x100);
    Load(Save(MakePicture(30, 20, 9), "shown.png"));
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 100);
    EXPECT_EQ(frame->m_decoder.GetHelperPid(), 0);
}

// The pixel file is sealed against shrinking: a helper that cuts it after its reply cannot make the
// viewer's reads of the pixels fall off its end.
TEST_F(LyingHelper, PixelFileShrunkUnderTheViewer)
{
    const wxString report = folder + "/shrink-report";
    setenv("TARNEL_LIE_SHRINK", "1", 1);
    setenv("TARNEL_LIE_REPORT", report.utf8_str(), 1);
    Lies(ReplyBytes({"", Header(kDecoded, 120, 100), {}, "", kPixels120x100, nullptr}), kPixels120x100);
    Load(Save(MakePicture(30, 20, 9), "shown.png"));
    EXPECT_TRUE(log->Errors().empty());
    ASSERT_TRUE(PumpUntil([&] { return wxFileExists(report); }));
    PumpUntil([&] { return wxFile(report).Length() > 0; });
    wxString said;
    wxFile(report).ReadAll(&said);
    EXPECT_EQ(said, "sealed");
    // Read every pixel the reply claimed, now that the helper has tried to take them away.
    DecodedPicture again;
    frame->m_decoder.Decode(Save(MakePicture(30, 20, 9), "again.png"), again);
    ASSERT_TRUE(again.ok);
    unsigned sum = 0;
    for (long long i = 0; i < kPixels120x100; ++i)
        sum += again.rgb[i];
    EXPECT_NE(sum, 0u);
}

// Formats whose header the helper does not read are held to the budget once decoded.
TEST_F(LyingHelper, UnpeekedFormatOverBudgetShown)
{
    frame->m_decoder.SetMemoryLimit(DecodeClient::kBytesPerSquarePixel * 100 * 100);
    const wxString path = folder + "/large.xpm";
    ASSERT_TRUE(MakePicture(101, 101, 2).SaveFile(path, wxBITMAP_TYPE_XPM));
    Load(path);
    const std::vector<wxString> errors = log->Errors();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(errors[errors.size() - 2].Lower().Find("too large"), wxNOT_FOUND) << errors.front();
    EXPECT_FALSE(canvas->HasPicture());
}

} // namespace
