// main() of a test program that needs the private X server for all its tests.
#include <gtest/gtest.h>

#include "xvfb.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new corvane::test::XvfbEnvironment);
    return RUN_ALL_TESTS();
}
