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
    const auto screen = screens.first_screen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->frame, (Rect{0, 0, 1440, 900})) << "the test session's Xvfb screen";
    EXPECT_EQ(screen->visible_frame, (Rect{0, 0, 1440, 900}));
    EXPECT_EQ(screen->camera_width, 0);
    EXPECT_EQ(screen->camera_height, 0);

    const auto geometry = geometry_for_first_screen(screens);
    ASSERT_TRUE(geometry);
    EXPECT_FALSE(geometry->has_notch);
    EXPECT_EQ(geometry->host_frame, (Rect{192, 574, 1056, 320}));
    // Back in root coordinates: the expanded body starts 6 pixels below the top of the screen.
    const Rect primary_in_root{0, 0, 1440, 900};
    EXPECT_EQ(screen_rect_from_root(geometry->panel_rect(true), primary_in_root), (Rect{208, 6, 1024, 300}));
    EXPECT_EQ(screen_rect_from_root(geometry->panel_rect(false), primary_in_root), (Rect{688, 6, 64, 34}));
}

TEST(NotchScreen, NoDisplayNoScreen) {
    const GdkScreenProvider screens(nullptr);
    EXPECT_FALSE(screens.first_screen());
}

}  // namespace
}  // namespace mireva::native::notch
