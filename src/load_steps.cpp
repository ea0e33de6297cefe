#include "load_steps.h"

#include "memory_policy.h"

#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
std::size_t Area(std::int32_t side)
{
    return static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
}

bool NoMemoryForLevel(const wxString &path, std::int32_t level, std::int32_t side)
{
    wxLogError("Not enough memory for level %d (%d x %d pixels) of '%s'.", level, side, side, path);
    return false;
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

bool DecodeFile(DecodeClient &decoder, const wxString &path, DecodedPicture &decoded)
{
    decoder.Decode(path, decoded);
    ReportDecode(path, decoded, stderr);
    return decoded.ok;
}

std::size_t LoadBytes(const DecodedPicture &decoded)
{
    return kLoadBytesPerPixel * Area(std::min(decoded.width, decoded.height));
}

bool CropSquare(const wxString &path, const DecodedPicture &decoded, NewPicture &picture)
{
    const std::int32_t W = decoded.width;
    const std::int32_t H = decoded.height;
    // Pictures under 100 pixels would give a unit of 0, which the scroll helper cannot use.
    picture.unitX = std::max(W / 100, 1);
    picture.unitY = std::max(H / 100, 1);

    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t N = W;
    if (W > H)
    {
        x0 = (W - H) / 2;
        N = H;
    }
    else if (W < H)
    {
        y0 = (H - W) / 2;
    }
    if (N > PYRAMID_MAX_SIDE)
    {
        wxLogError("Couldn't show '%s': its centred square of %d pixels a side is larger than the "
                   "%d that the viewer can hold.",
                   path, N, PYRAMID_MAX_SIDE);
        return false;
    }
    picture.side = N;

    FaultInNextBlock(3 * Area(N), KeepWindowAlive);
    // The decoder's pixels are borrowed, not copied: the crop is the one copy.
    if (decoded.squareOnly)
    {
        picture.square = std::make_unique<wxImage>();
        if (picture.square->Create(N, N, false))
            std::memcpy(picture.square->GetData(), decoded.rgb, 3 * Area(N));
    }
    else
    {
        const wxImage whole(W, H, const_cast<unsigned char *>(decoded.rgb), true);
        picture.square = std::make_unique<wxImage>(whole.GetSubImage(wxRect(x0, y0, N, N)));
    }
    if (!picture.square->IsOk())
    {
        wxLogError("Not enough memory to crop '%s' to its centred square.", path);
        return false;
    }
    KeepWindowAlive();
    return true;
}

bool MakeGrey(const wxString &path, NewPicture &picture)
{
    const std::int32_t N = picture.side;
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
    RgbToGrey(picture.square->GetData(), picture.grey.get(), N, N);
    KeepWindowAlive();
    return true;
}

void BuildLevels(NewPicture &picture, unsigned char *gauss[MAX_LEVELS], unsigned char *laplace[MAX_LEVELS])
{
    BuildPyramids(picture.grey.get(), gauss, laplace);
    picture.levels = 0;
    for (std::int32_t side = picture.side; side > 0; side /= 2)
        ++picture.levels;
    KeepWindowAlive();
}

bool MakeLevelImages(const wxString &path, NewPicture &picture, unsigned char *const gauss[MAX_LEVELS],
                     unsigned char *const laplace[MAX_LEVELS])
{
    for (std::int32_t k = 0; k < picture.levels; ++k)
    {
        const std::int32_t side = picture.side >> k;
        const unsigned char *const levels[] = {gauss[k], laplace[k]};
        std::unique_ptr<wxImage> *const images[] = {&picture.gaussImages[k], &picture.laplaceImages[k]};
        for (int pyramid = 0; pyramid < 2; ++pyramid)
        {
            FaultInNextBlock(3 * Area(side), KeepWindowAlive);
            // Left uncleared: GreyToRgb writes every byte, and clearing a large level first costs
            // about as much again as filling it.
            auto image = std::make_unique<wxImage>();
            if (!image->Create(side, side, false) || !image->IsOk())
                return NoMemoryForLevel(path, k, side);
            GreyToRgb(levels[pyramid], image->GetData(), side, side);
            *images[pyramid] = std::move(image);
            KeepWindowAlive();
        }
    }
    return true;
}

bool MakeLevelBitmaps(const wxString &path, NewPicture &picture)
{
    for (std::int32_t k = 0; k < picture.levels; ++k)
    {
        const std::int32_t side = picture.side >> k;
        const wxImage *const images[] = {picture.gaussImages[k].get(), picture.laplaceImages[k].get()};
        wxBitmap *const bitmaps[] = {&picture.gaussBitmaps[k], &picture.laplaceBitmaps[k]};
        for (int pyramid = 0; pyramid < 2; ++pyramid)
        {
            // The rows of the toolkit's pixel buffer are padded to 4 bytes.
            FaultInNextBlock(3 * Area(side) + 3 * static_cast<std::size_t>(side), KeepWindowAlive);
            wxBitmap &bitmap = *bitmaps[pyramid];
            bitmap = wxBitmap(*images[pyramid], -1);
            KeepWindowAlive();
            if (!bitmap.IsOk())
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
                dc.DrawBitmap(bitmap, 0, 0, false);
            }
            KeepWindowAlive();
        }
    }
    return true;
}
