#pragma once
// The main of a GUI test program that runs its suite inside the host's event loop.

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#ifdef MIREVA_TEST_SCREEN
#include "gui/own_display.hpp"
#endif

namespace mireva::test {

// Reads gtest's flags, then runs the suite (given the program's path) and answers its status. Listing the tests
// needs no display. A program built for one screen size (MIREVA_TEST_SCREEN, "WIDTHxHEIGHT") runs its suite on an
// X server of its own of that size: its geometry needs that screen, or it must have the display to itself (a menu
// grabs the pointer and keyboard, and the X server refuses that grab while another client's menu holds one).
inline int run_gui_suite(int argc, char** argv, const std::function<int(char* program)>& suite) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();
#ifdef MIREVA_TEST_SCREEN
    return run_on_own_display(MIREVA_TEST_SCREEN, [&] { return suite(argv[0]); });
#else
    return suite(argv[0]);
#endif
}

}  // namespace mireva::test
