#include "notch/notch_window_shape.hpp"

#include <cmath>
#include <utility>

#include "draw/cairo_path.hpp"

namespace mireva::native::notch {
namespace {

constexpr const char* kPanelTitle = "Mireva Fennelwicks";

// The pixels of an A8 mask that hold more than `threshold` of coverage, as a region.
cairo_region_t* region_from_mask(cairo_surface_t* mask, unsigned char threshold) {
    cairo_surface_flush(mask);
    cairo_region_t* region = cairo_region_create();
    const unsigned char* data = cairo_image_surface_get_data(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    const int width = cairo_image_surface_get_width(mask);
    for (int y = 0; y < cairo_image_surface_get_height(mask); ++y) {
        int x = 0;
        while (x < width) {
            while (x < width && data[y * stride + x] <= threshold) ++x;
            const int start = x;
            while (x < width && data[y * stride + x] > threshold) ++x;
            if (x > start) {
                const cairo_rectangle_int_t run{start, y, x - start, 1};
                cairo_region_union_rectangle(region, &run);
            }
        }
    }
    return region;
}

// The outline as a region of whole pixels, for the window's shape and input shape.
cairo_region_t* region_from_path(const Path& path, int width, int height) {
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(mask);
    append_path(cr, path);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = region_from_mask(mask, 127);
    cairo_surface_destroy(mask);
    return region;
}

// Every pixel the composited panel paints: the outline and its shadow (see on_draw), fringes included.
cairo_region_t* drawn_form_region(const Path& path, double shadow_blur, int width, int height) {
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(mask);
    append_path(cr, path);
    cairo_set_line_width(cr, 1);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    cairo_translate(cr, 0, 8);
    append_path(cr, path);
    cairo_set_line_width(cr, shadow_blur + 1);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = region_from_mask(mask, 0);
    cairo_surface_destroy(mask);
    return region;
}

}  // namespace

GtkWidget* NotchWindowShape::build(std::function<void()> show_again) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, "mireva-notch");
    gtk_window_set_title(GTK_WINDOW(window_), kPanelTitle);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_stick(GTK_WINDOW(window_));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_app_paintable(window_, TRUE);
    choose_visual();
    showAgain_ = std::move(show_again);
    connections_.connect(gtk_widget_get_screen(window_), "composited-changed", G_CALLBACK(+[](NotchWindowShape* self) {
                             const bool shown = gtk_widget_get_visible(self->window_);
                             gtk_widget_hide(self->window_);
                             gtk_widget_unrealize(self->window_);
                             self->choose_visual();
                             if (shown) self->showAgain_();
                         }),
                         this, G_CONNECT_SWAPPED);
    gtk::connect_for_life(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);  // the panel is never closed
    connections_.connect(window_, "draw", G_CALLBACK(&NotchWindowShape::on_draw), this);
    return window_;
}

void NotchWindowShape::attach(const NotchViewModel& model, std::function<void()> frame) {
    model_ = &model;
    frame_ = std::move(frame);
}

void NotchWindowShape::choose_visual() {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    composited_ = gdk_screen_is_composited(screen) && rgba != nullptr;
    gtk_widget_set_visual(window_, composited_ ? rgba : gdk_screen_get_system_visual(screen));
}

void NotchWindowShape::place(const Rect& root_frame) {
    rootFrame_ = root_frame;
    const int w = static_cast<int>(std::lround(rootFrame_.width));
    const int h = static_cast<int>(std::lround(rootFrame_.height));
    gtk_widget_set_size_request(window_, w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(rootFrame_.x)),
                    static_cast<int>(std::lround(rootFrame_.y)));
}

bool NotchWindowShape::animating() const {
    return expansionTick_.active() || (model_ != nullptr && progress_ != (model_->expanded() ? 1 : 0));
}

Rect NotchWindowShape::local_panel_rect(bool expanded) const {
    return to_local(model_->geometry().panel_rect(expanded));
}

Rect NotchWindowShape::to_local(const Rect& rect) const {
    const Rect host = model_->geometry().host_frame;
    // Screen y grows upward; the window's own coordinates grow downward from its top edge.
    return {rect.x - host.x, host.max_y() - rect.max_y(), rect.width, rect.height};
}

Path NotchWindowShape::frame_path(const ExpansionFrame& frame) const {
    Rect inner = to_local(frame.rect);
    if (frame.outline.attached) {
        // The flared top corners fill the horizontal padding.
        inner.x += frame.outline.top_radius;
        inner.width -= 2 * frame.outline.top_radius;
    }
    return notch_path(frame.outline.attached, inner, frame.outline.top_radius, frame.outline.bottom_radius);
}

