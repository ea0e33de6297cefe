// The ring that a square's rows pass through, with a viewer played here: each telling is answered
// once its rows are copied out of the ring, as the viewer takes them.
#include "pixel_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace
{
constexpr std::int32_t kSide = 10;
constexpr std::size_t kRowBytes = kSide * 3;

unsigned char Sample(std::int32_t y, std::size_t i)
{
    return static_cast<unsigned char>(y * 31 + static_cast<std::int32_t>(i) * 7 + 1);
}

// The viewer's side: what it was told, what it copied out of the ring, and how it answers.
struct Viewer
{
    const std::vector<unsigned char> *ring = nullptr;
    std::int32_t ringRows = 0;
    std::vector<unsigned char> square = std::vector<unsigned char>(kSide * kRowBytes);
    std::deque<std::int32_t> told;
    std::int32_t taken = 0;
    bool answers = true;
    std::int32_t answerShort = 0; // rows fewer than told that each answer says

    bool Take(std::int32_t &rows)
    {
        if (!answers || told.empty())
            return false;
        const std::int32_t upTo = told.front() - answerShort;
        told.pop_front();
        for (; taken < upTo; ++taken)
            std::memcpy(square.data() + static_cast<std::size_t>(taken) * kRowBytes,
                        ring->data() + static_cast<std::size_t>(taken % ringRows) * kRowBytes, kRowBytes);
        rows = upTo;
        return true;
    }
};

// Writes the square's rows into out a row at a time, telling of them every `every` rows.
void WriteSquare(RegionRows &out, std::int32_t every)
{
    for (std::int32_t y = 0; y < kSide; ++y)
    {
        unsigned char *row = out.Row(y);
        for (std::size_t i = 0; i < kRowBytes; ++i)
            row[i] = Sample(y, i);
        if ((y + 1) % every == 0)
            out.Done(y + 1);
    }
}

struct Case
{
    const char *name;
    std::int32_t ringRows, every;
    bool answers;
    std::int32_t answerShort;
    bool passes;
};

class Ring : public ::testing::TestWithParam<Case>
{
};

TEST_P(Ring, RowsLostOrOverwrittenInTheRing)
{
    const Case &c = GetParam();
    std::vector<unsigned char> ring(static_cast<std::size_t>(c.ringRows) * kRowBytes);
    Viewer viewer;
    viewer.ring = &ring;
    viewer.ringRows = c.ringRows;
    viewer.answers = c.answers;
    viewer.answerShort = c.answerShort;
    PixelRing pixels(
        ring.data(), kSide, c.ringRows,
        [&](std::int32_t rows) {
            viewer.told.push_back(rows);
            return true;
        },
        [&](std::int32_t &rows) { return viewer.Take(rows); });
    WriteSquare(pixels, c.every);
    const bool passed = pixels.Finish();
    EXPECT_EQ(passed, c.passes);
    EXPECT_TRUE(viewer.told.empty() || !c.passes) << "a telling left unanswered";
    if (!passed)
        return;
    // What the decode's end leaves in the ring: the rows after the last told of.
    for (std::int32_t y = viewer.taken; y < kSide; ++y)
        std::memcpy(viewer.square.data() + static_cast<std::size_t>(y) * kRowBytes,
                    ring.data() + static_cast<std::size_t>(y % c.ringRows) * kRowBytes, kRowBytes);
    for (std::int32_t y = 0; y < kSide; ++y)
        for (std::size_t i = 0; i < kRowBytes; ++i)
            ASSERT_EQ(viewer.square[static_cast<std::size_t>(y) * kRowBytes + i], Sample(y, i))
                << "row " << y << " byte " << i;
}

const Case kCases[] = {
    {"WholeSquare", kSide, 3, true, 0, true},
    {"WrapsEveryRow", 1, 1, true, 0, true},
    {"WrapsEveryThreeRows", 3, 3, true, 0, true},
    {"WrapsUnevenly", 7, 2, true, 0, true},
    {"ReaderAheadOfRing", 2, 3, true, 0, false},
    {"ViewerStopsAnswering", 3, 3, false, 0, false},
    {"ViewerAnswersWhatItWasNotTold", 3, 3, true, -1, false},
    {"ViewerAnswersNothingTaken", 3, 3, true, 3, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Ring, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) { return param.param.name; });

} // namespace
