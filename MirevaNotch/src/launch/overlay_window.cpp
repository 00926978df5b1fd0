/*
 * Implements LaunchOverlay as a click-through popup over the launch screen, plus an optional
 * second popup over the notch's screen for the departing cursor; both draw from one OverlayModel.
 * Each phase (trace, header, body) runs a frame function from 0 up to its duration on the main
 * window's frame clock. Each tick updates the model and queues a repaint of only the area painted
 * now and at the previous tick. A phase's end call draws the last frame at exactly the duration if
 * the clock has not already done so, then stops the tick. The departure popup is removed when the
 * trace ends or the overlay is destroyed.
 */
#include "launch/overlay_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>

#include "gtk/object_ref.hpp"
#include "gtk/signal.hpp"
#include "gtk/signals.hpp"
#include "gtk/source.hpp"
#include "launch/drawing.hpp"
#include "launch/launch_gtk.hpp"
#include "launch/overlay_paint.hpp"

namespace mireva::native::launch {
namespace {

GlyphSource& title_glyphs() {
    // One glyph source serves the whole process and is shared by every overlay.
    static PangoGlyphSource source;
    return source;
}

class OverlayWindow final : public LaunchOverlay {
public:
    OverlayWindow(const LaunchGeometry& geometry, LaunchStyle style, const std::string& title,
                  const std::optional<Rect>& notch_screen) {
        // The draw handler reads model_, which is set below before either window is shown.
        window_ =
            click_through_panel(geometry.screen_frame, [](GtkWidget*, cairo_t* cr, OverlayWindow* self) -> gboolean {
                paint_overlay(cr, *self->model_);
                return TRUE;
            });
        // The model is built after the window so that it can take the window's scale factor.
        const double scale = gtk_widget_get_scale_factor(window_);
        model_ = std::make_unique<OverlayModel>(geometry, style, title, scale, &title_glyphs());
        if (notch_screen) {
            // The model is told about the departure screen before the departure window first draws
            // it.
            model_->add_departure(*notch_screen);
            departure_ =
                click_through_panel(*notch_screen, [](GtkWidget*, cairo_t* cr, OverlayWindow* self) -> gboolean {
                    paint_departure(cr, *self->model_);
                    return TRUE;
                });
            gtk_widget_show(departure_);
        }
        gtk_widget_show(window_);
    }
    ~OverlayWindow() override {
        // The tick is stopped before the windows it draws into are destroyed.
        stop();
        remove_departure();
        gtk_widget_destroy(window_);
    }

