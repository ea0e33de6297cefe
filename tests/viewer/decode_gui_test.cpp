// MyFrame::LoadImage through the decoding helper: files that cannot be shown, and helpers that
// crash or hang, leave the picture on screen exactly as it was and say why; good files of several
// formats, in bands or whole, and today's largest photos are shown from the helper's pixels alone.
#include "file_bytes.h"
#include "decode_load_test.h"
#include "gui_support.h"
#include "png_bomb.h"

#include <wx/file.h>

#include <webp/decode.h>
#include <webp/encode.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

// A PNG whose header claims a 50000 x 50000 picture and holds no pixels at all.
std::string HugePngClaim()
{
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + Be32(50000) + Be32(50000) +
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
    {"Missing", [](const wxString &f) { return f + "/missing.png"; }, nullptr, "cannot be opened"},
    {"Empty", [](const wxString &f) { return Bytes(f, "empty.png", ""); }, nullptr, nullptr},
    {"TruncatedPng",
     [](const wxString &f) {
         return Bytes(f, "cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
     },
     nullptr, nullptr},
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

class DecodeBadLoad : public DecodeLoadTest, public testing::WithParamInterface<BadLoadCase>
{
};

TEST_P(DecodeBadLoad, ScreenChangesOrReasonMissing)
{
    const BadLoadCase &c = GetParam();
    if (c.afterSuccess)
        Load(Save(MakePicture(640, 480, 4), "good.png"));
    ASSERT_TRUE(log->Errors().empty());
    PumpPending();
    const CanvasState before = State();
    const wxImage paintedBefore = PaintedClient();

    const wxString path = c.load.make(folder);
    if (c.load.helper != nullptr)
        frame->m_decoder.SetHelperPath(c.load.helper);
    frame->m_decoder.SetTimeoutMs(1500);
    Load(path);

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

    ExpectRealHelperShowsNextPicture();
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
    Load(path);
    ASSERT_TRUE(log->Errors().empty()) << log->Errors().front();
    ExpectCanvasShowsEngine(*canvas, trusted.GetSubImage(wxRect(20, 0, 120, 120)));
    EXPECT_EQ(displayWidth, 120);
}

// A photo decoded top to bottom reaches the viewer in bands, which the load works on while the
// rest decodes: what it shows must be what a whole decode gives, however the bands fell.
// The formats whose square the helper hands over in bands, each written from a picture and read
// back whole by the reader the viewer's pixels must match.
struct BandedFormat
{
    const char *name;
    const char *extension;
    std::function<bool(const wxImage &, const wxString &)> write;
    std::function<wxImage(const wxString &)> readWhole;
};

void PrintTo(const BandedFormat &format, std::ostream *os)
{
    *os << format.name;
}

bool WriteWebp(const wxImage &picture, const wxString &path)
{
    std::uint8_t *out = nullptr;
    const std::size_t size = WebPEncodeRGB(picture.GetData(), picture.GetWidth(), picture.GetHeight(),
                                           picture.GetWidth() * 3, 90, &out);
    wxFile file(path, wxFile::write);
    const bool written = size > 0 && file.IsOpened() && file.Write(out, size) == size;
    WebPFree(out);
    return written;
}

wxImage ReadWebpWhole(const wxString &path)
{
    wxFile file(path);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Length()));
    if (file.Read(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return {};
    int w = 0, h = 0;
    std::uint8_t *rgb = WebPDecodeRGB(bytes.data(), bytes.size(), &w, &h);
    if (rgb == nullptr)
        return {};
    wxImage image(w, h, false);
    std::memcpy(image.GetData(), rgb, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    WebPFree(rgb);
    return image;
}

// A JPEG that its EXIF block says to turn a quarter clockwise, as a phone held upright writes it.
bool WriteTurnedJpeg(const wxImage &picture, const wxString &path)
{
    if (!picture.SaveFile(path, wxBITMAP_TYPE_JPEG))
        return false;
    wxFile in(path);
    std::string jpeg(static_cast<std::size_t>(in.Length()), '\0');
    if (in.Read(jpeg.data(), jpeg.size()) != static_cast<ssize_t>(jpeg.size()))
        return false;
    in.Close();
    const std::string turned = WithJpegExif(jpeg, OrientationBlock(6));
    wxFile out(path, wxFile::write);
    return out.IsOpened() && out.Write(turned.data(), turned.size()) == turned.size();
}

const BandedFormat kBandedFormats[] = {
    {"JpegTurnedQuarter", "jpg", WriteTurnedJpeg,
     [](const wxString &f) { return wxImage(f, wxBITMAP_TYPE_JPEG).Rotate90(true); }},
    {"Jpeg", "jpg", [](const wxImage &p, const wxString &f) { return p.SaveFile(f, wxBITMAP_TYPE_JPEG); },
     [](const wxString &f) { return wxImage(f, wxBITMAP_TYPE_JPEG); }},
    {"Png", "png", [](const wxImage &p, const wxString &f) { return p.SaveFile(f, wxBITMAP_TYPE_PNG); },
     [](const wxString &f) { return wxImage(f, wxBITMAP_TYPE_PNG); }},
    {"Tiff", "tif", [](const wxImage &p, const wxString &f) { return p.SaveFile(f, wxBITMAP_TYPE_TIFF); },
     [](const wxString &f) { return wxImage(f, wxBITMAP_TYPE_TIFF); }},
    {"Webp", "webp", WriteWebp, ReadWebpWhole},
};

class BandedLoad : public ShellTest, public testing::WithParamInterface<BandedFormat>
{
};

TEST_P(BandedLoad, SquareTakenInBandsDiffersFromWholeDecode)
{
    const BandedFormat &format = GetParam();
    constexpr int Width = 1301, Side = 1100;
    const wxString path = folder + "/photo." + format.extension,
                   other = folder + "/other." + format.extension;
    ASSERT_TRUE(format.write(MakePicture(Width, Side, 11), path));
    // Another photo of that size, decoded first, leaves its pixels where the photo's rows will go,
    // so that a row taken before it was decoded shows.
    ASSERT_TRUE(format.write(MakePicture(Width, Side, 12), other));
    int bands = 0;
    DecodedPicture decoded;
    frame->m_decoder.Decode(other, decoded, [&](const PartialSquare &) { ++bands; });
    ASSERT_TRUE(decoded.ok);
    EXPECT_GE(bands, 2) << "the photo did not come in bands";

    Load(path);
    ASSERT_TRUE(log->Errors().empty()) << log->Errors().front();
    const wxImage whole = format.readWhole(path);
    ASSERT_TRUE(whole.IsOk());
    const wxPoint corner((whole.GetWidth() - Side) / 2, (whole.GetHeight() - Side) / 2);
    ExpectCanvasShowsEngine(*canvas, whole.GetSubImage(wxRect(corner, wxSize(Side, Side))));
}

INSTANTIATE_TEST_SUITE_P(Formats, BandedLoad, testing::ValuesIn(kBandedFormats),
                         [](const testing::TestParamInfo<BandedFormat> &p) {
                             return std::string(p.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Formats, DecodeGoodLoad, testing::ValuesIn(goodFormats),
                         [](const testing::TestParamInfo<GoodFormat> &p) {
                             return std::string(p.param.name);
                         });

// A phone's 200-megapixel photo, a medium-format camera's 407-megapixel one and a scan whose square
// of 400 megapixels is beyond any photo's, through the real helper and frame on a machine with
// 8 GiB: each is shown, its square's pyramids made whole.
struct LargePhoto
{
    const char *name;
    std::uint32_t width, height;
};

void PrintTo(const LargePhoto &p, std::ostream *os)
{
    *os << p.name;
}

const LargePhoto largePhotos[] = {
    {"Phone200Megapixels", 16320, 12240},
    {"Camera407Megapixels", 23296, 17472},
    {"Scan20000Square", 20000, 20000},
};

class LargestPhotos : public ShellTest, public testing::WithParamInterface<LargePhoto>
{
};

TEST_P(LargestPhotos, RefusedOrNotShown)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a third of a billion pixels take minutes under the sanitizers";
#endif
    const LargePhoto &p = GetParam();
    frame->m_decoder.SetMemoryLimit(std::uint64_t{4} << 30);
    Load(SaveBytes(PngBomb(p.width, p.height), "photo.png"));
    ASSERT_TRUE(log->Errors().empty()) << log->Errors().front();
    const auto side = static_cast<std::int32_t>(std::min(p.width, p.height));
    EXPECT_EQ(displayWidth, side);
    ASSERT_TRUE(canvas->HasPicture());
    const std::size_t last = static_cast<std::size_t>(side) * static_cast<std::size_t>(side) - 1;
    EXPECT_EQ(canvas->m_gaussLevels[0][last], 0);
    EXPECT_EQ(canvas->m_laplaceLevels[0][last], 128);
    EXPECT_EQ(canvas->m_laplaceLevels[LevelCount(side) - 1][0], 128);
}

INSTANTIATE_TEST_SUITE_P(Photos, LargestPhotos, testing::ValuesIn(largePhotos),
                         [](const testing::TestParamInfo<LargePhoto> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
