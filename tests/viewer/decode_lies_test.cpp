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

using Said = std::vector<std::pair<std::uint32_t, std::string>>; // level, text

// A reply and what the viewer is to make of it; built by Shown, Refused and Malformed, with what
// is sent besides the header added by the steps below.
struct Lie
{
    const char *name;
    ReplyHeader header;
    long long pixelBytes;    // the pixel file's size when the reply is sent
    const char *errorPhrase; // null where the picture is to be shown
    Said messages;
    std::string tail;                // bytes after the messages
    std::size_t keepBytes = 0;       // where not 0, the reply is cut to this many bytes
    std::vector<std::string> before; // messages sent ahead of the reply

    Lie Saying(Said said) const
    {
        Lie lie = *this;
        lie.messages = std::move(said);
        return lie;
    }
    Lie Then(std::string bytes) const
    {
        Lie lie = *this;
        lie.tail = std::move(bytes);
        return lie;
    }
    Lie CutTo(std::size_t bytes) const
    {
        Lie lie = *this;
        lie.keepBytes = bytes;
        return lie;
    }
    Lie After(std::vector<std::string> sent) const
    {
        Lie lie = *this;
        lie.before = std::move(sent);
        return lie;
    }
};

// A sound reply, whose picture the viewer shows.
Lie Shown(const char *name, ReplyHeader header, long long pixelBytes)
{
    return {name, header, pixelBytes, nullptr, {}, "", 0, {}};
}

// A sound reply of a failure, which the viewer reports with phrase.
Lie Refused(const char *name, ReplyHeader header, long long pixelBytes, const char *phrase)
{
    return {name, header, pixelBytes, phrase, {}, "", 0, {}};
}

// A reply beyond a bound of the protocol, which the viewer refuses as malformed.
Lie Malformed(const char *name, ReplyHeader header, long long pixelBytes)
{
    return Refused(name, header, pixelBytes, "malformed");
}

void PrintTo(const Lie &lie, std::ostream *os)
{
    *os << lie.name;
}

constexpr std::uint32_t kSide = 120;
constexpr long long kPixels120x100 = 120 * 100 * 3;
constexpr std::int32_t kBudgetSide = 1000; // with the memory limit the tests set
constexpr std::int32_t kShownSide = 480;   // of the picture on screen when the lie comes
// What the viewer lets the helper hold of a picture decoded whole on this machine.
const std::int64_t kHeld = MaxHeldPixels(ViewerMemoryLimit());
// Rows of kBudgetSide pixels that are just more than the helper decodes.
const auto kRowsOverCap = static_cast<std::int32_t>(kHeld / kBudgetSide + 1);

