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
#include "notch/notch_carousel_view.hpp"
#include "notch/notch_settings_menu.hpp"
#include "notch/notch_style.hpp"
#include "notch/notch_surface_state.hpp"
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
        carousel_.attach(controller.model());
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
        gtk_widget_set_can_focus(search_, TRUE);
        gtk_widget_grab_focus(search_);
    }
    void release_focus(bool /*stillShown*/) override {
        gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
        // Without a window manager X gives the keyboard to the window under the pointer: the field must not
        // take keys (or show a caret) unless the panel asked for them.
        gtk_widget_set_can_focus(search_, FALSE);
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
    GtkWidget* build_header();
    GtkWidget* build_body();
    GtkWidget* build_footer();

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
    static gboolean on_search_key(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self);
    static gboolean on_search_press(GtkWidget*, GdkEventButton*, GtkNotchPanel* self);
    static void on_search_changed(GtkEditable* editable, GtkNotchPanel* self);
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, GtkNotchPanel* self);
    static gboolean on_expanded_press(GtkWidget*, GdkEventButton* event, GtkNotchPanel* self);
    static void on_settings(GtkNotchPanel* self);
    void on_pointer_activity(PointerActivity activity);

    NotchController* controller_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    GtkWidget* collapsed_ = nullptr;
    GtkWidget* markButton_ = nullptr;
    GtkWidget* markArea_ = nullptr;
    GtkWidget* notchSpacer_ = nullptr;
    GtkWidget* expandedClip_ = nullptr;
    GtkWidget* topSpacer_ = nullptr;
    GtkWidget* search_ = nullptr;
    gulong searchChangedHandler_ = 0;
    bool preedit_ = false;
    GtkWidget* favorites_ = nullptr;
    GtkWidget* favoritesCount_ = nullptr;
    GtkWidget* refresh_ = nullptr;
    GtkWidget* settings_ = nullptr;
    GtkWidget* errorBox_ = nullptr;
    GtkWidget* errorText_ = nullptr;
    GtkWidget* tryAgain_ = nullptr;
    GtkWidget* noticeRow_ = nullptr;
    GtkWidget* noticeText_ = nullptr;
    NotchCarouselView carousel_;
    GtkWidget* carouselWidget_ = nullptr;
    GtkWidget* updateOffer_ = nullptr;
    GtkWidget* updateText_ = nullptr;
    GtkWidget* restart_ = nullptr;
    GtkWidget* keyHint_ = nullptr;
    GtkWidget* starredOnly_ = nullptr;
    GtkWidget* enterText_ = nullptr;
    GtkWidget* agent_ = nullptr;
    GtkWidget* agentLabel_ = nullptr;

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
    for (GtkWidget* widget : {fixed_, gtk_bin_get_child(GTK_BIN(expandedClip_)), carousel_.scrolled_content()}) {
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
    GtkWidget* events = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(events), FALSE);
    g_signal_connect(events, "button-press-event", G_CALLBACK(&GtkNotchPanel::on_expanded_press), this);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    topSpacer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), topSpacer_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), build_header(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), build_body(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), build_footer(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(events), column);
    gtk_container_add(GTK_CONTAINER(expandedClip_), events);
    gtk_fixed_put(GTK_FIXED(fixed_), expandedClip_, 0, 0);
}

