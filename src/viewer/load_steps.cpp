// load_steps.cpp - the steps of a load, from the decoded pixels to the pyramids a picture keeps.
#include "load_steps.h"

#include "decode_report.h"
#include "drawing_layout.h"

#include "memory_policy.h"

#include <wx/evtloop.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace
{
// A count of pixels or rows, never negative, as a size.
std::size_t Size(std::int32_t count)
{
    return static_cast<std::size_t>(count);
}
} // namespace

NewPicture::~NewPicture()
{
    if (holdsEngine)
    {
        FreePyramids();
        return;
    }
    for (int k = 0; k < MAX_LEVELS; ++k)
    {
        std::free(gauss[k]);
        std::free(laplace[k]);
    }
}

void KeepWindowAlive()
{
    if (wxEventLoopBase *loop = wxEventLoopBase::GetActive())
        loop->YieldFor(wxEVT_CATEGORY_UI);
}

bool DecodeFile(DecodeClient &decoder, const wxString &path, DecodedPicture &decoded, const RowsHook &onRows)
{
    decoder.Decode(path, decoded, onRows);
    ReportDecode(path, decoded, stderr);
    return decoded.ok;
}

SquareRows AllRows(const DecodedPicture &decoded)
{
    return {decoded.width,
            decoded.height,
            decoded.squareOnly,
            decoded.rgb,
            decoded.ringRows,
            decoded.orientation,
            std::min(decoded.width, decoded.height)};
}

void TakeRows(const wxString &path, const PartialSquare &part, NewPicture &picture)
{
    if (picture.failed)
        return;
    const SquareRows rows{part.width,    part.height,      true,     part.rgb,
                          part.ringRows, part.orientation, part.rows};
    if (!CropSquare(path, rows, picture))
    {
        picture.failed = true;
        return;
    }
    MakeGrey(rows, picture);
    BuildLevels(picture);
}

bool CropSquare(const wxString &path, const SquareRows &decoded, NewPicture &picture)
{
    if (picture.holdsEngine)
        return true;
    const std::int32_t W = decoded.width;
    const std::int32_t H = decoded.height;
    const std::int32_t N = std::min(W, H);
    picture.unitX = drawing::ScrollUnit(W);
    picture.unitY = drawing::ScrollUnit(H);
    if (N > PYRAMID_MAX_SIDE)
    {
        wxLogError("Couldn't show '%s': its centred square of %d pixels a side is larger than the "
                   "%d that the viewer can hold.",
                   path, N, PYRAMID_MAX_SIDE);
        return false;
    }
    picture.side = N;
    AllocPyramids(N, N);
    picture.holdsEngine = true;
    if (PyramidBuffers.scratch == nullptr)
    {
        wxLogError("Not enough memory for the pyramids of '%s'.", path);
        return false;
    }
    // Level by level, as the grey and the build write them.
    std::vector<PrefaultRange> levels;
    for (int k = 0; k < CountLevels(N); ++k)
        for (unsigned char *level : {PyramidBuffers.gauss[k], PyramidBuffers.laplace[k]})
            levels.push_back({level, Size(N >> k) * Size(N >> k)});
    picture.prefault = std::make_unique<HeapPrefault>(std::move(levels));
    return true;
}

void MakeGrey(const SquareRows &decoded, NewPicture &picture)
{
    // The decoder's pixels are read where they are, never copied: of a whole picture the square
    // starts half the difference in from the left or the top, the spare column or row lying on the
    // right or at the bottom; the square's rows in the ring run on at its start.
    const std::int32_t N = picture.side;
    const std::int32_t W = decoded.width;
    const std::int32_t H = decoded.height;
    unsigned char *const grey = PyramidBuffers.gauss[0];
    if (decoded.squareOnly)
    {
        const std::int32_t ringRows = decoded.ringRows == 0 ? N : decoded.ringRows;
        for (std::int32_t y = picture.greyRows; y < decoded.rows;)
        {
            const std::int32_t run = std::min(decoded.rows - y, ringRows - y % ringRows);
            const unsigned char *rgb = SquareRow(decoded.rgb, N, decoded.ringRows, y);
            if (decoded.orientation > 1)
                RgbToGreyTurned(rgb, N, y, run, decoded.orientation, grey);
            else
                RgbToGrey(rgb, grey + Size(y) * Size(N), N, run);
            y += run;
        }
    }
    else
        for (std::int32_t y = picture.greyRows; y < decoded.rows; ++y)
            RgbToGrey(decoded.rgb + 3 * (Size(y + (H - N) / 2) * Size(W) + Size((W - N) / 2)),
                      grey + Size(y) * Size(N), N, 1);
    picture.greyRows = decoded.rows;
    // Mirrored left to right, the rows stay in their order; every other turn moves them.
    const bool inOrder = !decoded.squareOnly || decoded.orientation <= 2;
    picture.levelRows = inOrder || picture.greyRows == N ? picture.greyRows : 0;
    KeepWindowAlive();
}

void BuildLevels(NewPicture &picture)
{
    BuildPyramidRows(PyramidBuffers.gauss[0], picture.levelRows, picture.pyramids, picture.gauss,
                     picture.laplace);
    KeepWindowAlive();
}

std::vector<LoadStep> StepsAfterDecode(const wxString &path, const DecodedPicture &decoded,
                                       NewPicture &picture)
{
    const SquareRows rows = AllRows(decoded);
    return {
        {"crop", [&path, rows, &picture] { return CropSquare(path, rows, picture); }},
        {"grey",
         [rows, &picture] {
             MakeGrey(rows, picture);
             return true;
         }},
        {"build",
         [&picture] {
             BuildLevels(picture);
             return true;
         }},
        {"hand-over",
         [&picture] {
             HandOverLevels(picture);
             return true;
         }},
    };
}

void KeepForNextLoad(DecodeClient &decoder)
{
    // The ring's pages are the ones worth keeping: the helper writes them during the decode, the
    // slowest part of a load, while the heap's fresh pages are faulted in meanwhile on a core that
    // would otherwise wait. The heap gives back all or nothing of what is free in it, and a load
    // frees more than it would be worth keeping (the old pyramids, 8/3 of a byte a pixel), so all
    // of it goes.
    decoder.KeepWarmPixels(DecodeClient::kWarmPixelBytes);
    GiveBackFreedMemoryAbove(0);
}

void HandOverLevels(NewPicture &picture)
{
    TakePyramidLevels(picture.gauss, picture.laplace);
    // The scratch is the one buffer of the build that the picture does not keep.
    FreePyramids();
    picture.holdsEngine = false;
    picture.prefault.reset();
}
