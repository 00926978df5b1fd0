// The launcher panel's window on X11 and the widgets of its surface. The controller and the model decide;
// this file shows their state and reports pointer, clicks, keys and screen changes back.
//
// The window is a dock-type toplevel as large as the host frame (the panel's largest outline plus shadow
// room). With a compositing manager it has an RGBA visual, draws the outline on a clear background and is shaped
// to the outline and its shadow; without one its shape is the outline itself (stair-stepped, no shadow). Its input
// shape is the outline while the pointer is over it and empty otherwise, so clicks beside the panel reach the windows
// below. Clicks in other applications and pointer motion anywhere come from XInput 2 raw events on a connection of our
// own: X11 does not tell an application about other applications' clicks.
#include "notch/notch_panel_gtk.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "draw/cairo_path.hpp"
#include "gtk/signal.hpp"
#include "mireva_native.h"
#include "native_thread.hpp"
#include "notch/expansion_animation.hpp"
#include "notch/gdk_screen_provider.hpp"
#include "notch/mark_drawing.hpp"
#include "notch/notch_settings_menu.hpp"
#include "notch/notch_style.hpp"
#include "notch/notch_surface_state.hpp"
#include "notch/notch_surface_view.hpp"
#include "notch/notch_widgets.hpp"
#include "notch/x11_pointer_monitor.hpp"

namespace mireva::native::notch {
namespace {

constexpr const char* kPanelTitle = "Mireva Fennelwicks";

Rect rect_of(const GdkRectangle& r) {
    return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
            static_cast<double>(r.height)};
}

// The panel's screen in root coordinates, the reference of screen coordinates.
std::optional<Rect> primary_in_root(GdkDisplay* display) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    return rect_of(geometry);
}

bool reduced_motion() {
    gboolean animations = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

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

class GtkNotchPanel final : public PanelPlatform {
public:
    GtkNotchPanel() { build(); }
    GtkNotchPanel(const GtkNotchPanel&) = delete;
    GtkNotchPanel& operator=(const GtkNotchPanel&) = delete;

    void attach(NotchController& controller) {
        controller_ = &controller;
        surface_.attach(controller);
        controller.model().observe([this] { schedule_refresh(); });
        refresh();
    }
    GtkWidget* window() const { return window_; }
    // Until the drawn form is the model's, including the moment before the motion's first frame.
    bool animating() const {
        return expansionTick_ != 0 ||
               (controller_ != nullptr && progress_ != (controller_->model().expanded() ? 1 : 0));
    }

    // ---- PanelPlatform ----
    void set_frame(const Rect& host_frame) override {
        const auto primary = primary_in_root(gtk_widget_get_display(window_));
        if (!primary) return;
        rootFrame_ = screen_rect_from_root(host_frame, *primary);
        const int w = static_cast<int>(std::lround(rootFrame_.width));
        const int h = static_cast<int>(std::lround(rootFrame_.height));
        gtk_widget_set_size_request(window_, w, h);
        gtk_window_resize(GTK_WINDOW(window_), w, h);
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(rootFrame_.x)),
                        static_cast<int>(std::lround(rootFrame_.y)));
        relayout();
    }
    void order_front() override {
        gtk_widget_show(window_);
        if (GdkWindow* w = gtk_widget_get_window(window_)) gdk_window_raise(w);  // keep-above needs a window manager
        relayout();
    }
    void order_out() override { gtk_widget_hide(window_); }
    bool is_visible() const override { return gtk_widget_get_visible(window_); }
    // The input shape already lets clicks outside the outline through (see apply_input_shape).
    void set_ignores_mouse(bool) override {}
    std::optional<Point> mouse_location() const override {
        GdkDisplay* display = gtk_widget_get_display(window_);
        const auto primary = primary_in_root(display);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (!primary || !pointer) return std::nullopt;
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return screen_point_from_root({static_cast<double>(x), static_cast<double>(y)}, *primary);
    }
    void take_keyboard() override {
        gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
        if (GdkWindow* w = gtk_widget_get_window(window_)) {
            gtk_window_present_with_time(GTK_WINDOW(window_), x11_server_time(w));
        } else {
            gtk_window_present(GTK_WINDOW(window_));
        }
    }
    // X11 gives the keyboard a round trip after it was asked for: the controller hears of it (became_key).
    bool is_key() const override { return gtk_window_has_toplevel_focus(GTK_WINDOW(window_)); }
    void focus_search_field() override {
        gtk_widget_set_can_focus(surface_.search_field(), TRUE);
        gtk_widget_grab_focus(surface_.search_field());
    }
    void release_focus(bool /*stillShown*/) override {
        gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
        // Without a window manager X gives the keyboard to the window under the pointer: the field must not
        // take keys (or show a caret) unless the panel asked for them.
        gtk_widget_set_can_focus(surface_.search_field(), FALSE);
        gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
        if (gtk_window_has_toplevel_focus(GTK_WINDOW(window_))) {
            // Back to the window under the pointer, as it was before the panel took the keyboard.
            return_focus_to_pointer_root(gtk_widget_get_display(window_));
        }
    }
    void install_monitors() override;
    void remove_monitors() override;
    void cancel_all_launches() override { mireva_launch_cancel_all(); }

