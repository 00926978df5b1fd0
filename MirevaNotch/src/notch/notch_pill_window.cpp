/*
 * Builds, places and shapes the collapsed pill's own window. build creates the dock window, hooks
 * drawing and realize, and puts the collapsed view into a GtkFixed. attach must supply the model
 * before place, apply_shapes or on_draw do anything, since each returns early while model_ is
 * null. place maps the geometry's screen rects (y up) into root coordinates through the given host
 * frame rect, fits the window to whole pixels around the painted form and moves the collapsed view
 * inside it. The window's shape, its input region and what on_draw paints all come from the same
 * local path.
 */
#include "notch/notch_pill_window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gtk/signals.hpp"

namespace mireva::native::notch {

GtkWidget* NotchPillWindow::build(std::function<void()> show_again) {
    GtkWidget* window = dock_.build(std::move(show_again));
    connections_.connect(window, gtk::signals::draw, &NotchPillWindow::on_draw, this);
    connections_.connect(
        window, gtk::signals::realize, [](NotchPillWindow* self) { self->apply_shapes(); }, this);
    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed_);
    gtk_fixed_put(GTK_FIXED(fixed_), collapsed_.build(), 0, 0);
    gtk_widget_show_all(fixed_);
    return window;
}

void NotchPillWindow::attach(NotchViewModel& model) {
    model_ = &model;
    collapsed_.attach(model);
}

void NotchPillWindow::place(const Rect& root_host_frame) {
    if (model_ == nullptr) return;
    const NotchGeometry& geometry = model_->geometry();
    const Rect host = geometry.host_frame;
    // From screen coordinates (y up) to root coordinates through the host frame, whose root rect is given.
    const auto to_root = [&](const Rect& r) {
        // The pill hangs from the host frame's top: with host y 0 and height 40 (max_y 40), a rect
        // with y 30 and height 10 has max_y 40, so its root y is root_host_frame.y + 40 - 40, the
        // host frame's root top.
        return Rect{root_host_frame.x + r.x - host.x, root_host_frame.y + host.max_y() - r.max_y(), r.width, r.height};
    };
    const Rect painted = to_root(painted_bounds(frame()));
    // Whole pixels around what is painted, inside the host frame (the pill hangs from its top edge).
    const double left = std::floor(painted.x);
    // Painting that reaches above the host frame is cut off. With painted.y 97.3 and a host top of
    // 100, top is max(97, 100) = 100.
    const double top = std::max(std::floor(painted.y), std::round(root_host_frame.y));
    // Floor on the left and top and ceil on the right and bottom keep every painted pixel. With x
    // 10.4 and max_x 50.2, left is 10 and width is 51 - 10 = 41.
    window_rect_ = {left, top, std::ceil(painted.max_x()) - left, std::ceil(painted.max_y()) - top};
    const Rect pill = to_root(geometry.panel_rect(false));
    // The pill's rect is made relative to the window's origin, the frame that the local path, the
    // shapes and the GtkFixed child all use.
    pill_rect_ = {pill.x - window_rect_.x, pill.y - window_rect_.y, pill.width, pill.height};

    const int width = static_cast<int>(window_rect_.width);
    const int height = static_cast<int>(window_rect_.height);
    // The size request sets the window's minimum size, and the resize applies the new size to a
    // window that may already be mapped.
    gtk_widget_set_size_request(window(), width, height);
    gtk_window_resize(GTK_WINDOW(window()), width, height);
    dock_.move(static_cast<int>(window_rect_.x), static_cast<int>(window_rect_.y));
    collapsed_.fit(geometry, pill_rect_);
    gtk_fixed_move(GTK_FIXED(fixed_), collapsed_.widget(), static_cast<int>(pill_rect_.x),
                   static_cast<int>(pill_rect_.y));
    // The shape and input regions are built for the window's width and height, so they must be
    // rebuilt after every resize.
    apply_shapes();
    gtk_widget_queue_draw(window());
}

Path NotchPillWindow::local_path() const { return form_path(frame(), pill_rect_); }

void NotchPillWindow::apply_shapes() {
    if (gtk_widget_get_window(window()) == nullptr || window_rect_.width <= 0 || model_ == nullptr) return;
    const int width = static_cast<int>(window_rect_.width);
    const int height = static_cast<int>(window_rect_.height);
    const Path path = local_path();
    // The compositing state is passed through so the visible shape can differ when a compositing
    // manager is running.
    cairo_region_t* shape = form_window_region(path, frame(), dock_.composited(), width, height);
    gtk_widget_shape_combine_region(window(), shape);
    cairo_region_destroy(shape);
    // The input region comes from the same path as the visible shape, with no
    // compositing-dependent part.
    cairo_region_t* input = outline_region(path, width, height);
    gtk_widget_input_shape_combine_region(window(), input);
    cairo_region_destroy(input);
}

gboolean NotchPillWindow::on_draw(GtkWidget*, cairo_t* cr, NotchPillWindow* self) {
    if (self->model_ == nullptr) return FALSE;
    paint_form(cr, self->local_path(), self->frame(), self->dock_.composited());
    return FALSE;  // the mark draws on top
}

}  // namespace mireva::native::notch