GtkWidget* GtkNotchPanel::build_header() {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    g_object_set(header, "margin-start", 28, "margin-end", 28, "margin-bottom", 15, nullptr);
    GtkWidget* icon = icon_image("edit-find-symbolic", 17);
    gtk_widget_set_size_request(icon, 20, 24);
    gtk_box_pack_start(GTK_BOX(header), icon, FALSE, FALSE, 0);

    search_ = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(search_), "Search Fennelwicks");
    gtk_entry_set_has_frame(GTK_ENTRY(search_), FALSE);
    gtk_widget_set_size_request(search_, 40, 30);
    gtk_widget_set_can_focus(search_, FALSE);  // until focus_search
    set_accessible_name(search_, "Search Fennelwicks");
    searchChangedHandler_ = g_signal_connect(search_, "changed", G_CALLBACK(&GtkNotchPanel::on_search_changed), this);
    g_signal_connect(search_, "key-press-event", G_CALLBACK(&GtkNotchPanel::on_search_key), this);
    g_signal_connect(search_, "button-press-event", G_CALLBACK(&GtkNotchPanel::on_search_press), this);
    g_signal_connect(search_, "preedit-changed", G_CALLBACK(+[](GtkEntry*, gchar* text, GtkNotchPanel* self) {
                         self->preedit_ = text != nullptr && text[0] != '\0';
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(header), search_, TRUE, TRUE, 0);

    favorites_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    GtkWidget* star = icon_image("starred-symbolic", 10);
    gtk_style_context_add_class(gtk_widget_get_style_context(star), "notch-star");
    gtk_box_pack_start(GTK_BOX(favorites_), star, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(favorites_), gtk_label_new("Favorites"), FALSE, FALSE, 0);
    favoritesCount_ = styled_label("0/0", "notch-count");
    gtk_box_pack_start(GTK_BOX(favorites_), favoritesCount_, FALSE, FALSE, 0);
    gtk_widget_set_no_show_all(favorites_, FALSE);
    gtk_box_pack_start(GTK_BOX(header), favorites_, FALSE, FALSE, 0);

    refresh_ = icon_button("view-refresh-symbolic", 24, "Refresh Fennelwicks");
    on_clicked<GtkNotchPanel>(connections_, refresh_, this,
                              [](GtkNotchPanel* self) { self->model().refresh_from_header(); });
    gtk_box_pack_start(GTK_BOX(header), refresh_, FALSE, FALSE, 0);

    settings_ = icon_button("emblem-system-symbolic", 28, "Settings");
    on_clicked<GtkNotchPanel>(connections_, settings_, this, &GtkNotchPanel::on_settings);
    gtk_box_pack_start(GTK_BOX(header), settings_, FALSE, FALSE, 0);
    return header;
}

GtkWidget* GtkNotchPanel::build_body() {
    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

    errorBox_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    g_object_set(errorBox_, "margin", 30, nullptr);
    gtk_widget_set_valign(errorBox_, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(errorBox_), icon_image("emblem-important-symbolic", 24), FALSE, FALSE, 0);
    errorText_ = styled_label("", "notch-error-text");
    gtk_label_set_justify(GTK_LABEL(errorText_), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(errorText_), TRUE);
    gtk_label_set_lines(GTK_LABEL(errorText_), 5);
    gtk_label_set_ellipsize(GTK_LABEL(errorText_), PANGO_ELLIPSIZE_END);
    gtk_label_set_selectable(GTK_LABEL(errorText_), TRUE);
    gtk_box_pack_start(GTK_BOX(errorBox_), errorText_, FALSE, FALSE, 0);
    tryAgain_ = gtk_button_new_with_label("Try again");
    gtk_style_context_add_class(gtk_widget_get_style_context(tryAgain_), "notch-filled");
    gtk_style_context_add_class(gtk_widget_get_style_context(tryAgain_), "notch-try-again");
    gtk_widget_set_halign(tryAgain_, GTK_ALIGN_CENTER);
    on_clicked<GtkNotchPanel>(connections_, tryAgain_, this,
                              [](GtkNotchPanel* self) { self->model().refresh_after_error(); });
    gtk_box_pack_start(GTK_BOX(errorBox_), tryAgain_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(body), errorBox_, TRUE, TRUE, 0);

    noticeRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_style_context_add_class(gtk_widget_get_style_context(noticeRow_), "notch-notice");
    g_object_set(noticeRow_, "margin-start", 28, "margin-end", 28, "margin-bottom", 8, nullptr);
    GtkWidget* notice_icon = icon_image("emblem-important-symbolic", 16);
    gtk_style_context_add_class(gtk_widget_get_style_context(notice_icon), "notch-notice-icon");
    gtk_widget_set_valign(notice_icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(noticeRow_), notice_icon, FALSE, FALSE, 0);
    noticeText_ = styled_label("", "notch-notice-text");
    gtk_label_set_line_wrap(GTK_LABEL(noticeText_), TRUE);
    gtk_label_set_lines(GTK_LABEL(noticeText_), 2);
    gtk_label_set_ellipsize(GTK_LABEL(noticeText_), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(noticeText_), 0);
    gtk_box_pack_start(GTK_BOX(noticeRow_), noticeText_, TRUE, TRUE, 0);
    GtkWidget* dismiss = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(dismiss), icon_image("window-close-symbolic", 12));
    set_accessible_name(dismiss, "Dismiss notice");
    gtk_widget_set_tooltip_text(dismiss, "Dismiss notice");
    gtk_widget_set_valign(dismiss, GTK_ALIGN_START);
    on_clicked<GtkNotchPanel>(connections_, dismiss, this, [](GtkNotchPanel* self) { self->model().dismiss_notice(); });
    gtk_box_pack_start(GTK_BOX(noticeRow_), dismiss, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(body), noticeRow_, FALSE, FALSE, 0);

    carouselWidget_ = carousel_.build();
    gtk_box_pack_start(GTK_BOX(body), carouselWidget_, TRUE, TRUE, 0);
    return body;
}

