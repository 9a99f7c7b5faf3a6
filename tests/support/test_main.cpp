// Entry of every test binary: the whole run gets a fresh temporary HOME, so no
// test can read or write the real user's data folder.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_home.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto home = corvanta::testing::make_temp_dir("corvanta-run-");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("CORVANTA_TEST", "1", 1);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
