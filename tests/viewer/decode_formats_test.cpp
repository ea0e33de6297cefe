// Good files of every format and shape through the real helper, and the names it is given.
#include "decode_fixtures.h"

namespace
{
class EveryFormat : public ::testing::TestWithParam<Format>
{
};

TEST_P(EveryFormat, DecodesWithWrongPixels)
{
    const Format &f = GetParam();
    Client c;
    for (Shape s : kShapes)
    {
        if (s.w > f.maxSide || s.h > f.maxSide || s.w < f.minSide || s.h < f.minSide)
            continue;
        const std::string path =
            Path(std::string(f.name) + "_" + std::to_string(s.w) + "x" + std::to_string(s.h));
        const wxImage want = f.make(path, s);
        ASSERT_TRUE(want.IsOk()) << "could not make " << path;
        EXPECT_TRUE(SamePixels(c.Decode(path), want)) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(kFormats), ParamName<Format>);

TEST(DecodeLarge, LargePhotoDecodesWithWrongPixels)
{
    Client c;
    const std::string png = Path("large.png"), jpeg = Path("large.jpg");
    const wxImage img = Pattern(2400, 1600, 3);
    ASSERT_TRUE(Save(img, png, wxBITMAP_TYPE_PNG) && Save(img, jpeg, wxBITMAP_TYPE_JPEG));
    EXPECT_TRUE(SamePixels(c.Decode(png), img));
    EXPECT_TRUE(SamePixels(c.Decode(jpeg), TrustedLoad(jpeg)));
    // A small picture after a large one must not see the large one's pixels.
    const std::string small = Path("after_large.png");
    ASSERT_TRUE(Save(Pattern(3, 2, 8), small, wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(SamePixels(c.Decode(small), Pattern(3, 2, 8)));
}

// ---------------------------------------------------------------------------------------------
// Paths: the viewer opens them itself, so nothing in a name can be taken for an option or syntax

TEST(DecodePaths, UnusualNameIsNotDecoded)
{
    const std::string names[] = {
        "with space.png",
        "quote's \"double\".png",
        "\xC3\xBCn\xC3\xAF"
        "c\xC3\xB8"
        "d\xC3\xA9.png",
        "-leading-dash.png",
        "$(touch pwned) `x`;|&.png",
        std::string(251, 'n') + ".png",
    };
    Client c;
    const wxImage img = Pattern(5, 4, 1);
    for (const std::string &name : names)
    {
        ASSERT_TRUE(Save(img, Path(name), wxBITMAP_TYPE_PNG)) << name;
        EXPECT_TRUE(SamePixels(c.Decode(Path(name)), img)) << name;
    }
    EXPECT_NE(access(Path("pwned").c_str(), F_OK), 0);
}
} // namespace
