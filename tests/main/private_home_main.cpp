// Test main for units that read HOME once per process: every run gets a fresh
// home directory of its own, removed at the end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_env.h"

int main(int argc, char** argv) {
    lktest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("TZ", "UTC", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