GtkWidget* GtkNotchPanel::build_footer() {
    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    g_object_set(footer, "margin-start", 28, "margin-end", 28, "margin-top", 12, "margin-bottom", 10, nullptr);

    updateOffer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* dot = colour_dot(6, 0, 0.94, 0.62);
    g_object_set(dot, "margin-end", 2, nullptr);
    gtk_box_pack_start(GTK_BOX(updateOffer_), dot, FALSE, FALSE, 0);
    updateText_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(updateOffer_), updateText_, FALSE, FALSE, 0);
    restart_ = gtk_button_new_with_label("Restart to Update");
    gtk_style_context_add_class(gtk_widget_get_style_context(restart_), "notch-restart");
    on_clicked<GtkNotchPanel>(connections_, restart_, this, [](GtkNotchPanel* self) {
        if (!self->model().busy_or_launching()) {
            if (const auto restart = self->model().restart_for_update()) restart();
        }
    });
    gtk_box_pack_start(GTK_BOX(updateOffer_), restart_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(updateOffer_), gtk_label_new("\u00b7"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(footer), updateOffer_, FALSE, FALSE, 0);
    keyHint_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(footer), keyHint_, FALSE, FALSE, 0);

    GtkWidget* close = gtk_button_new_with_label("esc close");
    set_accessible_name(close, "Collapse launcher");
    gtk_widget_set_can_focus(close, FALSE);
    on_clicked<GtkNotchPanel>(connections_, close, this, [](GtkNotchPanel* self) { self->model().collapse(); });
    gtk_box_pack_start(GTK_BOX(footer), close, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(footer), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    starredOnly_ = gtk_label_new("Starred only \u00b7 ");
    gtk_box_pack_start(GTK_BOX(footer), starredOnly_, FALSE, FALSE, 0);
    enterText_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(footer), enterText_, FALSE, FALSE, 0);

    agent_ = gtk_button_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(agent_), "notch-filled");
    // Dimmed by the widget's own opacity alone (0.45 when unavailable): the disabled rule above would
    // multiply with it.
    gtk_style_context_add_class(gtk_widget_get_style_context(agent_), "notch-agent");
    gtk_widget_set_can_focus(agent_, FALSE);
    g_object_set(agent_, "margin-start", 12, nullptr);
    GtkWidget* agent_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(agent_row), icon_image("user-available-symbolic", 12), FALSE, FALSE, 0);
    agentLabel_ = gtk_label_new("Ask Mireva");
    gtk_box_pack_start(GTK_BOX(agent_row), agentLabel_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(agent_), agent_row);
    on_clicked<GtkNotchPanel>(connections_, agent_, this, [](GtkNotchPanel* self) { self->model().ask_agent(); });
    gtk_box_pack_start(GTK_BOX(footer), agent_, FALSE, FALSE, 0);
    return footer;
}

// ---- following the model ----

