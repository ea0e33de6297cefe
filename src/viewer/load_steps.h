// load_steps.h - the steps that turn a file into what the canvas shows, one function each, so that
// the frame's load reads as its steps and the loading benchmark times the same code. MyFrame::LoadImage
// only records the path and, as the load under way allows, hands the file to the helper; the frame
// runs the steps from the event loop as the helper answers: TakeRows on each band of rows
// (MyFrame::OnHelperReady), then StepsAfterDecode once the decode is over (MyFrame::FinishPicture).
//
// Each step either completes or logs why it could not (wxLogError) and returns false. Everything
// the new picture needs is made in a NewPicture before anything of the picture on screen is let go,
// so that a failure on the way leaves the window as it was. What a picture keeps is its pyramids
// alone, one grey byte a pixel of each level, the engine's own buffers handed over: the decoded
// pixels are read where the helper left them, straight into the grey of level 0, and the canvas
// makes the display image of what is visible when it paints.
//
// The steps from the crop to the build take the square's rows as they become final: while the
// helper decodes a picture top to bottom, TakeRows runs them on each band it reports, on this core
// while the helper works on the other, and after the decode they do what is left. Each remembers in
// the NewPicture how far it got; run once on the whole square they do it all.
#pragma once

#include "decode_client.h"
#include "heap_prefault.h"
#include "pyramid.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A picture on its way to the canvas. It holds the engine's buffers from CropSquare on and gives
// them back when it goes, unless HandOverLevels made the levels its own and ShowPicture took them.
struct NewPicture
{
    NewPicture() = default;
    ~NewPicture();
    NewPicture(const NewPicture &) = delete;
    NewPicture &operator=(const NewPicture &) = delete;

    std::int32_t side = 0;  // N, of the centred square
    std::int32_t unitX = 1; // pixels per horizontal scroll unit
    std::int32_t unitY = 1; // pixels per vertical scroll unit
    // AllocPyramids was called for this picture and the engine holds its buffers; once
    // HandOverLevels has run, the levels below are the picture's own.
    bool holdsEngine = false;
    bool failed = false;        // a step failed on rows taken during the decode, and said why
    std::int32_t greyRows = 0;  // of the square as decoded, in grey in level 0
    std::int32_t levelRows = 0; // of level 0 from the top, final: the grey rows, once turned
    PyramidProgress pyramids = {};
    // Level k of each pyramid, (N >> k) x (N >> k) grey bytes; gauss[0] is the grey square. The
    // engine's while holdsEngine, then the picture's, released with free().
    unsigned char *gauss[MAX_LEVELS] = {};
    unsigned char *laplace[MAX_LEVELS] = {};
    // Faults in, on another thread, the fresh heap that the engine's buffers will be written in;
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

// The rows of a decoded picture's centred square that are final: in rgb, of the whole width x
// height picture, or with squareOnly of the square alone, those not yet taken in the ring of
// ringRows rows (SquareRow).
struct SquareRows
{
    std::int32_t width;
    std::int32_t height;
    bool squareOnly;
    const unsigned char *rgb;
    std::int32_t ringRows;
    std::int32_t orientation; // with squareOnly, see DecodedPicture
    std::int32_t rows;
};
SquareRows AllRows(const DecodedPicture &decoded);

// Runs the steps from the crop to the build on the rows the decode reports, and marks the picture
// failed when one of them fails.
void TakeRows(const wxString &path, const PartialSquare &part, NewPicture &picture);

// The largest centred square of the decoded picture: its side, the scroll units of the picture's
// size and the engine's buffers for its pyramids, of which level 0 is to take its grey.
bool CropSquare(const wxString &path, const SquareRows &decoded, NewPicture &picture);

// The square's rows that became final, cropped out of the decoded pixels and turned grey straight
// into level 0 of the Gaussian pyramid, each where the picture's turn puts it. A turn that takes
// rows out of their order leaves level 0 final only once every row is in.
void MakeGrey(const SquareRows &decoded, NewPicture &picture);

// Both pyramids as far as the grey rows allow, into the engine's buffers.
void BuildLevels(NewPicture &picture);

// Once every level is built: the levels become the picture's and the engine's scratch goes back.
void HandOverLevels(NewPicture &picture);

// The steps after the decode, in their order, on what the rows taken during it left: what the frame
// runs one by one, and the loading benchmark times one by one. Each returns false when it failed
// and said why. The decoded picture and the new one must outlive the steps.
struct LoadStep
{
    const char *name;
    std::function<bool()> run;
};
std::vector<LoadStep> StepsAfterDecode(const wxString &path, const DecodedPicture &decoded,
                                       NewPicture &picture);

// After a load, whatever its end: the pixel file keeps the pages of the ring for the next load, and
// everything else that the load and the picture it replaced freed goes back.
void KeepForNextLoad(DecodeClient &decoder);
