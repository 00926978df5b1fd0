#pragma once
// What the panel's two dock windows share: the host frame's window (NotchWindowShape), shown while the panel is
// expanded or moving, and the pill's window (NotchPillWindow), shown while the panel is. A dock window that keeps
// the visual of the compositing manager there is; the form drawn at a moment of the motion (the outline, its
// stroke and shadow) on Cairo; the regions of the window shape and the input shape that follow it.
//
// With a compositing manager a window has an RGBA visual, draws the form on a clear background and is shaped to
// the form and its shadow; without one its shape is the outline itself (stair-stepped, no shadow).

#include <functional>
#include <optional>
#include <utility>

#include <gtk/gtk.h>

#include "base/path.hpp"
#include "gtk/signal.hpp"
#include "notch/expansion_animation.hpp"

namespace mireva::native::notch {

// An undecorated dock window kept above others on every desktop, never in a task bar and never focused unless
// the panel asks for the keyboard. A window's visual is fixed once it exists: when a compositing manager comes or
// goes the window is made again with the other one, and show_again runs if it was shown.
class PanelDockWindow {
public:
    PanelDockWindow() = default;
    PanelDockWindow(const PanelDockWindow&) = delete;
    PanelDockWindow& operator=(const PanelDockWindow&) = delete;

    GtkWidget* build(std::function<void()> show_again);
    GtkWidget* window() const { return window_; }
    bool composited() const { return composited_; }
    // Puts the window's top-left corner there (root coordinates), also for the window made anew.
    void move(int x, int y);

private:
    void choose_visual();

    GtkWidget* window_ = nullptr;
    bool composited_ = false;
    std::optional<std::pair<int, int>> position_;
    std::function<void()> show_again_;
    gtk::SignalConnections connections_;
};

// The outline of a frame, in the coordinates where the frame's rect lies at `local`.
Path form_path(const ExpansionFrame& frame, const Rect& local);
// Paints the frame's form over a cleared window: the shadow (composited only), the black outline and its stroke.
void paint_form(cairo_t* cr, const Path& path, const ExpansionFrame& frame, bool composited);
// The window shape for a form: every pixel it paints, shadow included, composited; else the outline.
cairo_region_t* form_window_region(const Path& path, const ExpansionFrame& frame, bool composited, int width,
                                   int height);
// The outline as a region of whole pixels (the input shape).
cairo_region_t* outline_region(const Path& path, int width, int height);

}  // namespace mireva::native::notch
