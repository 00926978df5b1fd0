/*
 * Answers the placement controller's platform questions for GTK windows and builds one
 * process-wide controller on first call. Each window query checks is_live first, so a pointer
 * never watched or already destroyed reads as absent, not visible, not minimized and with an empty
 * frame, without GTK being touched. Frames come from window_outer_frame, which reports a
 * just-requested frame until a configure confirms it. The platform, defaults file, store and
 * controller are function-local statics built in declaration order, each before the one that
 * refers to it.
 */
#include "launch/placement_platform_gtk.hpp"

#include <filesystem>

#include <gtk/gtk.h>

#include "gtk/signal.hpp"
#include "gtk/signals.hpp"
#include "launch/desktop_displays.hpp"
#include "launch/window_watch.hpp"

namespace mireva::native {
namespace {

// The platform interface passes windows as opaque const pointers, so const is cast away before GTK
// sees them.
GtkWindow* as_window(const void* w) { return GTK_WINDOW(const_cast<void*>(w)); }

class GtkPlacementPlatform final : public PlacementPlatform {
public:
    std::vector<PlacementDisplay> displays() override { return all_displays(); }
    bool window_exists(const void* w) override { return is_live(w); }
    bool window_visible(const void* w) override {
        return is_live(w) && gtk_widget_get_visible(GTK_WIDGET(as_window(w)));
    }
    bool window_minimized(const void* w) override { return is_live(w) && has_state(w, GDK_WINDOW_STATE_ICONIFIED); }
    bool window_fullscreen(const void* w) override { return is_live(w) && has_state(w, GDK_WINDOW_STATE_FULLSCREEN); }
    Rect window_frame(const void* w) override { return is_live(w) ? window_outer_frame(as_window(w)) : Rect{}; }
    std::optional<PlacementDisplay> window_display(const void* w) override {
        return is_live(w) ? display_at_window(as_window(w)) : std::nullopt;
    }

private:
    // A window not yet realized has no GdkWindow and reports no state bit set.
    static bool has_state(const void* w, GdkWindowState bit) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(as_window(w)));
        return gdk && (gdk_window_get_state(gdk) & bit);
    }
};

}  // namespace

PlacementController& placement_controller() {
    static GtkPlacementPlatform platform;
    static DefaultsFile defaults(DefaultsFile::standard_path().value_or(std::filesystem::path()));
    static PlacementStore store(defaults, kPlacementStorageKey,
                                [] { return static_cast<double>(g_get_real_time()) / G_USEC_PER_SEC; });
    // Allocated with new and never deleted, so no controller destructor runs at exit against the
    // store and platform statics.
    static PlacementController* controller = [] {
        auto* c = new PlacementController(store, platform, main_loop_scheduler());
        // Quitting writes every tracked window's last normal frame.
        if (GApplication* app = g_application_get_default()) {
            // The handler goes through placement_controller() instead of capturing c; it runs only
            // at shutdown, after this initializer has finished.
            gtk::connect_for_life(app, gtk::signals::shutdown,
                                  [](GApplication*) { placement_controller().save_all_placements(); });
        }
        return c;
    }();
    return *controller;
}

}  // namespace mireva::native
