#pragma once
// The collapsed panel's own window: the pill and its shadow and nothing more, so that a window manager keeping the
// panel above other windows counts no window outside them as covered. It is on screen while the panel is shown;
// the host frame's window comes over it while the panel is expanded or moving (see NotchWindowShape). A click on
// it begins a search, as on the pill in the host frame's window.

#include <functional>

#include <gtk/gtk.h>

#include "gtk/signal.hpp"
#include "notch/notch_collapsed_view.hpp"
#include "notch/notch_view_model.hpp"
#include "notch/panel_form.hpp"

namespace mireva::native::notch {

class NotchPillWindow {
public:
    NotchPillWindow() = default;
    NotchPillWindow(const NotchPillWindow&) = delete;
    NotchPillWindow& operator=(const NotchPillWindow&) = delete;

    // Creates the hidden window; show_again runs when it was made again for a change of compositing manager.
    GtkWidget* build(std::function<void()> show_again);
    void attach(NotchViewModel& model);
    GtkWidget* window() const { return dock_.window(); }

    // Sizes and moves the window to the collapsed form and its shadow inside the host frame (root coordinates).
    void place(const Rect& root_host_frame);

private:
    ExpansionFrame frame() const { return expansion_frame(model_->geometry(), 0); }
    Path local_path() const;
    void apply_shapes();
    static gboolean on_draw(GtkWidget*, cairo_t* cr, NotchPillWindow* self);

    NotchViewModel* model_ = nullptr;
    PanelDockWindow dock_;
    GtkWidget* fixed_ = nullptr;
    NotchCollapsedView collapsed_;
    // The window's rect in root coordinates, and the pill's rect in the window.
    Rect window_rect_;
    Rect pill_rect_;
    gtk::SignalConnections connections_;
};

}  // namespace mireva::native::notch