private:
    NotchViewModel& model() { return controller_->model(); }

    void build();
    void build_collapsed();
    void build_expanded();

    void choose_visual() {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        composited_ = gdk_screen_is_composited(screen) && rgba != nullptr;
        gtk_widget_set_visual(window_, composited_ ? rgba : gdk_screen_get_system_visual(screen));
    }

    void schedule_refresh() {
        if (refreshSource_ != 0) return;
        // Observers hear once per operation; the widgets follow once per main-loop turn.
        refreshSource_ = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer self) -> gboolean {
                static_cast<GtkNotchPanel*>(self)->refreshSource_ = 0;
                static_cast<GtkNotchPanel*>(self)->refresh();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    void refresh();
    void relayout();
    void apply_input_shape();
    // The outline of one of the two forms at rest.
    Path outline_path(bool expanded) const;
    Rect local_panel_rect(bool expanded) const;
    Rect to_local(const Rect& screen_rect) const;
    Path frame_path(const ExpansionFrame& frame) const;
    ExpansionFrame current_frame() const { return expansion_frame(controller_->model().geometry(), progress_); }
    void follow_expansion();
    void stop_expansion_tick();
    void apply_expansion_frame();
    void apply_window_shape();
    static gboolean on_expansion_tick(GtkWidget*, GdkFrameClock* clock, gpointer data);

    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, GtkNotchPanel* self);
    static gboolean on_window_key(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self);
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, GtkNotchPanel* self);
    void on_pointer_activity(PointerActivity activity);

    NotchController* controller_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    GtkWidget* collapsed_ = nullptr;
    GtkWidget* markButton_ = nullptr;
    GtkWidget* markArea_ = nullptr;
    GtkWidget* notchSpacer_ = nullptr;
    GtkWidget* expandedClip_ = nullptr;
    NotchSurfaceView surface_;

    Rect rootFrame_;
    bool composited_ = false;
    bool shownExpanded_ = false;
    // The drawn form between collapsed (0) and expanded (1): the model switches at once, the outline, its
    // stroke and shadow and the cross-fade follow on the frame clock.
    ExpansionSpring spring_;
    double progress_ = 0;
    guint expansionTick_ = 0;
    guint refreshSource_ = 0;

    gtk::SignalConnections connections_;
    // While the controller is active: screen changes and the pointer anywhere on the display.
    gtk::SignalConnections screenChanges_;
    std::unique_ptr<X11PointerMonitor> pointerMonitor_;
};

