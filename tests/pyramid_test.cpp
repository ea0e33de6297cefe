/*
 * Builds both pyramids from a flat 4 x 4 picture and checks one sample of each.
 */
#include "pyramid.h"

#include <gtest/gtest.h>

TEST(Build, UniformPictureGivesFlatLaplacian)
{
    unsigned char grey[16];
    for (auto &v : grey)
        v = 77;
    unsigned char *g[MAX_LEVELS] = {}, *l[MAX_LEVELS] = {};
    AllocPyramids(4, 4);
    BuildPyramids(grey, g, l);
    EXPECT_EQ(g[2][0], 77);
    // A difference of zero is expected as 128, not 0.
    EXPECT_EQ(l[0][5], 128);
    FreePyramids();
}