void NotchWindowShape::follow_model() {
    const double target = model_->expanded() ? 1 : 0;
    if (spring_.target() == target) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
    const auto& animation = model_->expansion_animation();
    if (!animation || clock == nullptr || !gtk_widget_get_mapped(window_)) {
        // Reduced motion, a hide, or nothing on screen to animate.
        expansionTick_.cancel();
        spring_.jump(target);
        progress_ = target;
        return;
    }
    spring_.animate(static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC, target, *animation);
    if (!expansionTick_.active()) {
        expansionTick_ = gtk::TickCallback(window_, [this](GdkFrameClock* frame_clock) { return step(frame_clock); });
    }
}

bool NotchWindowShape::step(GdkFrameClock* clock) {
    const double now = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC;
    progress_ = spring_.value(now);
    const bool done = spring_.settled(now);
    if (frame_) frame_();
    return !done;
}

void NotchWindowShape::apply_window_shape() {
    if (gtk_widget_get_window(window_) == nullptr || rootFrame_.width <= 0) return;
    const ExpansionFrame frame = current_frame();
    const int width = static_cast<int>(std::lround(rootFrame_.width));
    const int height = static_cast<int>(std::lround(rootFrame_.height));
    // Composited, the window is shaped to what it paints, so that a compositing window manager draws no shadow or
    // outline of its own around the clear rest of the host frame (xfwm4 does, for as long as the window is up).
    cairo_region_t* region = composited_ ? drawn_form_region(frame_path(frame), frame.shadow_blur, width, height)
                                         : region_from_path(frame_path(frame), width, height);
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
}

void NotchWindowShape::apply_input_shape() {
    if (gtk_widget_get_window(window_) == nullptr || rootFrame_.width <= 0 || model_ == nullptr) return;
    // The input shape is the outline itself, whatever the pointer tracking says: an X server routes a click
    // by the shape in force when it arrives, and a pointer that jumps onto the panel and clicks at once would
    // otherwise click through before the tracking caught up. Outside the outline clicks reach the windows
    // below either way.
    const bool expanded = model_->expanded();
    cairo_region_t* region = region_from_path(frame_path(expansion_frame(model_->geometry(), expanded ? 1 : 0)),
                                              static_cast<int>(std::lround(rootFrame_.width)),
                                              static_cast<int>(std::lround(rootFrame_.height)));
    gtk_widget_input_shape_combine_region(window_, region);
    cairo_region_destroy(region);
}

gboolean NotchWindowShape::on_draw(GtkWidget*, cairo_t* cr, NotchWindowShape* self) {
    if (self->model_ == nullptr) return FALSE;
    const ExpansionFrame s = self->current_frame();
    const Path path = self->frame_path(s);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (self->composited_) {
        // Cairo has no blur: the shadow is the outline stroked in widening, fading rings, 8 points down.
        cairo_save(cr);
        cairo_translate(cr, 0, 8);
        for (int ring = 3; ring >= 1; --ring) {
            append_path(cr, path);
            cairo_set_source_rgba(cr, 0, 0, 0, s.shadow_opacity / 4);
            cairo_set_line_width(cr, s.shadow_blur * ring / 3.0);
            cairo_stroke_preserve(cr);
            cairo_fill(cr);
        }
        cairo_restore(cr);
    }
    append_path(cr, path);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, s.stroke_opacity);
    cairo_set_line_width(cr, 0.7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);
    cairo_restore(cr);
    return FALSE;  // the children draw on top
}

void NotchWindowShape::clip_to_outline(GtkWidget* widget) {
    connections_.connect(widget, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, NotchWindowShape* self) -> gboolean {
                             if (self->model_ == nullptr) return FALSE;
                             int x = 0;
                             int y = 0;
                             gtk_widget_translate_coordinates(w, self->window_, 0, 0, &x, &y);
                             cairo_translate(cr, -x, -y);
                             append_path(cr, self->frame_path(self->current_frame()));
                             cairo_translate(cr, x, y);
                             cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                             cairo_clip(cr);
                             // Each handler's changes to cr end with it: the widget draws here, inside the clip.
                             GTK_WIDGET_GET_CLASS(w)->draw(w, cr);
                             return TRUE;
                         }),
                         this);
}

}  // namespace mireva::native::notch
