#pragma once
// The panel's host-frame window and its form: the outline drawn on it (stroke and shadow), the motion between the
// collapsed and expanded outlines on the frame clock, and the window's shape and input shape that follow them.
// Its input shape is the model's outline, so clicks beside the panel reach the windows below.
//
// The window is on screen only while the panel is expanded or moving: at rest collapsed the pill's own small
// window (NotchPillWindow) stands for the panel alone, so that a window manager keeping the panel above other
// windows counts no window below the host frame's clear rest as covered (mutter refuses such a window the
// keyboard). The window comes over the pill, drawing the same pill, before the expansion moves, and goes once the
// collapse has come to rest on the pill again, so neither change shows.

#include <functional>

#include <gtk/gtk.h>

#include "gtk/signal.hpp"
#include "gtk/source.hpp"
#include "notch/expansion_animation.hpp"
#include "notch/notch_view_model.hpp"
#include "notch/panel_form.hpp"

namespace mireva::native::notch {

class NotchWindowShape {
public:
    NotchWindowShape() = default;
    NotchWindowShape(const NotchWindowShape&) = delete;
    NotchWindowShape& operator=(const NotchWindowShape&) = delete;

    // Creates the hidden window; show_again runs when it was made again for a change of compositing manager.
    GtkWidget* build(std::function<void()> show_again);
    // From now on the form follows model; frame runs at each step of the motion, after the shape has followed;
    // shown runs once the window is on screen and the motion can start.
    void attach(const NotchViewModel& model, std::function<void()> frame, std::function<void()> shown);
    GtkWidget* window() const { return dock_.window(); }

    // Sizes and moves the window to the host frame, in root coordinates.
    void place(const Rect& root_frame);
    // While the panel is shown the window comes and goes with the model's form; hidden, it stays away.
    void set_panel_shown(bool shown);
    // Whether the X server has the window on screen: a window manager gives the keyboard only to such a window.
    bool on_screen() const { return mapped_; }
    // Until the drawn form is the model's, including the moment before the motion's first frame.
    bool animating() const;
    // Starts (or, with reduced motion or nothing on screen, skips) the motion when the model's form changed,
    // bringing the window first; the window goes when the motion has ended collapsed.
    void follow_model();
    ExpansionFrame current_frame() const { return expansion_frame(model_->geometry(), progress_); }
    // A form of the panel at rest in the window's own coordinates.
    Rect local_panel_rect(bool expanded) const;
    // What widget draws is clipped to the outline as it is drawn, so a growing panel reveals the contents.
    void clip_to_outline(GtkWidget* widget);
    void apply_window_shape();
    void apply_input_shape();

private:
    Rect to_local(const Rect& screen_rect) const;
    Path frame_path(const ExpansionFrame& frame) const;
    bool step(GdkFrameClock* clock);
    static gboolean on_draw(GtkWidget*, cairo_t* cr, NotchWindowShape* self);

    const NotchViewModel* model_ = nullptr;
    std::function<void()> frame_;
    std::function<void()> shown_;
    PanelDockWindow dock_;
    Rect root_frame_;
    bool panel_shown_ = false;
    // Whether the X server has the window on screen (its map notice came): the motion starts only then.
    bool mapped_ = false;
    // The drawn form between collapsed (0) and expanded (1): the model switches at once, the outline, its
    // stroke and shadow and the cross-fade follow on the frame clock.
    ExpansionSpring spring_;
    double progress_ = 0;
    gtk::TickCallback expansion_tick_;
    gtk::SignalConnections connections_;
};

}  // namespace mireva::native::notch
