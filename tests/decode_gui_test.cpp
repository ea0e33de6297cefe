// MyFrame::LoadImage through the decoding helper: files that cannot be shown, and helpers that
// crash, hang or lie, leave the picture on screen exactly as it was and say why; good files of
// several formats are shown from the helper's pixels alone.
#include "gui_support.h"

#include <wx/file.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{

std::string Be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A PNG whose header claims a 20000 x 20000 picture and holds no pixels at all.
std::string HugePngClaim()
{
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + Be32(20000) + Be32(20000) +
           std::string("\x08\x02\x00\x00\x00\0\0\0\0", 9);
}

struct BadLoad
{
    const char *name;
    // Makes the file in folder and returns the path to load.
    std::function<wxString(const wxString &folder)> make;
    const char *helper; // a misbehaving helper to decode with, or null for the real one
    const char *reason; // a phrase that an error before the final message must hold, or null
};

wxString Bytes(const wxString &folder, const char *name, const std::string &bytes)
{
    const wxString path = folder + "/" + name;
    wxFile(path, wxFile::write).Write(bytes.data(), bytes.size());
    return path;
}

wxString GoodPng(const wxString &folder)
{
    const wxString path = folder + "/good input.png";
    MakePicture(30, 20, 9).SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

const BadLoad badLoads[] = {
    {"Empty", [](const wxString &f) { return Bytes(f, "empty.png", ""); }, nullptr, nullptr},
    {"TextNamedPng", [](const wxString &f) { return Bytes(f, "text.png", "Not a picture.\n"); }, nullptr,
     nullptr},
    {"TruncatedJpeg",
     [](const wxString &f) { return Bytes(f, "cut.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JF", 8)); },
     nullptr, nullptr},
    {"Directory", [](const wxString &f) { return f; }, nullptr, "not a regular file"},
    {"NamedPipe",
     [](const wxString &f) {
         const wxString path = f + "/pipe.png";
         mkfifo(path.fn_str(), 0600);
         return path;
     },
     nullptr, "not a regular file"},
    {"CharacterDevice", [](const wxString &) { return wxString("/dev/zero"); }, nullptr,
     "not a regular file"},
    {"SymlinkLoop",
     [](const wxString &f) {
         symlink((f + "/b").fn_str(), (f + "/a").fn_str());
         symlink((f + "/a").fn_str(), (f + "/b").fn_str());
         return f + "/a";
     },
     nullptr, "cannot be opened"},
    {"ClaimsHugeSize", [](const wxString &f) { return Bytes(f, "huge.png", HugePngClaim()); }, nullptr,
     "too large"},
    {"HelperCrashes", GoodPng, FAKE_CRASH_PATH, "crashed"},
    {"HelperHangs", GoodPng, FAKE_HANG_PATH, "longer than"},
    {"HelperClaimsPixelsItNeverSends", GoodPng, FAKE_CLAIMS_PATH, "malformed"},
    // Proves that nothing is decoded in the viewer's own process: a good file without a working
    // helper cannot be shown.
    {"HelperExitsOnGoodFile", GoodPng, FAKE_EXIT_PATH, "decoder"},
};

struct BadLoadCase
{
    BadLoad load;
    bool afterSuccess;
};

void PrintTo(const BadLoadCase &c, std::ostream *os)
{
    *os << c.load.name << (c.afterSuccess ? " after a success" : " before any success");
}

class DecodeBadLoad : public ShellTest, public testing::WithParamInterface<BadLoadCase>
{
};

TEST_P(DecodeBadLoad, ScreenChangesOrReasonMissing)
{
    const BadLoadCase &c = GetParam();
    if (c.afterSuccess)
        frame->LoadImage(Save(MakePicture(640, 480, 4), "good.png"));
    ASSERT_TRUE(log->Errors().empty());
    PumpPending();
    const CanvasState before = State();
    const wxImage paintedBefore = PaintedClient();

    const wxString path = c.load.make(folder);
    if (c.load.helper != nullptr)
        frame->m_decoder.SetHelperPath(c.load.helper);
    frame->m_decoder.SetTimeoutMs(1500);
    frame->LoadImage(path);

    const std::vector<wxString> errors = log->Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Couldn't load image from '" + path + "'.");
    if (c.load.reason != nullptr)
    {
        ASSERT_GE(errors.size(), 2u);
        EXPECT_NE(errors[errors.size() - 2].Lower().Find(c.load.reason), wxNOT_FOUND)
            << errors[errors.size() - 2];
    }
    EXPECT_EQ(CursorType(frame->GetCursor()), CursorArrow);
    PumpPending();
    EXPECT_EQ(State(), before);
    ExpectPaintedUnchanged(paintedBefore);

    // The next load, with a working helper, shows its picture.
    frame->m_decoder.SetHelperPath(TARNEL_DECODE_PATH);
    log->Clear();
    frame->LoadImage(Save(MakePicture(120, 100, 5), "next.png"));
    EXPECT_TRUE(log->Errors().empty());
    EXPECT_EQ(displayWidth, 100);
}

std::vector<BadLoadCase> BadLoadCases()
{
    std::vector<BadLoadCase> cases;
    for (bool after : {false, true})
        for (const BadLoad &load : badLoads)
            cases.push_back({load, after});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeBadLoad, testing::ValuesIn(BadLoadCases()),
                         [](const testing::TestParamInfo<BadLoadCase> &p) {
                             return std::string(p.param.afterSuccess ? "AfterSuccess" : "BeforeSuccess") +
                                    p.param.load.name;
                         });

struct GoodFormat
{
    const char *name;
    wxBitmapType type;
    const char *extension;
};

const GoodFormat goodFormats[] = {
    {"Png", wxBITMAP_TYPE_PNG, "png"},   {"Jpeg", wxBITMAP_TYPE_JPEG, "jpg"},
    {"Tiff", wxBITMAP_TYPE_TIFF, "tif"}, {"Bmp", wxBITMAP_TYPE_BMP, "bmp"},
    {"Pnm", wxBITMAP_TYPE_PNM, "ppm"},   {"Tga", wxBITMAP_TYPE_TGA, "tga"},
};

class DecodeGoodLoad : public ShellTest, public testing::WithParamInterface<GoodFormat>
{
};

// The square shown is cut from the helper's pixels, which must be those of a trusted decode.
TEST_P(DecodeGoodLoad, SquareNotFromTheDecodedPixels)
{
    const GoodFormat &f = GetParam();
    const wxString path = folder + "/picture." + f.extension;
    ASSERT_TRUE(MakePicture(161, 120, 3).SaveFile(path, f.type));
    wxImage trusted;
    ASSERT_TRUE(trusted.LoadFile(path, wxBITMAP_TYPE_ANY, -1));
    frame->LoadImage(path);
    ASSERT_TRUE(log->Errors().empty()) << log->Errors().front();
    ASSERT_NE(canvas->m_image, nullptr);
    const wxImage square = trusted.GetSubImage(wxRect(20, 0, 120, 120));
    ASSERT_EQ(canvas->m_image->GetSize(), square.GetSize());
    EXPECT_EQ(std::memcmp(canvas->m_image->GetData(), square.GetData(), 120 * 120 * 3), 0);
    EXPECT_EQ(displayWidth, 120);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeGoodLoad, testing::ValuesIn(goodFormats),
                         [](const testing::TestParamInfo<GoodFormat> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