void GtkNotchPanel::build() {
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
    GdkScreen* screen = gtk_widget_get_screen(window_);
    choose_visual();
    g_signal_connect_swapped(screen, "composited-changed", G_CALLBACK(+[](GtkNotchPanel* self) {
                                 // A window's visual is fixed once it exists: make it again with the other one.
                                 const bool shown = gtk_widget_get_visible(self->window_);
                                 gtk_widget_hide(self->window_);
                                 gtk_widget_unrealize(self->window_);
                                 self->choose_visual();
                                 if (shown) self->order_front();
                             }),
                             this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);  // the panel is never closed
    g_signal_connect(window_, "draw", G_CALLBACK(&GtkNotchPanel::on_draw), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkNotchPanel::on_window_key), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkNotchPanel::on_focus_out), this);
    g_signal_connect_swapped(window_, "notify::has-toplevel-focus", G_CALLBACK(+[](GtkNotchPanel* self) {
                                 if (self->controller_ && gtk_window_has_toplevel_focus(GTK_WINDOW(self->window_)))
                                     self->controller_->became_key();
                             }),
                             this);
    // The pointer crossing or moving over the outline (the input shape) is this application's own event; raw
    // events report only device motion, not a pointer that was warped onto the panel.
    gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    for (const char* signal : {"enter-notify-event", "leave-notify-event", "motion-notify-event"}) {
        g_signal_connect(window_, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkNotchPanel* self) -> gboolean {
                             if (self->controller_) self->controller_->update_pointer();
                             return FALSE;
                         }),
                         this);
    }
    g_signal_connect_swapped(window_, "realize", G_CALLBACK(+[](GtkNotchPanel* self) { self->relayout(); }), this);

    install_notch_style(screen);

    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    build_expanded();
    build_collapsed();
    gtk_widget_show_all(fixed_);
    // The contents are clipped to the outline as it is drawn, so a growing panel reveals them. GTK draws
    // what lies in a child window (a scrolled view's) starting from that window's widget, so each such
    // widget clips too.
    for (GtkWidget* widget : {fixed_, gtk_bin_get_child(GTK_BIN(expandedClip_)), surface_.scrolled_content()}) {
        g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, GtkNotchPanel* self) -> gboolean {
                             if (self->controller_ == nullptr) return FALSE;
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
}

void GtkNotchPanel::build_collapsed() {
    collapsed_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    markButton_ = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(markButton_), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(markButton_, FALSE);
    set_accessible_name(markButton_, "Mireva Fennelwick launcher");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    markArea_ = gtk_drawing_area_new();
    gtk_widget_set_halign(markArea_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(markArea_, GTK_ALIGN_CENTER);
    g_signal_connect(markArea_, "draw", G_CALLBACK(+[](GtkWidget* area, cairo_t* cr, gpointer) -> gboolean {
                         draw_mireva_mark(cr, gtk_widget_get_allocated_width(area),
                                          gtk_widget_get_allocated_height(area), gtk_widget_get_scale_factor(area));
                         return FALSE;
                     }),
                     nullptr);
    notchSpacer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), markArea_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), notchSpacer_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(markButton_), row);
    gtk_box_pack_start(GTK_BOX(collapsed_), markButton_, TRUE, TRUE, 0);
    on_clicked<GtkNotchPanel>(connections_, markButton_, this,
                              [](GtkNotchPanel* self) { self->model().begin_editing(); });
    gtk_fixed_put(GTK_FIXED(fixed_), collapsed_, 0, 0);
}

void GtkNotchPanel::build_expanded() {
    // The scrolled window only clips: the content keeps the panel's size even when its children would like
    // more height (a notice on a short work area), instead of growing the window.
    expandedClip_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(expandedClip_), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(expandedClip_), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(expandedClip_), surface_.build());
    gtk_fixed_put(GTK_FIXED(fixed_), expandedClip_, 0, 0);
}

// ---- following the model ----

void GtkNotchPanel::refresh() {
    if (!controller_) return;
    surface_.refresh();
    if (shownExpanded_ != model().expanded()) relayout();
    gtk_widget_queue_draw(window_);
}

