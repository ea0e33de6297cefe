// The load's state machine as a table of event orders: each row is a story of a load, with what
// the frame must be told to do at each step, named after the fault that it catches.
#include "load_state.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

// Each value stands for one or two calls on LoadState, made by the switch in the test below.
enum class Event
{
    PictureAsked,
    CloseAsked,
    Decoded,
    DecodeFailed,
    WorkBegins,
    WorkEnds,
    Complete,  // the last step after the decode ended, and with it the steps
    StepFailed // a step after the decode ended failed, and said why
};

struct Step
{
    Event event;
    // Compared after every step, so a step that should tell the frame nothing has to say None.
    LoadOrder order; // what the frame is told; WorkBegins tells nothing
};

struct Story
{
    const char *name;
    std::vector<Step> steps;
    // The phase is checked once, after the last step, not between steps.
    LoadPhase after;
};

void PrintTo(const Story &story, std::ostream *os)
{
    *os << story.name;
}

using E = Event;
using O = LoadOrder;
using P = LoadPhase;

// Outside WorkBegins and WorkEnds a request is answered at once: a second PictureAsked gives
// Restart, and a close during a load gives GiveUpClose. In between, the answer is put off until
// the work ends. In QuickDropsRestartedEach three requests during the work each give None, and
// WorkEnds then gives one Restart; the next WorkEnds gives GoOn, so the request is not remembered
// twice. A close during work gives Hide at once and GiveUpClose at the end, and it wins over a
// picture asked for earlier. After a close, new pictures and late decodes give None.
const Story stories[] = {
    {"PictureNotShown",
     {{E::PictureAsked, O::Start},
      {E::Decoded, O::Finish},
      {E::WorkBegins, O::None},
      {E::WorkEnds, O::GoOn},
      {E::Complete, O::Show}},
     P::Idle},
    {"FailedDecodeKeepsLoadRunning",
     {{E::PictureAsked, O::Start}, {E::DecodeFailed, O::Fail}, {E::PictureAsked, O::Start}},
     P::Loading},
    {"FailedStepShownAsPicture",
     {{E::PictureAsked, O::Start}, {E::Decoded, O::Finish}, {E::StepFailed, O::Fail}},
     P::Idle},
    {"StalledHelperWaitedFor", {{E::PictureAsked, O::Start}, {E::PictureAsked, O::Restart}}, P::Loading},
    {"SupersededLoadSwapsItsPictureIn",
     {{E::PictureAsked, O::Start},
      {E::WorkBegins, O::None},
      {E::PictureAsked, O::None},
      {E::WorkEnds, O::Restart},
      {E::Decoded, O::Finish},
      {E::Complete, O::Show}},
     P::Idle},
    {"SupersededInFinishSwapsItsPictureIn",
     {{E::PictureAsked, O::Start},
      {E::Decoded, O::Finish},
      {E::WorkBegins, O::None},
      {E::PictureAsked, O::None},
      {E::WorkEnds, O::Restart}},
     P::Loading},
    {"SupersededInLastStepSwapsItsPictureIn",
     {{E::PictureAsked, O::Start},
      {E::Decoded, O::Finish},
      {E::WorkBegins, O::None},
      {E::PictureAsked, O::None},
      {E::Complete, O::Restart}},
     P::Loading},
    {"QuickDropsRestartedEach",
     {{E::PictureAsked, O::Start},
      {E::WorkBegins, O::None},
      {E::PictureAsked, O::None},
      {E::PictureAsked, O::None},
      {E::PictureAsked, O::None},
      {E::WorkEnds, O::Restart},
      {E::WorkBegins, O::None},
      {E::WorkEnds, O::GoOn}},
     P::Loading},
    {"RestartedFinishNeverFinishes",
     {{E::PictureAsked, O::Start},
      {E::Decoded, O::Finish},
      {E::PictureAsked, O::Restart},
      {E::Decoded, O::Finish}},
     P::Finishing},
    {"QueuedCloseLost",
     {{E::PictureAsked, O::Start},
      {E::WorkBegins, O::None},
      {E::CloseAsked, O::Hide},
      {E::WorkEnds, O::GiveUpClose}},
     P::Closing},
    {"CloseInFinishLost",
     {{E::PictureAsked, O::Start},
      {E::Decoded, O::Finish},
      {E::WorkBegins, O::None},
      {E::CloseAsked, O::Hide},
      {E::CloseAsked, O::None},
      {E::WorkEnds, O::GiveUpClose}},
     P::Closing},
    {"CloseInLastStepShowsPicture",
     {{E::PictureAsked, O::Start},
      {E::Decoded, O::Finish},
      {E::WorkBegins, O::None},
      {E::CloseAsked, O::Hide},
      {E::Complete, O::GiveUpClose}},
     P::Closing},
    {"CloseWaitsForHelper", {{E::PictureAsked, O::Start}, {E::CloseAsked, O::GiveUpClose}}, P::Closing},
    {"CloseWhenIdleRefused",
     {{E::PictureAsked, O::Start},
      {E::DecodeFailed, O::Fail},
      {E::CloseAsked, O::Close},
      {E::CloseAsked, O::Close}},
     P::Closing},
    {"PictureLoadedAfterClose",
     {{E::CloseAsked, O::Close}, {E::PictureAsked, O::None}, {E::Decoded, O::None}},
     P::Closing},
    {"SupersededThenClosedShowsPicture",
     {{E::PictureAsked, O::Start},
      {E::WorkBegins, O::None},
      {E::PictureAsked, O::None},
      {E::CloseAsked, O::Hide},
      {E::WorkEnds, O::GiveUpClose}},
     P::Closing},
};

