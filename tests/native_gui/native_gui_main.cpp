// The native layer's GUI tests run on the process's first thread with GTK initialised on the test session's
// X display, as the application runs them.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // test discovery needs no display
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "could not open the X display \"%s\" (run under scripts/with-session.sh)\n",
                     display != nullptr ? display : "");
        return 1;
    }
    return RUN_ALL_TESTS();
}