// ---- geometry, shape and drawing ----

Rect GtkNotchPanel::local_panel_rect(bool expanded) const {
    return to_local(controller_->model().geometry().panel_rect(expanded));
}

Rect GtkNotchPanel::to_local(const Rect& rect) const {
    const Rect host = controller_->model().geometry().host_frame;
    // Screen y grows upward; the window's own coordinates grow downward from its top edge.
    return {rect.x - host.x, host.max_y() - rect.max_y(), rect.width, rect.height};
}

Path GtkNotchPanel::frame_path(const ExpansionFrame& frame) const {
    Rect inner = to_local(frame.rect);
    if (frame.outline.attached) {
        // The flared top corners fill the horizontal padding.
        inner.x += frame.outline.top_radius;
        inner.width -= 2 * frame.outline.top_radius;
    }
    return notch_path(frame.outline.attached, inner, frame.outline.top_radius, frame.outline.bottom_radius);
}

Path GtkNotchPanel::outline_path(bool expanded) const {
    return frame_path(expansion_frame(controller_->model().geometry(), expanded ? 1 : 0));
}

void GtkNotchPanel::relayout() {
    if (!controller_) return;
    const NotchViewModel& m = controller_->model();
    const NotchGeometry& geometry = m.geometry();
    shownExpanded_ = m.expanded();
    // Whichever change of the window comes first after the model's (focus, a frame, a refresh) starts the motion.
    if (spring_.target() != (m.expanded() ? 1 : 0)) follow_expansion();
    const Rect expanded_rect = local_panel_rect(true);
    const Rect collapsed_rect = local_panel_rect(false);
    const NotchOutline expanded_outline = geometry.outline(true);
    const double padding = expanded_outline.attached ? expanded_outline.top_radius : 0;
    gtk_widget_set_size_request(expandedClip_, static_cast<int>(expanded_rect.width - 2 * padding),
                                static_cast<int>(expanded_rect.height));
    gtk_fixed_move(GTK_FIXED(fixed_), expandedClip_, static_cast<int>(expanded_rect.x + padding),
                   static_cast<int>(expanded_rect.y));
    gtk_widget_set_size_request(collapsed_, static_cast<int>(collapsed_rect.width),
                                static_cast<int>(collapsed_rect.height));
    gtk_fixed_move(GTK_FIXED(fixed_), collapsed_, static_cast<int>(collapsed_rect.x),
                   static_cast<int>(collapsed_rect.y));
    if (geometry.has_notch) {
        // 40 points of mark, the camera housing, 40 empty points.
        gtk_widget_set_size_request(markArea_, 16, 16);
        gtk_widget_set_size_request(notchSpacer_, static_cast<int>(geometry.camera_width + 40), -1);
    } else {
        gtk_widget_set_size_request(markArea_, 20, 20);
        gtk_widget_set_size_request(notchSpacer_, 0, -1);
    }
    apply_expansion_frame();
    apply_input_shape();
}

