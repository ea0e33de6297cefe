#include "load_steps.h"

#include "memory_policy.h"

#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/rawbmp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// A count of pixels or rows, never negative, as a size.
std::size_t Size(std::int32_t count)
{
    return static_cast<std::size_t>(count);
}

std::size_t Area(std::int32_t side)
{
    return Size(side) * Size(side);
}

bool NoMemoryForLevel(const wxString &path, std::int32_t level, std::int32_t side)
{
    wxLogError("Not enough memory for level %d (%d x %d pixels) of '%s'.", level, side, side, path);
    return false;
}
// What the load still allocates for a picture whose first rows were taken: the square, its grey
// and the engine's buffers are there, and so are the level images and their bitmaps' pixels
// for the levels that have rows already; every bitmap's cairo form is still to come.
std::size_t StillToAllocate(const NewPicture &picture)
{
    std::size_t bytes = 0;
    for (std::int32_t k = 0; k < picture.levels; ++k)
    {
        const std::size_t side = Size(picture.side >> k);
        for (const bool made : {picture.gaussImages[k] != nullptr, picture.laplaceImages[k] != nullptr})
            bytes += 4 * side * side + (made ? 0 : 3 * side * side + 3 * side * side + 3 * side);
    }
    return bytes;
}

// Starts faulting in bytes for what is still to be allocated, unless that has begun.
void StartPrefault(NewPicture &picture, std::size_t bytes)
{
    if (!picture.prefault)
        picture.prefault = std::make_unique<HeapPrefault>(bytes);
}
} // namespace

