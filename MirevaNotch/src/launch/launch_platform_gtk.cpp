/*
 * Implements LaunchPlatform on GTK 3, forwarding most calls to the display helpers, the per-window
 * watch, the placement controller and the overlay window. Per-window state, such as the frame
 * asked for and whether mouse input is ignored, lives in the WindowState that watch() returns.
 * launch_controller builds one static platform and one controller on its first call. The platform
 * starts listening for display and animation-setting notices just before the controller is made,
 * and both notices call back into that same controller.
 */
#include "launch/launch_platform_gtk.hpp"

#include <sys/random.h>

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "gtk/motion.hpp"
#include "gtk/object_ref.hpp"
#include "gtk/signal.hpp"
#include "launch/desktop_displays.hpp"
#include "launch/overlay_window.hpp"
#include "launch/panel_anchor.hpp"
#include "launch/placement_platform_gtk.hpp"
#include "launch/sketch_capture.hpp"
#include "launch/window_frame_x11.hpp"
#include "launch/window_watch.hpp"
#include "mireva_native.h"
#include "notch/notch_panel_gtk.hpp"
#include "services/window_focus.hpp"

namespace mireva::native {
namespace {

bool reduce_motion_setting() {
    // Without a compositor a window at alpha 0 is fully visible: there is no cross-fade to be had.
    return !gtk::animations_enabled() || !gtk::screen_composited();
}

class GtkLaunchPlatform final : public LaunchPlatform {
public:
    Scheduler& scheduler() override { return main_loop_scheduler(); }
    std::vector<PlacementDisplay> screens() override { return all_displays(); }
    // Taking the anchor collapses the panel, so a launch is drawn from where the pointer just chose it.
    std::optional<LaunchAnchor> launch_anchor() override {
        // The panel's anchor is converted against the current displays and the primary frame's GDK
        // x.
        return launch_anchor_from_panel(notch::notch_launch_anchor(), all_displays(), primary_frame().x);
    }
    bool reduce_motion() override { return reduce_motion_setting(); }
    std::uint64_t secure_random() override {
        std::uint64_t r = 0;
        // getrandom is called again until it fills all eight bytes, so a failed or short read just
        // loops.
        while (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        }
        return r;
    }
    void log(int level, const std::string& text) override { mireva_log(level, text.c_str()); }

    bool window_exists(LaunchWindow w) override { return is_live(w); }
    // A window that is no longer live reports an empty frame instead of being cast and queried.
    Rect window_frame(LaunchWindow w) override { return is_live(w) ? window_outer_frame(GTK_WINDOW(w)) : Rect{}; }
    bool window_resizable(LaunchWindow w) override { return gtk_window_get_resizable(GTK_WINDOW(w)); }
    std::optional<PlacementDisplay> window_screen(LaunchWindow w) override { return display_at_window(GTK_WINDOW(w)); }
    double window_alpha(LaunchWindow w) override { return gtk_widget_get_opacity(GTK_WIDGET(w)); }
    void set_window_alpha(LaunchWindow w, double alpha) override { gtk_widget_set_opacity(GTK_WIDGET(w), alpha); }
    bool window_ignores_mouse(LaunchWindow w) override { return watch(GTK_WINDOW(w)).ignores_mouse; }
    void set_window_ignores_mouse(LaunchWindow w, bool ignore) override {
        GtkWidget* widget = GTK_WIDGET(w);
        // Realizing first makes sure the widget has a GdkWindow to set the input shape on.
        gtk_widget_realize(widget);
        watch(GTK_WINDOW(w)).ignores_mouse = ignore;
        if (ignore) {
            // An empty input region lets clicks pass through every point of the window. A null
            // region, below, restores the default shape that covers the whole window.
            const gtk::RegionPtr empty(cairo_region_create());
            gdk_window_input_shape_combine_region(gtk_widget_get_window(widget), empty.get(), 0, 0);
        } else {
            gdk_window_input_shape_combine_region(gtk_widget_get_window(widget), nullptr, 0, 0);
        }
    }
    void set_window_frame(LaunchWindow w, const Rect& frame) override {
        GtkWindow* window = GTK_WINDOW(w);
        WindowState& state = watch(window);
        // The window's state keeps both the result of placing the window and the frame that was
        // asked for.
        state.placement = place_visible_frame(window, rect_to_gdk(frame));
        state.requested = frame;
    }
    void order_front(LaunchWindow w) override {
        // Kept unmapped without a compositor: there the window cannot be invisible while mapped.
        if (!gtk::screen_composited()) return;
        gtk_widget_show(GTK_WIDGET(w));
        // The window is raised only when showing it has produced a GdkWindow.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_raise(gdk);
    }
    void order_out(LaunchWindow w) override { gtk_widget_hide(GTK_WIDGET(w)); }
    void activate_and_focus(LaunchWindow w) override { present_for_user(GTK_WINDOW(w)); }

    std::unique_ptr<LaunchOverlay> make_overlay(const LaunchGeometry& geometry, LaunchStyle style,
                                                const std::string& title,
                                                const std::optional<Rect>& notch_screen) override {
        return launch::make_overlay_window(geometry, style, title, notch_screen);
    }
    void capture_sketch(LaunchWindow w, std::function<void(std::optional<LaunchSketch>)> done) override {
        if (!is_live(w)) {
            done(std::nullopt);
            return;
        }
        launch::capture_page_sketch(GTK_WINDOW(w), std::move(done));
    }

    PlacementPlan plan_window_frame(const std::string& key, const PlacementDisplay& preferred, bool resizable,
                                    Size size) override {
        return placement_controller().plan_window_frame(key, preferred, resizable, size);
    }
    void track_window(LaunchWindow w, const std::string& key) override {
        // Watching first gives the window a WindowState before the placement controller starts
        // tracking it.
        watch(GTK_WINDOW(w));
        placement_controller().track_window(w, key);
    }
    void stop_tracking_window(LaunchWindow w) override { placement_controller().stop_tracking_window(w); }

    // Heard from the controller's making on, for the process's life.
    void observe_desktop() {
        // Each handler reaches the controller through launch_controller(), the same object whose
        // initializer calls this method.
        displays_.emplace([] { launch_controller().screens_changed(); });
        gtk::watch_motion(
            motion_notices_, [](gpointer) { launch_controller().reduce_motion_changed(reduce_motion_setting()); },
            nullptr);
    }

private:
    std::optional<DisplayChangeWatch> displays_;
    gtk::SignalConnections motion_notices_;
};

}  // namespace

LaunchController& launch_controller() {
    // The platform is a function-local static, built before the controller that holds a reference
    // to it.
    static GtkLaunchPlatform platform;
    static LaunchController* controller = [] {
        platform.observe_desktop();
        // The controller is allocated once and never deleted, so it lasts for the life of the
        // process.
        return new LaunchController(platform);
    }();
    return *controller;
}

}  // namespace mireva::native