void GtkNotchPanel::apply_window_shape() {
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

// The cross-fade and the window's shape at the current progress. The content that is going away still shows
// while it fades, but clicks reach only the one the model shows: the input shape is the model's outline.
void GtkNotchPanel::apply_expansion_frame() {
    if (!controller_) return;
    const ExpansionFrame frame = current_frame();
    const bool expanded = controller_->model().expanded();
    gtk_widget_set_opacity(expandedClip_, frame.expanded_opacity);
    gtk_widget_set_opacity(collapsed_, frame.collapsed_opacity);
    gtk_widget_set_child_visible(expandedClip_, expanded || frame.expanded_opacity > 0);
    gtk_widget_set_child_visible(collapsed_, !expanded || frame.collapsed_opacity > 0);
    apply_window_shape();
    gtk_widget_queue_draw(window_);
}

void GtkNotchPanel::stop_expansion_tick() {
    if (expansionTick_ != 0) gtk_widget_remove_tick_callback(window_, expansionTick_);
    expansionTick_ = 0;
}

void GtkNotchPanel::follow_expansion() {
    const NotchViewModel& m = controller_->model();
    const double target = m.expanded() ? 1 : 0;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
    const auto& animation = m.expansion_animation();
    if (!animation || clock == nullptr || !gtk_widget_get_mapped(window_)) {
        // Reduced motion, a hide, or nothing on screen to animate.
        stop_expansion_tick();
        spring_.jump(target);
        progress_ = target;
        return;
    }
    spring_.animate(static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC, target, *animation);
    if (expansionTick_ == 0) {
        expansionTick_ = gtk_widget_add_tick_callback(window_, &GtkNotchPanel::on_expansion_tick, this, nullptr);
    }
}

gboolean GtkNotchPanel::on_expansion_tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<GtkNotchPanel*>(data);
    const double now = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / G_USEC_PER_SEC;
    self->progress_ = self->spring_.value(now);
    const bool done = self->spring_.settled(now);
    if (done) self->expansionTick_ = 0;
    self->apply_expansion_frame();
    return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void GtkNotchPanel::apply_input_shape() {
    if (gtk_widget_get_window(window_) == nullptr || rootFrame_.width <= 0 || !controller_) return;
    // The input shape is the outline itself, whatever the pointer tracking says: an X server routes a click
    // by the shape in force when it arrives, and a pointer that jumps onto the panel and clicks at once would
    // otherwise click through before the tracking caught up. Outside the outline clicks reach the windows
    // below either way.
    const bool expanded = controller_->model().expanded();
    cairo_region_t* region = region_from_path(outline_path(expanded), static_cast<int>(std::lround(rootFrame_.width)),
                                              static_cast<int>(std::lround(rootFrame_.height)));
    gtk_widget_input_shape_combine_region(window_, region);
    cairo_region_destroy(region);
}

gboolean GtkNotchPanel::on_draw(GtkWidget*, cairo_t* cr, GtkNotchPanel* self) {
    if (!self->controller_) return FALSE;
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

// ---- input ----

gboolean GtkNotchPanel::on_window_key(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self) {
    if (event->keyval != GDK_KEY_Escape || !self->controller_ || self->surface_.composing()) return FALSE;
    return self->controller_->escape_pressed() ? TRUE : FALSE;
}

gboolean GtkNotchPanel::on_focus_out(GtkWidget*, GdkEventFocus*, GtkNotchPanel* self) {
    // A focus change seen during a grab (the settings menu) is no resignation; check once it has settled.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* panel = static_cast<GtkNotchPanel*>(data);
            if (panel->controller_ && panel->controller_->active() &&
                !gtk_window_has_toplevel_focus(GTK_WINDOW(panel->window_)) && !panel->model().settings_open() &&
                panel->model().editing()) {
                panel->controller_->resigned_key();
            }
            return G_SOURCE_REMOVE;
        },
        self);
    return FALSE;
}

// ---- monitors ----

void GtkNotchPanel::install_monitors() {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    auto relayout_later = +[](GdkScreen*, GtkNotchPanel* self) {
        if (self->controller_) self->controller_->layout();
    };
    screenChanges_.connect(screen, "monitors-changed", G_CALLBACK(relayout_later), this);
    screenChanges_.connect(screen, "size-changed", G_CALLBACK(relayout_later), this);
    pointerMonitor_ = std::make_unique<X11PointerMonitor>(
        gtk_widget_get_display(window_), [this](PointerActivity activity) { on_pointer_activity(activity); });
}

void GtkNotchPanel::remove_monitors() {
    screenChanges_.disconnect_all();
    pointerMonitor_.reset();
}

void GtkNotchPanel::on_pointer_activity(PointerActivity activity) {
    if (controller_ == nullptr) return;
    if (activity.clicked_elsewhere) {
        controller_->global_click();
    } else if (activity.moved) {
        controller_->update_pointer();
    }
}