NewPicture::~NewPicture()
{
    if (holdsEngine)
        FreePyramids();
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

void PrefaultRest(const DecodedPicture &decoded, NewPicture &picture)
{
    StartPrefault(picture, kLoadBytesPerPixel * Area(std::min(decoded.width, decoded.height)));
}

SquareRows AllRows(const DecodedPicture &decoded)
{
    return {decoded.width, decoded.height, decoded.squareOnly, decoded.rgb,
            std::min(decoded.width, decoded.height)};
}

void TakeRows(const wxString &path, const PartialSquare &part, NewPicture &picture,
              unsigned char *gauss[MAX_LEVELS], unsigned char *laplace[MAX_LEVELS])
{
    if (picture.failed)
        return;
    const SquareRows rows{part.width, part.height, true, part.rgb, part.rows};
    if (!CropSquare(path, rows, picture) || !MakeGrey(path, picture))
    {
        picture.failed = true;
        return;
    }
    BuildLevels(picture, gauss, laplace);
    picture.failed = !MakeLevelImages(path, picture, gauss, laplace);
    if (!picture.failed)
        StartPrefault(picture, StillToAllocate(picture));
}

bool CropSquare(const wxString &path, const SquareRows &decoded, NewPicture &picture)
{
    const std::int32_t W = decoded.width;
    const std::int32_t H = decoded.height;
    const std::int32_t N = std::min(W, H);
    if (!picture.square)
    {
        // Pictures under 100 pixels would give a unit of 0, which the scroll helper cannot use.
        picture.unitX = std::max(W / 100, 1);
        picture.unitY = std::max(H / 100, 1);
        if (N > PYRAMID_MAX_SIDE)
        {
            wxLogError("Couldn't show '%s': its centred square of %d pixels a side is larger than the "
                       "%d that the viewer can hold.",
                       path, N, PYRAMID_MAX_SIDE);
            return false;
        }
        picture.side = N;
        FaultInNextBlock(3 * Area(N), KeepWindowAlive);
        // Left uncleared: every row is copied in.
        auto square = std::make_unique<wxImage>();
        if (!square->Create(N, N, false) || !square->IsOk())
        {
            wxLogError("Not enough memory to crop '%s' to its centred square.", path);
            return false;
        }
        picture.square = std::move(square);
    }

    // The decoder's pixels are borrowed, not copied: the crop is the one copy. Of a whole picture
    // the square starts half the difference in from the left or the top, the spare column or row
    // lying on the right or at the bottom.
    const std::size_t rowBytes = 3 * Size(N);
    unsigned char *square = picture.square->GetData();
    if (decoded.squareOnly)
        std::memcpy(square + Size(picture.squareRows) * rowBytes,
                    decoded.rgb + Size(picture.squareRows) * rowBytes,
                    Size(decoded.rows - picture.squareRows) * rowBytes);
    else
        for (std::int32_t y = picture.squareRows; y < decoded.rows; ++y)
            std::memcpy(square + Size(y) * rowBytes,
                        decoded.rgb + 3 * (Size(y + (H - N) / 2) * Size(W) + Size((W - N) / 2)), rowBytes);
    picture.squareRows = decoded.rows;
    KeepWindowAlive();
    return true;
}

bool MakeGrey(const wxString &path, NewPicture &picture)
{
    const std::int32_t N = picture.side;
    if (!picture.holdsEngine)
    {
        AllocPyramids(N, N);
        picture.holdsEngine = true;
        if (PyramidBuffers.scratch == nullptr)
        {
            wxLogError("Not enough memory for the pyramids of '%s'.", path);
            return false;
        }
        picture.grey.reset(static_cast<unsigned char *>(std::malloc(Area(N))));
        if (!picture.grey)
        {
            wxLogError("Not enough memory for the grey picture of '%s'.", path);
            return false;
        }
        for (std::int32_t side = N; side > 0; side /= 2)
            ++picture.levels;
    }
    const std::size_t at = Size(N) * Size(picture.greyRows);
    RgbToGrey(picture.square->GetData() + 3 * at, picture.grey.get() + at, N,
              picture.squareRows - picture.greyRows);
    picture.greyRows = picture.squareRows;
    KeepWindowAlive();
    return true;
}

void BuildLevels(NewPicture &picture, unsigned char *gauss[MAX_LEVELS], unsigned char *laplace[MAX_LEVELS])
{
    BuildPyramidRows(picture.grey.get(), picture.greyRows, picture.pyramids, gauss, laplace);
    KeepWindowAlive();
}

bool MakeLevelImages(const wxString &path, NewPicture &picture, unsigned char *const gauss[MAX_LEVELS],
                     unsigned char *const laplace[MAX_LEVELS])
{
    // The window is kept alive after each stretch of this much work, rather than after each level.
    constexpr std::size_t KeepAliveBytes = 32 << 20;
    std::size_t sinceAlive = 0;
    for (std::int32_t k = 0; k < picture.levels; ++k)
    {
        const std::int32_t side = picture.side >> k;
        const unsigned char *const levels[] = {gauss[k], laplace[k]};
        std::unique_ptr<wxImage> *const images[] = {&picture.gaussImages[k], &picture.laplaceImages[k]};
        wxBitmap *const bitmaps[] = {&picture.gaussBitmaps[k], &picture.laplaceBitmaps[k]};
        std::int32_t *const done[] = {&picture.gaussImageRows[k], &picture.laplaceImageRows[k]};
        const std::int32_t built[] = {picture.pyramids.gaussRows[k], picture.pyramids.laplaceRows[k]};
        for (int pyramid = 0; pyramid < 2; ++pyramid)
        {
            if (!*images[pyramid])
            {
                FaultInNextBlock(3 * Area(side), KeepWindowAlive);
                // Left uncleared: GreyToRgb writes every byte, and clearing a large level first costs
                // about as much again as filling it.
                auto image = std::make_unique<wxImage>();
                if (!image->Create(side, side, false) || !image->IsOk())
                    return NoMemoryForLevel(path, k, side);
                *images[pyramid] = std::move(image);
                // The rows of the toolkit's pixel buffer are padded to 4 bytes.
                FaultInNextBlock(3 * Area(side) + 3 * Size(side), KeepWindowAlive);
                if (!bitmaps[pyramid]->Create(side, side, 24))
                    return NoMemoryForLevel(path, k, side);
            }
            if (built[pyramid] == *done[pyramid])
                continue;
            const std::size_t at = Size(*done[pyramid]) * Size(side);
            unsigned char *const rgb = (*images[pyramid])->GetData();
            GreyToRgb(levels[pyramid] + at, rgb + 3 * at, side, built[pyramid] - *done[pyramid]);
            // The bitmap's own pixels take the same rows now, while the helper may still be
            // decoding, rather than all of them in the bitmap step after the decode.
            wxNativePixelData pixels(*bitmaps[pyramid]);
            if (!pixels)
                return NoMemoryForLevel(path, k, side);
            wxNativePixelData::Iterator row(pixels);
            row.OffsetY(pixels, *done[pyramid]);
            for (std::int32_t y = *done[pyramid]; y < built[pyramid]; ++y, row.OffsetY(pixels, 1))
                std::memcpy(&row.Red(), rgb + 3 * Size(y) * Size(side), 3 * Size(side));
            sinceAlive += 6 * Size(built[pyramid] - *done[pyramid]) * Size(side);
            *done[pyramid] = built[pyramid];
            if (sinceAlive >= KeepAliveBytes)
            {
                KeepWindowAlive();
                sinceAlive = 0;
            }
        }
    }
    KeepWindowAlive();
    return true;
}

bool MakeLevelBitmaps(const wxString &path, NewPicture &picture)
{
    for (std::int32_t k = 0; k < picture.levels; ++k)
    {
        const std::int32_t side = picture.side >> k;
        for (const wxBitmap *bitmap : {&picture.gaussBitmaps[k], &picture.laplaceBitmaps[k]})
        {
            if (!bitmap->IsOk())
                return NoMemoryForLevel(path, k, side);
            // wxGTK converts a bitmap for cairo the first time it is drawn and keeps the result
            // with the bitmap. Drawn once here, into a single pixel, it is converted inside the
            // load, level by level, rather than all at once in the first paint of the new picture;
            // and a paint then hands the X server only the visible part of it, where a first paint
            // would copy every level whole into shared-memory pools that outlive the picture.
            FaultInNextBlock(4 * Area(side), KeepWindowAlive); // cairo's 4 bytes a pixel
            wxBitmap pixel;
            pixel.Create(1, 1);
            {
                wxMemoryDC dc(pixel);
                dc.DrawBitmap(*bitmap, 0, 0, false);
            }
            KeepWindowAlive();
        }
    }
    return true;
}