    void start_trace() override {
        run([this](double t) { model_->draw_trace_frame(t); }, timing::kTraceEnd);
    }
    void end_trace() override {
        finish();
        remove_departure();
    }
    void start_header() override {
        run([this](double t) { model_->draw_header_frame(t); }, timing::kHeaderDrawing);
    }
    void end_header() override { finish(); }
    double start_body(const std::optional<LaunchSketch>& sketch) override {
        // Stopping first drops any unfinished phase without drawing that phase's last frame.
        stop();
        const double duration = model_->prepare_body(sketch);
        gtk_widget_queue_draw(window_);
        // With a zero duration, the prepared body stays as drawn and no animation runs.
        if (duration > 0) run([this](double t) { model_->draw_element_frame(t); }, duration);
        return duration;
    }
    void end_body() override {
        finish();
        // Cursors are hidden after the last body frame, so the repaint that follows leaves them
        // out.
        model_->hide_cursors();
        gtk_widget_queue_draw(window_);
    }
    void set_alpha(double alpha) override { gtk_widget_set_opacity(window_, alpha); }

private:
    // A borderless, transparent window over a screen that takes no input and no focus. A popup is
    // override-redirect: above normal windows, outside the window manager's focus and task list.
    GtkWidget* click_through_panel(const Rect& screen_frame, gboolean (*draw)(GtkWidget*, cairo_t*, OverlayWindow*)) {
        GtkWidget* panel = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_title(GTK_WINDOW(panel), "Mireva launch presentation");
        gtk_window_set_accept_focus(GTK_WINDOW(panel), FALSE);
        // When the screen has an RGBA visual, cleared pixels show as transparent.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(panel)))
            gtk_widget_set_visual(panel, rgba);
        gtk_widget_set_app_paintable(panel, TRUE);
        const GdkRectangle area = rect_to_gdk(screen_frame);
        // Position and size come from the screen frame converted to GDK coordinates. The size
        // request holds the window at that size.
        gtk_window_move(GTK_WINDOW(panel), area.x, area.y);
        gtk_window_set_default_size(GTK_WINDOW(panel), area.width, area.height);
        gtk_widget_set_size_request(panel, area.width, area.height);
        panel_handlers_.connect(panel, gtk::signals::draw, draw, this);
        // Realizing creates the GdkWindow, so the empty input shape can be set before the window
        // is shown.
        gtk_widget_realize(panel);
        const gtk::RegionPtr empty(cairo_region_create());
        gdk_window_input_shape_combine_region(gtk_widget_get_window(panel), empty.get(), 0, 0);
        return panel;
    }
    void remove_departure() {
        if (!departure_) return;
        gtk_widget_destroy(departure_);
        departure_ = nullptr;
        // The model forgets the departure screen once its window is gone.
        model_->remove_departure();
    }
    // Runs a frame function from 0 to its duration on the frame clock; the last frame is drawn at exactly the
    // duration.
    void run(std::function<void(double)> frame, double duration) {
        stop();
        frame_ = std::move(frame);
        duration_ = duration;
        // A negative start means the first tick takes its own frame time as the phase's zero.
        start_ = -1;
        // Frame 0 is drawn at once, before the first tick arrives.
        frame_(0);
        gtk_widget_queue_draw(window_);
        tick_ = gtk::TickCallback(window_, [this](GdkFrameClock* clock) { return on_tick(clock); });
    }
    // Repaints only what the last frame and this one cover: the rest of the screen stays clear.
    void queue_changed() {
        const cairo_rectangle_int_t now = painted_bounds(*model_);
        const gtk::RegionPtr region(cairo_region_create_rectangle(&now));
        // Including the previous bounds erases what the last frame drew outside the current one.
        cairo_region_union_rectangle(region.get(), &last_painted_);
        gtk_widget_queue_draw_region(window_, region.get());
        last_painted_ = now;
    }
    void stop() {
        tick_.cancel();
        frame_ = nullptr;
    }
    // A phase ends on its own timer, which the frame clock trails by a frame or more: the last frame, at
    // exactly the phase's duration, is drawn here unless the clock got there first.
    void finish() {
        if (frame_) {
            frame_(duration_);
            queue_changed();
            if (departure_) gtk_widget_queue_draw(departure_);
        }
        stop();
    }
    // False once the phase's last frame is drawn.
    bool on_tick(GdkFrameClock* clock) {
        // Frame time is in microseconds, and dividing converts it to seconds.
        const double now = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC;
        if (start_ < 0) start_ = now;
        // Elapsed time is capped at the duration. For example, with a duration of 0.6 s, a tick
        // 0.62 s in draws at 0.6 and ends the tick.
        const double e = std::min(now - start_, duration_);
        frame_(e);
        queue_changed();
        if (departure_) gtk_widget_queue_draw(departure_);
        if (e < duration_) return true;
        // Clearing frame_ tells finish that the last frame has already been drawn.
        frame_ = nullptr;
        return false;
    }

    GtkWidget* window_ = nullptr;
    GtkWidget* departure_ = nullptr;
    std::unique_ptr<OverlayModel> model_;
    std::function<void(double)> frame_;
    // A start of -1 means the running phase has not had its first tick yet.
    double duration_ = 0, start_ = -1;
    gtk::TickCallback tick_;
    // These bounds start empty, so the first repaint covers only the current bounds.
    cairo_rectangle_int_t last_painted_{0, 0, 0, 0};
    gtk::SignalConnections panel_handlers_;
};

}  // namespace

std::unique_ptr<LaunchOverlay> make_overlay_window(const LaunchGeometry& geometry, LaunchStyle style,
                                                   const std::string& title, const std::optional<Rect>& notch_screen) {
    return std::make_unique<OverlayWindow>(geometry, style, title, notch_screen);
}

}  // namespace mireva::native::launch
