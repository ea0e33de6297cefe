// load_steps.h - the steps that turn a file into what the canvas shows, one function each, so that
// MyFrame::LoadImage reads as its steps and the loading benchmark times the same code.
//
// Each step either completes or logs why it could not (wxLogError) and returns false. Everything
// the new picture needs is made in a NewPicture before anything of the picture on screen is let go,
// so that a failure on the way leaves the window as it was. The steps from the crop on each take up
// to half a second on the largest picture, so the window is kept alive between them and inside the
// longest, with nothing of the new picture on the canvas yet.
//
// The steps from the crop to the level images take the square's rows as they become final: while
// the helper decodes a picture top to bottom, TakeRows runs them on each band it reports, on this
// core while the helper works on the other, and after the decode they do what is left. Each
// remembers in the NewPicture how far it got; run once on the whole square they do it all.
#pragma once

#include "decode_client.h"
#include "memory_policy.h"
#include "pyramid.h"

#include <wx/bitmap.h>
#include <wx/image.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

struct FreeBytes
{
    void operator()(unsigned char *bytes) const { std::free(bytes); }
};
using GreyBuffer = std::unique_ptr<unsigned char, FreeBytes>;

// A picture on its way to the canvas. It holds the engine's buffers from MakeGrey on and gives
// them back when it goes.
struct NewPicture
{
    NewPicture() = default;
    ~NewPicture();
    NewPicture(const NewPicture &) = delete;
    NewPicture &operator=(const NewPicture &) = delete;

    std::int32_t side = 0;       // N, of the centred square
    std::int32_t unitX = 1;      // pixels per horizontal scroll unit
    std::int32_t unitY = 1;      // pixels per vertical scroll unit
    std::int32_t levels = 0;     // L, once the engine's buffers are allocated
    bool holdsEngine = false;    // AllocPyramids was called for this picture
    bool failed = false;         // a step failed on rows taken during the decode, and said why
    std::int32_t squareRows = 0; // of the square, copied
    std::int32_t greyRows = 0;   // of the square, in grey
    PyramidProgress pyramids = {};
    std::int32_t gaussImageRows[MAX_LEVELS] = {}; // of level k, in its image
    std::int32_t laplaceImageRows[MAX_LEVELS] = {};
    std::unique_ptr<wxImage> square;
    GreyBuffer grey;
    std::unique_ptr<wxImage> gaussImages[MAX_LEVELS];
    std::unique_ptr<wxImage> laplaceImages[MAX_LEVELS];
    wxBitmap gaussBitmaps[MAX_LEVELS];
    wxBitmap laplaceBitmaps[MAX_LEVELS];
    // Faults in, on another thread, the fresh heap that the steps still to come will allocate;
    // stopped first when the picture goes.
    std::unique_ptr<HeapPrefault> prefault;
};

// Lets the toolkit repaint the window and answer the window manager in the middle of a load. Only
// window-system events are handled: keys, clicks, menu commands and the data of a drop stay queued
// until the load is over, so that nothing the user does can change what the load is building.
void KeepWindowAlive();

// Decodes the file in the helper process and tells the user what the loader said: in a box after
// a failure, on standard error after a success. The pixels stay in the decoder's shared buffer.
// onRows: see DecodeClient::Decode.
bool DecodeFile(DecodeClient &decoder, const wxString &path, DecodedPicture &decoded,
                const RowsHook &onRows = nullptr);

// Starts faulting in what the steps after the decode allocate for the picture, unless that began
// during the decode: TakeRows starts it with the first rows taken, for the bitmaps alone (all that
// is left then), so that it uses what the GUI thread leaves of its core while the helper decodes.
void PrefaultRest(const DecodedPicture &decoded, NewPicture &picture);

// The rows of a decoded picture's centred square that are final: in rgb, of the whole width x
// height picture, or with squareOnly of the square alone.
struct SquareRows
{
    std::int32_t width;
    std::int32_t height;
    bool squareOnly;
    const unsigned char *rgb;
    std::int32_t rows;
};
SquareRows AllRows(const DecodedPicture &decoded);

// Runs the steps from the crop to the level images on the rows the decode reports, and marks the
// picture failed when one of them fails. gauss and laplace as for BuildLevels.
void TakeRows(const wxString &path, const PartialSquare &part, NewPicture &picture,
              unsigned char *gauss[MAX_LEVELS], unsigned char *laplace[MAX_LEVELS]);

// The largest centred square of the decoded picture, and the scroll units of the picture's size.
bool CropSquare(const wxString &path, const SquareRows &decoded, NewPicture &picture);

// The engine's buffers for the square, then the square in grey.
bool MakeGrey(const wxString &path, NewPicture &picture);

// Both pyramids of the grey square, into the engine's buffers, which gauss and laplace point to.
void BuildLevels(NewPicture &picture, unsigned char *gauss[MAX_LEVELS], unsigned char *laplace[MAX_LEVELS]);

// An RGB image of every level of both pyramids and the display bitmap of each, both filled as far
// as the levels are built.
bool MakeLevelImages(const wxString &path, NewPicture &picture, unsigned char *const gauss[MAX_LEVELS],
                     unsigned char *const laplace[MAX_LEVELS]);

// Every level's display bitmap converted for cairo, inside the load rather than in its first paint.
bool MakeLevelBitmaps(const wxString &path, NewPicture &picture);