// Each story becomes a test of its own, so one that fails does not keep the others from running.
class LoadStory : public testing::TestWithParam<Story>
{
};

TEST_P(LoadStory, FrameToldWrongly)
{
    // A fresh state for each story, so every row starts with no load and no work in progress.
    LoadState state;
    int at = 0;
    for (const Step &step : GetParam().steps)
    {
        // Reset for each step, so WorkBegins, whose case sets no order, compares equal to the None
        // in its row.
        LoadOrder told = LoadOrder::None;
        switch (step.event)
        {
            case E::PictureAsked:
                told = state.PictureAsked();
                break;
            case E::CloseAsked:
                told = state.CloseAsked();
                break;
            case E::Decoded:
            case E::DecodeFailed:
                // Both ends of a decode share one call; the flag is true for success. A failure
                // must give Fail and leave the load over, so that the next PictureAsked gives
                // Start and not Restart.
                told = state.DecodeEnded(step.event == E::Decoded);
                break;
            case E::WorkBegins:
                state.WorkBegins();
                break;
            case E::WorkEnds:
                told = state.WorkEnds();
                break;
            // Finished is called only if WorkEnds says GoOn; otherwise the order from WorkEnds
            // stands. In SupersededInLastStepSwapsItsPictureIn that order is Restart, so Show is
            // never reached. Some stories come here with no work begun, as PictureNotShown does
            // after its own WorkEnds, and WorkEnds must then say GoOn as well.
            case E::Complete:
            case E::StepFailed:
                // The last step's end, then the end of the steps, as the frame reports them.
                if ((told = state.WorkEnds()) == LoadOrder::GoOn)
                    told = state.Finished(step.event == E::Complete);
                break;
        }
        // The casts make a failure print the values as numbers, since a scoped enum has no stream
        // output of its own. An EXPECT lets the story run on, so later steps may fail as a result
        // of the first.
        EXPECT_EQ(static_cast<int>(told), static_cast<int>(step.order)) << "at step " << at;
        ++at;
    }
    EXPECT_EQ(static_cast<int>(state.Phase()), static_cast<int>(GetParam().after));
    // Every WorkBegins in the table is followed by a WorkEnds, a Complete or a StepFailed, so work
    // still marked as running here was not cleared by WorkEnds.
    EXPECT_FALSE(state.AtWork());
}

// The story's name becomes the suffix of the test's name, so it must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Stories, LoadStory, testing::ValuesIn(stories),
                         [](const testing::TestParamInfo<Story> &p) { return std::string(p.param.name); });

} // namespace
