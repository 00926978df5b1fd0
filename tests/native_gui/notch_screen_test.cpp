// The panel's screen read from the real X display (Xvfb at 1440 x 900, no window manager, so the work area is
// the whole monitor): no camera housing, and the panel hangs 6 points below the top edge.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "notch/gdk_screen_provider.hpp"

namespace mireva::native::notch {
namespace {

TEST(NotchScreen, XvfbMonitorGivesTheNoNotchPlacement) {
    GdkDisplay* display = gdk_display_get_default();
    ASSERT_NE(display, nullptr);
    const GdkScreenProvider screens(display);
    const auto screen = screens.firstScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->frame, (Rect{0, 0, 1440, 900})) << "the test session's Xvfb screen";
    EXPECT_EQ(screen->visibleFrame, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(screen->cameraWidth, 0);
    EXPECT_EQ(screen->cameraHeight, 0);

    const auto geometry = geometryForFirstScreen(screens);
    ASSERT_TRUE(geometry);
    EXPECT_FALSE(geometry->hasNotch);
    EXPECT_EQ(geometry->hostFrame, (Rect{192, 574, 1056, 320}));
    // Back in root coordinates: the expanded body starts 6 pixels below the top of the screen.
    const Rect primaryInRoot{0, 0, 1440, 900};
    EXPECT_EQ(screenRectFromRoot(geometry->panelRect(true), primaryInRoot), (Rect{208, 6, 1024, 300}));
    EXPECT_EQ(screenRectFromRoot(geometry->panelRect(false), primaryInRoot), (Rect{688, 6, 64, 34}));
}

TEST(NotchScreen, NoDisplayNoScreen) {
    const GdkScreenProvider screens(nullptr);
    EXPECT_FALSE(screens.firstScreen());
}

}  // namespace
}  // namespace mireva::native::notch
