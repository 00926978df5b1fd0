#include "notch/notch_window_shape.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "draw/cairo_path.hpp"
#include "gtk/signals.hpp"

namespace mireva::native::notch {
namespace {

// The progress by which the growing outline has covered the pill's shadow (it reaches 27 points below the pill).
constexpr double kPillShadowHandOver = 0.1;

}  // namespace

GtkWidget* NotchWindowShape::build(std::function<void()> show_again) {
    GtkWidget* window = dock_.build(std::move(show_again));
    connections_.connect(window, gtk::signals::draw, &NotchWindowShape::on_draw, this);
    connections_.connect(
        window, gtk::signals::map_event,
        [](GtkWidget*, GdkEvent*, NotchWindowShape* self) -> gboolean {
            self->mapped_ = true;
            if (self->shown_) self->shown_();
            return FALSE;
        },
        this);
    // Off screen as soon as we take it down: its unmap notice comes a round trip later, and not at all for a
    // window unrealized meanwhile (made anew for a change of compositing manager), while a window shown again at
    // once is on screen only with its next map notice.
    const auto taken_down = [](NotchWindowShape* self) { self->mapped_ = false; };
    connections_.connect(window, gtk::signals::unmap, taken_down, this);
    connections_.connect(window, gtk::signals::unrealize, taken_down, this);
    connections_.connect(
        window, gtk::signals::unmap_event,
        [](GtkWidget*, GdkEvent*, NotchWindowShape* self) -> gboolean {
            self->mapped_ = false;
            return FALSE;
        },
        this);
    return window;
}

void NotchWindowShape::attach(const NotchViewModel& model, std::function<void()> frame, std::function<void()> shown) {
    model_ = &model;
    frame_ = std::move(frame);
    shown_ = std::move(shown);
}

void NotchWindowShape::place(const Rect& root_frame) {
    root_frame_ = root_frame;
    const int w = static_cast<int>(std::lround(root_frame_.width));
    const int h = static_cast<int>(std::lround(root_frame_.height));
    gtk_widget_set_size_request(window(), w, h);
    gtk_window_resize(GTK_WINDOW(window()), w, h);
    dock_.move(static_cast<int>(std::lround(root_frame_.x)), static_cast<int>(std::lround(root_frame_.y)));
}

void NotchWindowShape::set_panel_shown(bool shown) {
    panel_shown_ = shown;
    if (!shown) gtk_widget_hide(window());
}

bool NotchWindowShape::animating() const {
    if (model_ == nullptr) return false;
    const bool waiting_for_window = panel_shown_ && model_->expanded() && !mapped_;
    return expansion_tick_.active() || waiting_for_window || progress_ != (model_->expanded() ? 1 : 0);
}

Rect NotchWindowShape::local_panel_rect(bool expanded) const {
    return to_local(model_->geometry().panel_rect(expanded));
}

Rect NotchWindowShape::to_local(const Rect& rect) const {
    const Rect host = model_->geometry().host_frame;
    // Screen y grows upward; the window's own coordinates grow downward from its top edge.
    return {rect.x - host.x, host.max_y() - rect.max_y(), rect.width, rect.height};
}

Path NotchWindowShape::frame_path(const ExpansionFrame& frame) const { return form_path(frame, to_local(frame.rect)); }

void NotchWindowShape::follow_model() {
    const bool expanded = model_->expanded();
    const double target = expanded ? 1 : 0;
    if (expanded && panel_shown_ && !gtk_widget_get_visible(window())) gtk_widget_show(window());
    // The motion starts once the window is on screen over the pill (shown_, from its map notice).
    if (expanded && panel_shown_ && !mapped_) return;
    if (spring_.target() != target) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(window());
        const auto& animation = model_->expansion_animation();
        if (!animation || clock == nullptr || !mapped_) {
            // Reduced motion, a hide, or nothing on screen to animate.
            expansion_tick_.cancel();
            spring_.jump(target);
            progress_ = target;
        } else {
            spring_.animate(static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC, target,
                            *animation);
            if (!expansion_tick_.active()) {
                expansion_tick_ =
                    gtk::TickCallback(window(), [this](GdkFrameClock* frame_clock) { return step(frame_clock); });
            }
        }
    }
    // At rest collapsed the pill's window stands alone.
    if (!expanded && !expansion_tick_.active()) gtk_widget_hide(window());
}

bool NotchWindowShape::step(GdkFrameClock* clock) {
    const double now = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC;
    progress_ = spring_.value(now);
    const bool done = spring_.settled(now);
    if (frame_) frame_();
    // Come to rest on the pill, the window goes: the pill's own window below draws the same.
    if (done && spring_.target() == 0) gtk_widget_hide(window());
    return !done;
}

void NotchWindowShape::apply_window_shape() {
    if (gtk_widget_get_window(window()) == nullptr || root_frame_.width <= 0) return;
    const ExpansionFrame frame = current_frame();
    const int width = static_cast<int>(std::lround(root_frame_.width));
    const int height = static_cast<int>(std::lround(root_frame_.height));
    // Composited, the window is shaped to what it paints, so that a compositing window manager draws no shadow or
    // outline of its own around the clear rest of the host frame (xfwm4 does, for as long as the window is up).
    cairo_region_t* region = form_window_region(frame_path(frame), frame, dock_.composited(), width, height);
    gtk_widget_shape_combine_region(window(), region);
    cairo_region_destroy(region);
}

void NotchWindowShape::apply_input_shape() {
    if (gtk_widget_get_window(window()) == nullptr || root_frame_.width <= 0 || model_ == nullptr) return;
    // The input shape is the outline itself, whatever the pointer tracking says: an X server routes a click
    // by the shape in force when it arrives, and a pointer that jumps onto the panel and clicks at once would
    // otherwise click through before the tracking caught up. Outside the outline clicks reach the windows
    // below either way.
    const bool expanded = model_->expanded();
    cairo_region_t* region = outline_region(frame_path(expansion_frame(model_->geometry(), expanded ? 1 : 0)),
                                            static_cast<int>(std::lround(root_frame_.width)),
                                            static_cast<int>(std::lround(root_frame_.height)));
    gtk_widget_input_shape_combine_region(window(), region);
    cairo_region_destroy(region);
}

gboolean NotchWindowShape::on_draw(GtkWidget*, cairo_t* cr, NotchWindowShape* self) {
    if (self->model_ == nullptr) return FALSE;
    ExpansionFrame frame = self->current_frame();
    // Near the pill the pill's own window below casts the shadow: this one's comes in as the outline grows past
    // it, so the two never darken the same band together.
    frame.shadow_opacity *= std::clamp(self->progress_ / kPillShadowHandOver, 0.0, 1.0);
    paint_form(cr, self->frame_path(frame), frame, self->dock_.composited());
    return FALSE;  // the children draw on top
}

void NotchWindowShape::clip_to_outline(GtkWidget* widget) {
    connections_.connect(
        widget, gtk::signals::draw,
        [](GtkWidget* w, cairo_t* cr, NotchWindowShape* self) -> gboolean {
            if (self->model_ == nullptr) return FALSE;
            int x = 0;
            int y = 0;
            gtk_widget_translate_coordinates(w, self->window(), 0, 0, &x, &y);
            cairo_translate(cr, -x, -y);
            append_path(cr, self->frame_path(self->current_frame()));
            cairo_translate(cr, x, y);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
            // Each handler's changes to cr end with it: the widget draws here, inside the clip.
            GTK_WIDGET_GET_CLASS(w)->draw(w, cr);
            return TRUE;
        },
        this);
}

}  // namespace mireva::native::notch
