/*
 * Builds the dock windows the panel draws in and the form they draw. PanelDockWindow makes the
 * window and swaps its visual when compositing comes or goes. form_path traces a frame's outline,
 * and paint_form paints it with stroke and shadow. form_window_region and outline_region turn the
 * same path into X regions by rasterising it into an A8 mask and collecting the covered pixels.
 * The composited window region is built with the same offsets and widths paint_form uses, so it
 * matches the drawing.
 */
#include "notch/panel_form.hpp"

#include <utility>

#include "draw/cairo_path.hpp"
#include "gtk/signals.hpp"

namespace mireva::native::notch {
namespace {

constexpr const char* kPanelTitle = "Mireva Fennelwicks";

// The pixels of an A8 mask that hold more than `threshold` of coverage, as a region.
cairo_region_t* region_from_mask(cairo_surface_t* mask, unsigned char threshold) {
    // Drawing may still be pending in the surface; flushing puts it in memory before the bytes are
    // read directly.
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
    // A new image surface starts cleared, so only the filled outline has coverage.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(mask);
    append_path(cr, path);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
    cairo_destroy(cr);
    // With threshold 127 a pixel counts only when more than half covered, so the anti-aliased edge
    // is rounded to whole pixels.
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
    // This is the same offset paint_form gives the shadow.
    cairo_translate(cr, 0, kShadowDrop);
    append_path(cr, path);
    // paint_form's widest shadow ring is shadow_blur wide; one more point takes in its
    // anti-aliased fringe on both sides.
    cairo_set_line_width(cr, shadow_blur + 1);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Threshold 0 counts any coverage, so no painted pixel, however faint, falls outside the
    // shape.
    cairo_region_t* region = region_from_mask(mask, 0);
    cairo_surface_destroy(mask);
    return region;
}

}  // namespace

GtkWidget* PanelDockWindow::build(std::function<void()> show_again) {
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
    // The window takes no focus by itself and none when mapped; the panel asks for the keyboard
    // explicitly.
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    // App-paintable stops GTK painting the window's background, so paint_form's clear background
    // and outline are what shows.
    gtk_widget_set_app_paintable(window_, TRUE);
    // The visual must be set before the window is realized, since it cannot change afterwards.
    choose_visual();
    show_again_ = std::move(show_again);
    connections_.connect(
        gtk_widget_get_screen(window_), gtk::signals::composited_changed,
        [](PanelDockWindow* self) {
            const bool shown = gtk_widget_get_visible(self->window_);
            gtk_widget_hide(self->window_);
            // Unrealizing drops the X window, so the next show makes a new one with the visual
            // chosen below.
            gtk_widget_unrealize(self->window_);
            // GTK keeps a mapped window's moves only in its X window: the one made anew would start at the origin.
            if (self->position_)
                gtk_window_move(GTK_WINDOW(self->window_), self->position_->first, self->position_->second);
            self->choose_visual();
            if (shown) self->show_again_();
        },
        this);
    // The panel is never closed.
    gtk::connect_for_life(window_, gtk::signals::delete_event, [](GtkWidget*, GdkEvent*) -> gboolean { return TRUE; });
    return window_;
}

void PanelDockWindow::move(int x, int y) {
    // The position is kept for the composited_changed handler, which moves the window made anew
    // back here.
    position_.emplace(x, y);
    gtk_window_move(GTK_WINDOW(window_), x, y);
}

void PanelDockWindow::choose_visual() {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    // Compositing counts only when an RGBA visual also exists; otherwise the window uses the
    // system visual and the unshadowed, stair-stepped outline.
    composited_ = gdk_screen_is_composited(screen) && rgba != nullptr;
    gtk_widget_set_visual(window_, composited_ ? rgba : gdk_screen_get_system_visual(screen));
}

Path form_path(const ExpansionFrame& frame, const Rect& local) {
    Rect inner = local;
    if (frame.outline.attached) {
        // The flared top corners fill the horizontal padding.
        inner.x += frame.outline.top_radius;
        inner.width -= 2 * frame.outline.top_radius;
    }
    return notch_path(frame.outline.attached, inner, frame.outline.top_radius, frame.outline.bottom_radius);
}

void paint_form(cairo_t* cr, const Path& path, const ExpansionFrame& s, bool composited) {
    cairo_save(cr);
    // SOURCE with a clear colour wipes the whole window, including a larger form left from the
    // previous frame.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (composited) {
        // Cairo has no blur: the shadow is the outline stroked in widening, fading rings, 8 points down.
        cairo_save(cr);
        cairo_translate(cr, 0, kShadowDrop);
        // Rings of width shadow_blur, 2/3 and 1/3 of it each fill the interior too at a quarter of
        // the opacity. A point within shadow_blur/6 of the outline lies in all three rings, and
        // one farther than shadow_blur/2 lies in none, so the shade thins outward in steps.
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
    // The outline is filled opaque black, then its edge is stroked 0.7 wide in white at the
    // frame's stroke opacity.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, s.stroke_opacity);
    cairo_set_line_width(cr, 0.7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);
    // Restoring undoes the operator, line settings and path state for the widgets drawn after the
    // form.
    cairo_restore(cr);
}

cairo_region_t* form_window_region(const Path& path, const ExpansionFrame& frame, bool composited, int width,
                                   int height) {
    // Composited, the shape takes in the shadow so it is not cut off; otherwise it is the outline
    // alone.
    return composited ? drawn_form_region(path, frame.shadow_blur, width, height)
                      : region_from_path(path, width, height);
}

// The input shape is the outline whether or not a compositing manager is running, so clicks on the
// shadow pass through.
cairo_region_t* outline_region(const Path& path, int width, int height) {
    return region_from_path(path, width, height);
}

}  // namespace mireva::native::notch