void GtkNotchPanel::refresh() {
    if (!controller_) return;
    NotchViewModel& m = model();
    const SurfaceViewState s = derive_surface(m);

    gtk_widget_set_size_request(topSpacer_, -1, static_cast<int>(s.top_spacer));
    // The model's text goes into the field without counting as typing.
    const std::string shown = gtk_entry_get_text(GTK_ENTRY(search_));
    if (shown != m.search()) {
        g_signal_handler_block(search_, searchChangedHandler_);
        gtk_entry_set_text(GTK_ENTRY(search_), m.search().c_str());
        g_signal_handler_unblock(search_, searchChangedHandler_);
    }
    gtk_widget_set_sensitive(search_, !m.busy_or_launching());
    gtk_widget_set_visible(favorites_, s.favorites_shown);
    set_label(favoritesCount_, s.favorites_count);
    gtk_widget_set_sensitive(refresh_, s.refresh_enabled);
    gtk_widget_set_sensitive(settings_, m.expanded() && !m.busy_or_launching());

    gtk_widget_set_visible(errorBox_, s.body == SurfaceViewState::Body::error);
    set_label(errorText_, s.error_text);
    gtk_widget_set_sensitive(tryAgain_, s.try_again_enabled);
    gtk_widget_set_visible(noticeRow_, s.body == SurfaceViewState::Body::notice_and_carousel);
    set_label(noticeText_, s.notice_text);
    gtk_widget_set_tooltip_text(noticeText_, s.notice_text.c_str());
    gtk_widget_set_visible(carouselWidget_, s.body != SurfaceViewState::Body::error);

    gtk_widget_set_visible(updateOffer_, s.update_offer_shown);
    gtk_widget_set_visible(keyHint_, !s.update_offer_shown);
    set_label(updateText_, s.update_text);
    set_accessible_name(restart_, s.restart_accessible_name);
    gtk_widget_set_tooltip_text(restart_, s.restart_tooltip.c_str());
    gtk_widget_set_sensitive(restart_, s.restart_enabled);
    set_label(keyHint_, s.key_hint);
    gtk_widget_set_visible(starredOnly_, s.starred_only);
    set_label(enterText_, s.enter_text);
    set_label(agentLabel_, s.agent_label);
    set_accessible_name(agent_, s.agent_accessible_name);
    gtk_widget_set_tooltip_text(agent_, s.agent_tooltip.c_str());
    gtk_widget_set_sensitive(agent_, s.agent_enabled);
    gtk_widget_set_opacity(agent_, s.agent_opacity);

    carousel_.refresh();
    if (shownExpanded_ != m.expanded()) relayout();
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
    if (event->keyval != GDK_KEY_Escape || !self->controller_ || self->preedit_) return FALSE;
    return self->controller_->escape_pressed() ? TRUE : FALSE;
}

gboolean GtkNotchPanel::on_search_key(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self) {
    if (self->preedit_) return FALSE;  // the input method owns the keys while it composes
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    SearchCommand command = SearchCommand::other;
    switch (event->keyval) {
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down: command = SearchCommand::move_down; break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up: command = SearchCommand::move_up; break;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: command = control ? SearchCommand::move_word_left : SearchCommand::move_left; break;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: command = control ? SearchCommand::move_word_right : SearchCommand::move_right; break;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter: command = SearchCommand::insert_newline; break;
        default: return FALSE;
    }
    return self->model().handle_search_command(command) ? TRUE : FALSE;
}

gboolean GtkNotchPanel::on_search_press(GtkWidget*, GdkEventButton*, GtkNotchPanel* self) {
    if (self->model().expanded() && !self->model().editing()) self->model().begin_editing();
    return FALSE;  // the field places the caret
}

void GtkNotchPanel::on_search_changed(GtkEditable* editable, GtkNotchPanel* self) {
    gchar* text = gtk_editable_get_chars(editable, 0, -1);
    self->model().search_changed(text);
    g_free(text);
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

gboolean GtkNotchPanel::on_expanded_press(GtkWidget*, GdkEventButton* event, GtkNotchPanel* self) {
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) self->model().begin_editing_if_idle();
    return FALSE;
}

void GtkNotchPanel::on_settings(GtkNotchPanel* self) {
    if (!self->model().expanded() || self->model().busy_or_launching()) return;
    GtkWidget* built = build_settings_menu();
    if (built == nullptr) return;
    auto menu = std::make_shared<GtkSettingsMenu>(built);
    if (!self->model().open_settings_menu(menu)) return;
    // A newer menu replaced this one when the model no longer holds it, and the model ignores the report then.
    pop_up_settings_menu(*menu, self->settings_, [self, raw = menu.get()] {
        self->controller_->update_pointer();
        self->model().settings_menu_closed(raw);
    });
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
