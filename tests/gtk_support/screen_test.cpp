// The screen questions on the session's display: the primary monitor (else the first), a window's monitor, and
// the user's animation setting and the notice of its changes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk/monitors.hpp"
#include "gtk/motion.hpp"

namespace mireva::gtk {
namespace {

TEST(GtkScreen, PrimaryMonitorElseTheFirstAndAWindowsMonitor) {
    GdkDisplay* display = gdk_display_get_default();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(primary_monitor(nullptr), nullptr);
    EXPECT_FALSE(primary_geometry(nullptr));
    // Xvfb names no primary output: the first monitor stands in.
    GdkMonitor* expected = gdk_display_get_primary_monitor(display);
    if (expected == nullptr) expected = gdk_display_get_monitor(display, 0);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(primary_monitor(display), expected);
    const auto geometry = primary_geometry(display);
    ASSERT_TRUE(geometry);
    EXPECT_GT(geometry->width, 0);
    EXPECT_GT(geometry->height, 0);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    EXPECT_EQ(monitor_of_window(window), expected) << "an unrealized window has the primary monitor";
    gtk_widget_show(window);
    EXPECT_EQ(monitor_of_window(window), gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window)));
    gtk_widget_destroy(window);
}

TEST(GtkScreen, AnimationsFollowTheUserSetting) {
    GtkSettings* settings = gtk_settings_get_default();
    for (const gboolean enabled : {gboolean{FALSE}, gboolean{TRUE}}) {
        g_object_set(settings, "gtk-enable-animations", enabled, nullptr);
        EXPECT_EQ(animations_enabled(), enabled == TRUE);
    }
}

TEST(GtkScreen, AChangedAnimationSettingIsHeardWhileTheWatchLasts) {
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
    int heard = 0;
    {
        SignalConnections watch;
        watch_motion(
            watch, [](gpointer data) { ++*static_cast<int*>(data); }, &heard);
        g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
        EXPECT_EQ(heard, 1);
        EXPECT_FALSE(animations_enabled());
        g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
        EXPECT_EQ(heard, 2);
    }
    // The watch went: later changes reach nobody.
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
    EXPECT_EQ(heard, 2);
    g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
}

}  // namespace
}  // namespace mireva::gtk
