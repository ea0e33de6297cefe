// decode_load_test.h - the frame's loads through a helper that the test chooses, and the check that a
// failed load left nothing behind.
#pragma once

#include "gui_support.h"

class DecodeLoadTest : public ShellTest
{
protected:
    // A failed load leaves nothing behind: the next one, with a fresh, honest helper, shows its
    // picture.
    void ExpectRealHelperShowsNextPicture()
    {
        frame->m_decoder.SetHelperPath(TARNEL_DECODE_PATH);
        log->Clear();
        Load(Save(MakePicture(120, 100, 5), "next.png"));
        EXPECT_TRUE(log->Errors().empty());
        EXPECT_EQ(displayWidth, 100);
    }
};
