// The native layer's GUI tests run on the process's first thread with GTK initialised on the test session's
// X display, as the application runs them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "support/x11_desktop.hpp"

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no display
    // The runs on a desktop with a window manager (MIREVA_TEST_DESKTOP) join it.
    if (std::string error; !mireva::test::join_test_desktop(MIREVA_SOURCE_DIR "/scripts/with-session.sh", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "could not open the X display \"%s\" (run under scripts/with-session.sh)\n",
                     display != nullptr ? display : "");
        return 1;
    }
    return RUN_ALL_TESTS();
}
