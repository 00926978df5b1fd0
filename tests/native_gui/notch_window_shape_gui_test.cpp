// The panel's window on a real X server: whether it is on screen, which decides when the panel may ask the window
// manager for the keyboard (a window manager hands it only to a window on screen, and asks made too early are not
// made again).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "gui_support.hpp"
#include "notch/notch_window_shape.hpp"

namespace mireva::native::notch {
namespace {

using native::test::run_until;

// Every notice the X server has sent so far has been read.
void read_pending_notices(GtkWidget* window) {
    gdk_display_sync(gtk_widget_get_display(window));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(NotchWindowShapeGui, AWindowMadeAnewForACompositorChangeIsOnScreenOnlyOnceItsMapNoticeCame) {
    NotchWindowShape shape;
    std::optional<bool> on_screen_when_shown_again;
    GtkWidget* window = shape.build([&] {
        on_screen_when_shown_again = shape.on_screen();
        gtk_widget_show(shape.window());
    });
    gtk_widget_show(window);
    ASSERT_TRUE(run_until([&] { return shape.on_screen(); }));

    // A change of compositing manager takes the window down and makes it anew, before the X server could say it
    // was unmapped: the notice for the old window never reaches it.
    g_signal_emit_by_name(gtk_widget_get_screen(window), "composited-changed");
    ASSERT_TRUE(on_screen_when_shown_again.has_value()) << "the window was not shown again";
    EXPECT_FALSE(*on_screen_when_shown_again) << "taken down, it still counted as on screen";
    EXPECT_FALSE(shape.on_screen()) << "shown again, it counts as on screen before the X server mapped it";
    EXPECT_TRUE(run_until([&] { return shape.on_screen(); })) << "the new window's map notice was not heard";
    gtk_widget_hide(window);
}

TEST(NotchWindowShapeGui, AWindowHiddenAndShownAtOnceWaitsForItsNextMapNotice) {
    NotchWindowShape shape;
    GtkWidget* window = shape.build([] {});
    gtk_widget_show(window);
    ASSERT_TRUE(run_until([&] { return shape.on_screen(); }));

    gtk_widget_hide(window);
    EXPECT_FALSE(shape.on_screen());
    gtk_widget_show(window);
    EXPECT_FALSE(shape.on_screen()) << "the unmap notice has not even come yet";
    ASSERT_TRUE(run_until([&] { return shape.on_screen(); }));
    // The hide's unmap notice came before the show's map notice: the window stays on screen.
    read_pending_notices(window);
    EXPECT_TRUE(shape.on_screen());
    gtk_widget_hide(window);
}

}  // namespace
}  // namespace mireva::native::notch
