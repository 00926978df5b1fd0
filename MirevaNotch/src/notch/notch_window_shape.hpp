#pragma once
// The panel's dock window and its form: the outline drawn on it (stroke and shadow), the motion between the
// collapsed and expanded outlines on the frame clock, and the window's shape and input shape that follow them.
//
// With a compositing manager the window has an RGBA visual, draws the outline on a clear background and is
// shaped to the outline and its shadow; without one its shape is the outline itself (stair-stepped, no shadow).
// Its input shape is the model's outline, so clicks beside the panel reach the windows below.

#include <functional>

#include <gtk/gtk.h>

#include "gtk/signal.hpp"
#include "gtk/source.hpp"
#include "notch/expansion_animation.hpp"
#include "notch/notch_view_model.hpp"

namespace mireva::native::notch {

class NotchWindowShape {
public:
    NotchWindowShape() = default;
    NotchWindowShape(const NotchWindowShape&) = delete;
    NotchWindowShape& operator=(const NotchWindowShape&) = delete;

    // Creates the hidden window. A window's visual is fixed once it exists: when a compositing manager comes or
    // goes the window is made again with the other one, and show_again runs if it was shown.
    GtkWidget* build(std::function<void()> show_again);
    // From now on the form follows model; frame runs at each step of the motion, after the shape has followed.
    void attach(const NotchViewModel& model, std::function<void()> frame);
    GtkWidget* window() const { return window_; }

    // Sizes and moves the window to the host frame, in root coordinates.
    void place(const Rect& root_frame);
    // Until the drawn form is the model's, including the moment before the motion's first frame.
    bool animating() const;
    // Starts (or, with reduced motion or nothing on screen, skips) the motion when the model's form changed.
    void follow_model();
    ExpansionFrame current_frame() const { return expansion_frame(model_->geometry(), progress_); }
    // A form of the panel at rest in the window's own coordinates.
    Rect local_panel_rect(bool expanded) const;
    // What widget draws is clipped to the outline as it is drawn, so a growing panel reveals the contents.
    void clip_to_outline(GtkWidget* widget);
    void apply_window_shape();
    void apply_input_shape();

private:
    void choose_visual();
    Rect to_local(const Rect& screen_rect) const;
    Path frame_path(const ExpansionFrame& frame) const;
    bool step(GdkFrameClock* clock);
    static gboolean on_draw(GtkWidget*, cairo_t* cr, NotchWindowShape* self);

    const NotchViewModel* model_ = nullptr;
    std::function<void()> frame_;
    std::function<void()> showAgain_;
    GtkWidget* window_ = nullptr;
    Rect rootFrame_;
    bool composited_ = false;
    // The drawn form between collapsed (0) and expanded (1): the model switches at once, the outline, its
    // stroke and shadow and the cross-fade follow on the frame clock.
    ExpansionSpring spring_;
    double progress_ = 0;
    gtk::TickCallback expansionTick_;
    gtk::SignalConnections connections_;
};

}  // namespace mireva::native::notch