ReplyHeader Header(std::uint32_t status, std::int32_t w, std::int32_t h, std::uint32_t flags = 0,
                   std::uint32_t micros = 5)
{
    return ReplyHeader{kReplyMagic, status, w, h, 0, flags, micros, 0, 0};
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

Said Messages(std::size_t count, std::size_t length, std::uint32_t level = wxLOG_Warning)
{
    return Said(count, {level, std::string(length, 'w')});
}

// A RowsReady as the helper sends it, cut to `length` bytes where that is given.
std::string Rows(std::int32_t w, std::int32_t h, std::int32_t rows, std::size_t length = sizeof(RowsReady))
{
    const RowsReady message{kRowsMagic, w, h, rows, 0, 0};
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
    Shown("Decoded", Header(kDecoded, 120, 100), kPixels120x100),
    Shown("DecodedWithWarnings", Header(kDecoded, 120, 100), kPixels120x100).Saying(Messages(3, 40)),
    Shown("DecodedWithMostMessages", Header(kDecoded, 120, 100), kPixels120x100)
        .Saying(Messages(kMaxMessages, 1000)),
    Shown("DecodedLongestMessage", Header(kDecoded, 120, 100), kPixels120x100)
        .Saying(Messages(1, kMaxMessageBytes)),
    Shown("DecodedSquareAtBudget", Header(kDecoded, kBudgetSide, kBudgetSide + 7),
          3LL * kBudgetSide * (kBudgetSide + 7)),
    Refused("FailedWithEveryLevel", Header(kFailed, 0, 0), 0, "couldn't load")
        .Saying({{wxLOG_Error, "bad error"}, {wxLOG_Warning, "bad warning"}, {wxLOG_Message, "bad message"}}),
    Refused("TooLargeSquare", Header(kTooLarge, 5000, 4000), 0, "too large"),
    Refused("TooManyPixels", Header(kTooLarge, 900, static_cast<std::int32_t>(kHeld / 900 + 1)), 0,
            "too large"),
    // Lies.
    Malformed("WrongMagic", WithMagic(kRequestMagic), kPixels120x100),
    Malformed("UnknownStatus", Header(4, 120, 100), kPixels120x100),
    Malformed("UnknownFormatWithSize", Header(kUnknownFormat, 120, 100), kPixels120x100),
    Malformed("UnknownFlag", Header(kDecoded, 120, 100, 4), kPixels120x100),
    Malformed("DecodeLongerThanTheWait", Header(kDecoded, 120, 100, 0, 0xFFFFFFFF), kPixels120x100),
    Malformed("TooManyMessages", Header(kFailed, 0, 0), 0).Saying(Messages(kMaxMessages + 1, 4)),
    Malformed("CountBeyondMessages", WithCount(2), 0).Saying(Messages(1, 4)),
    Malformed("CountFarBeyondBound", WithCount(0xFFFFFFFF), 0),
    Malformed("FatalErrorMessage", Header(kFailed, 0, 0), 0).Saying(Messages(1, 10, wxLOG_FatalError)),
    Malformed("StatusMessage", Header(kDecoded, 120, 100), kPixels120x100)
        .Saying(Messages(1, 10, wxLOG_Status)),
    Malformed("DebugMessage", Header(kDecoded, 120, 100), kPixels120x100)
        .Saying(Messages(1, 10, wxLOG_Debug)),
    Malformed("HugeLevel", Header(kFailed, 0, 0), 0).Saying(Messages(1, 10, 0xFFFFFFFF)),
    Malformed("MessageOverLengthBound", Header(kFailed, 0, 0), 0).Saying(Messages(1, kMaxMessageBytes + 1)),
    Malformed("MessageLengthBeyondReply", WithCount(1), 0).Then(std::string("\x01\0\0\0\xff\0\0\0abc", 11)),
    Malformed("MessageNotUtf8", Header(kFailed, 0, 0), 0).Saying({{wxLOG_Error, "\xff\xfe broken"}}),
    Malformed("TrailingByte", Header(kDecoded, 120, 100), kPixels120x100).Then("x"),
    Malformed("ReplyOverSizeBound", Header(kFailed, 0, 0), 0).Then(std::string(kMaxReplyBytes, 'x')),
    Malformed("HalfAHeader", Header(kDecoded, 120, 100), kPixels120x100).CutTo(sizeof(ReplyHeader) / 2),
    Malformed("ZeroWidth", Header(kDecoded, 0, 100), kPixels120x100),
    Malformed("ZeroHeight", Header(kDecoded, 120, 0), kPixels120x100),
    Malformed("NegativeWidth", Header(kDecoded, -120, 100), kPixels120x100),
    Malformed("NegativeHeight", Header(kDecoded, 120, -100), kPixels120x100),
    // Within the budget, but more than the viewer maps of the pixel file, which the helper made larger.
    Malformed("PixelsOverCap", Header(kDecoded, kBudgetSide, kRowsOverCap), 3LL * kBudgetSide * kRowsOverCap),
    Malformed("SquareOverBudget", Header(kDecoded, kBudgetSide + 1, kBudgetSide + 1),
              3LL * (kBudgetSide + 1) * (kBudgetSide + 1)),
    // The pixel file only grows, and holds the 640 x 480 picture on screen.
    Malformed("PixelFileShort", Header(kDecoded, kBudgetSide, kBudgetSide), 0),
    Malformed("FailedWithSize", Header(kFailed, 120, 100), 0),
    Malformed("TooLargeWithinBudget", Header(kTooLarge, 120, 100), 0),
    Malformed("TooLargeWithoutSize", Header(kTooLarge, 0, 0), 0),
    Malformed("TooLargeNegative", Header(kTooLarge, -5000, 4000), 0),
    // Of a picture whose centred square alone was decoded, only the square is held to the budget.
    Shown("PanoramaSquareOnly", Header(kDecoded, 200000, 900, kSquareOnly), 3LL * 900 * 900),
    Malformed("SquareOnlyPixelFileShort", Header(kDecoded, 4000, kBudgetSide, kSquareOnly), 0),
    Malformed("SquareOnlyOverBudget", Header(kDecoded, 4000, kBudgetSide + 1, kSquareOnly),
              3LL * (kBudgetSide + 1) * (kBudgetSide + 1)),
    Malformed("SquareOnlyFailure", Header(kFailed, 0, 0, kSquareOnly), 0),
    // Rows of the square reported while it decodes, then the reply.
    Shown("RowsThenSquare", Header(kDecoded, 200, 150, kSquareOnly), 3LL * 150 * 150)
        .After({Rows(200, 150, 1), Rows(200, 150, 77), Rows(200, 150, 149)}),
    Refused("RowsThenFailure", Header(kFailed, 0, 0), 3LL * 150 * 150, "cut short")
        .Saying({{wxLOG_Error, "cut short"}})
        .After({Rows(200, 150, 40), Rows(200, 150, 90)}),
    Malformed("RowsThenWholePicture", Header(kDecoded, 200, 150), 3LL * 200 * 150)
        .After({Rows(200, 150, 40)}),
    Malformed("RowsThenTurnedPicture", Header(kDecoded, 150, 200, kSquareOnly), 3LL * 150 * 150)
        .After({Rows(200, 150, 40)}),
    Malformed("RowsThenTooLarge", Header(kTooLarge, 5000, 4000), 3LL * 150 * 150).After({Rows(200, 150, 40)}),
    Malformed("RowsGoingBack", Header(kDecoded, 200, 150, kSquareOnly), 3LL * 150 * 150)
        .After({Rows(200, 150, 90), Rows(200, 150, 40)}),
    Malformed("RowsRepeated", Header(kDecoded, 200, 150, kSquareOnly), 3LL * 150 * 150)
        .After({Rows(200, 150, 40), Rows(200, 150, 40)}),
    Malformed("RowsOfNone", Header(kDecoded, 200, 150, kSquareOnly), 3LL * 150 * 150)
        .After({Rows(200, 150, 0)}),
    Malformed("RowsBeyondSquare", Header(kDecoded, 200, 150, kSquareOnly), 3LL * 150 * 150)
        .After({Rows(200, 150, 151)}),
    Malformed("RowsOfOtherPicture", Header(kDecoded, 150, 200, kSquareOnly), 3LL * 150 * 150)
        .After({Rows(200, 150, 40), Rows(150, 200, 90)}),
    Malformed("RowsOverBudget", Header(kDecoded, 200, 150, kSquareOnly),
              3LL * (kBudgetSide + 1) * (kBudgetSide + 1))
        .After({Rows(kBudgetSide + 1, kBudgetSide + 2, 40)}),
    Malformed("RowsPixelFileShort", Header(kDecoded, 200, 150, kSquareOnly), 0)
        .After({Rows(kBudgetSide, kBudgetSide, 40)}),
    Malformed("RowsCutShort", Header(kDecoded, 200, 150, kSquareOnly), 3LL * 150 * 150)
        .After({Rows(200, 150, 40, sizeof(RowsReady) - 1)}),
    Malformed("RowsNegativeWidth", Header(kDecoded, 200, 150, kSquareOnly), 3LL * 150 * 150)
        .After({Rows(-200, 150, 40)}),
};

class LyingHelper : public DecodeLoadTest, public testing::WithParamInterface<Lie>
{
protected:
    void SetUp() override
    {
        DecodeLoadTest::SetUp();
        frame->m_decoder.SetMemoryLimit(BudgetBytes(kBudgetSide, kShownSide));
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
    Load(Save(MakePicture(640, kShownSide, 4), "good.png"));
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
    ReplyBounds bounds{{kBudgetSide, kHeld}, lie.pixelBytes, 1000 * 1000, RowsReady{}};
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
    Lies(ReplyBytes(Refused("", Header(kFailed, 0, 0), 0, "red")
                        .Saying({{wxLOG_Error, "red \x1b[31mtext\r\x07 ends\nhere\tok"}})),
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
    Lies(ReplyBytes(Shown("", Header(kDecoded, 120, 100, kRetiring), kPixels120x100)), kPixels120x100);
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
    Lies(ReplyBytes(Shown("", Header(kDecoded, 120, 100), kPixels120x100)), kPixels120x100);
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
    frame->m_decoder.SetMemoryLimit(BudgetBytes(100, 0));
    const wxString path = folder + "/large.xpm";
    ASSERT_TRUE(MakePicture(101, 101, 2).SaveFile(path, wxBITMAP_TYPE_XPM));
    Load(path);
    const std::vector<wxString> errors = log->Errors();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_NE(errors[errors.size() - 2].Lower().Find("too large"), wxNOT_FOUND) << errors.front();
    EXPECT_FALSE(canvas->HasPicture());
}

} // namespace