Size& camera_housing() {
    static Size housing;
    return housing;
}

// The desktop's screen, with the camera housing a tool asked for.
class PanelScreens final : public ScreenProvider {
public:
    std::optional<ScreenMetrics> first_screen() const override {
        auto screen = desktop_.first_screen();
        if (screen) {
            screen->camera_width = camera_housing().width;
            screen->camera_height = camera_housing().height;
        }
        return screen;
    }

private:
    GdkScreenProvider desktop_{gdk_display_get_default()};
};

struct NotchRuntime {
    Scheduler& scheduler = main_loop_scheduler();
    PanelScreens screens;
    GtkNotchPanel panel;
    NotchController controller{scheduler, screens, panel, &reduced_motion};
    NotchRuntime() { panel.attach(controller); }
};

NotchRuntime* runtime = nullptr;

NotchRuntime& shared_runtime() {
    // Never released: the panel lives as long as the process.
    if (runtime == nullptr) runtime = new NotchRuntime();
    return *runtime;
}

}  // namespace

NotchController& shared_notch_controller() { return shared_runtime().controller; }

GtkWidget* notch_panel_window() { return runtime ? runtime->panel.window() : nullptr; }

bool notch_panel_animating() { return runtime != nullptr && runtime->panel.animating(); }

std::optional<PanelAnchor> notch_launch_anchor() {
    if (!on_main_thread() || runtime == nullptr) return std::nullopt;
    return runtime->controller.launch_anchor();
}

void set_notch_camera_housing(double width, double height) {
    camera_housing() = Size{std::max(width, 0.0), std::max(height, 0.0)};
    if (runtime != nullptr && runtime->controller.active()) runtime->controller.layout();
}

}  // namespace mireva::native::notch

// ---- entry points ----

using mireva::native::on_main_thread;
using mireva::native::notch::shared_notch_controller;

extern "C" bool mireva_notch_update(const char* snapshot_json, NotchActionCallback on_action) {
    if (!on_main_thread()) return false;
    mireva::native::notch::NotchViewModel::ActionCallback callback;
    if (on_action != nullptr) callback = [on_action](const char* json) { on_action(json); };
    return shared_notch_controller().update(snapshot_json, std::move(callback));
}

extern "C" void mireva_notch_set_update(const char* version, NotchRestartCallback restart) {
    if (!on_main_thread()) return;
    mireva::native::notch::NotchController::RestartCallback callback;
    if (restart != nullptr) callback = [restart] { restart(); };
    shared_notch_controller().set_update(version, std::move(callback));
}

extern "C" void mireva_notch_show(void) {
    // Without a controller the panel was never active: nothing to bring forward, and no window to create.
    if (!on_main_thread() || mireva::native::notch::notch_panel_window() == nullptr) return;
    shared_notch_controller().show();
}

extern "C" void mireva_notch_hide(void) {
    if (!on_main_thread()) return;
    if (mireva::native::notch::notch_panel_window() == nullptr) {
        mireva_launch_cancel_all();
        return;
    }
    shared_notch_controller().hide();
}

extern "C" void mireva_notch_set_settings_menu_provider(NotchSettingsMenuProvider provider) {
    if (!on_main_thread()) return;
    if (provider == nullptr) {
        mireva::native::notch::set_notch_settings_menu_factory(nullptr);
        return;
    }
    mireva::native::notch::set_notch_settings_menu_factory([provider] {
        void* menu = provider();
        if (menu == nullptr || GTK_IS_MENU(menu)) return static_cast<GtkWidget*>(menu);
        // Anything else is no menu to pop up: dropped, as it was handed over floating.
        if (GTK_IS_WIDGET(menu)) {
            g_object_ref_sink(menu);
            gtk_widget_destroy(GTK_WIDGET(menu));
            g_object_unref(menu);
        }
        return static_cast<GtkWidget*>(nullptr);
    });
}
