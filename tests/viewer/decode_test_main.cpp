// decode_test_main.cpp - the entry point of the decoding tests: the toolkit's image handlers, which
// the tests use to write and to check pictures, and a scratch folder for the run.
#include "decode_fixtures.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    if (!init)
        return 1;
    wxInitAllImageHandlers();
    char dir[] = "/tmp/tarnel-decode-test-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    g_dir = dir;
    const int result = RUN_ALL_TESTS();
    std::system(("rm -rf '" + g_dir + "'").c_str());
    return result;
}
