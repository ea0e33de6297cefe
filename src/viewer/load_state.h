// load_state.h - where the frame's load stands, and what each thing that happens to it means.
//
// A load does not hold the window: the frame hands the file to the helper and goes back to the
// event loop, so that drops, the menu and the close box are answered while the helper decodes. The
// frame's own work on the picture (the steps on each band of rows, and those after the decode)
// still keeps the window alive from inside, and what the user asks for meanwhile cannot pull the
// picture away from under that work: it is noted here and carried out when the step returns.
//
// No toolkit here, so that every order of events can be tried in a table.
#pragma once

enum class LoadPhase
{
    Idle,       // no load
    Loading,    // the helper decodes; the frame may be at work on a band of its rows
    Finishing,  // the decode is over and the frame runs the steps after it
    Superseded, // a newer picture was asked for while the frame was at work on this one
    Closing     // the window was closed while the frame was at work on a picture
};

// What the frame is to do next.
enum class LoadOrder
{
    None,       // nothing now
    Start,      // hand the newest picture to the helper
    Restart,    // give up the running load, all it made, and start the newest picture
    GoOn,       // carry on with the load
    Finish,     // the decode is over: run the steps after it
    Show,       // the new picture is complete: swap it in
    Fail,       // the load failed: say why, keep the picture on screen
    Hide,       // hide the window now; it closes when the frame's work returns
    Close,      // close the window now, nothing of a load being left to wait for
    GiveUpClose // give up the running load, then close the window now
};

class LoadState
{
public:
    LoadPhase Phase() const { return m_phase; }
    // Whether the frame is inside its own work on a picture (a band's steps, or the finish).
    bool AtWork() const { return m_atWork; }

    // The user asked for a picture (dropped or opened); the frame keeps its path as the newest.
    LoadOrder PictureAsked();
    // The user or the window manager asked for the window to close.
    LoadOrder CloseAsked();
    // The helper's decode ended, with a picture or without.
    LoadOrder DecodeEnded(bool decoded);
    // The frame starts and ends one piece of its own work on the load; what WorkEnds answers
    // is what became of the load meanwhile: GoOn, Restart or GiveUpClose.
    void WorkBegins();
    LoadOrder WorkEnds();
    // The steps after the decode are over, complete or failed (and said why), and WorkEnds let the
    // load go on: Show or Fail.
    LoadOrder Finished(bool complete);

private:
    LoadPhase m_phase = LoadPhase::Idle;
    bool m_atWork = false;
};
