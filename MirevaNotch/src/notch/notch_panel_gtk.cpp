// The launcher panel on X11: its window and contents, composed of the views beside this file. The controller and
// the model decide; the panel shows their state and reports pointer, clicks, keys, focus and screen changes back.
// Clicks in other applications and pointer motion anywhere come from XInput 2 raw events on a connection of our
// own (X11PointerMonitor): X11 does not tell an application about other applications' clicks.
#include "notch/notch_panel_gtk.hpp"

#include <algorithm>
#include <memory>

#include "gtk/monitors.hpp"
#include "gtk/motion.hpp"
#include "gtk/signal.hpp"
#include "gtk/signals.hpp"
#include "gtk/source.hpp"
#include "mireva_native.h"
#include "native_thread.hpp"
#include "notch/gdk_screen_provider.hpp"
#include "notch/notch_collapsed_view.hpp"
#include "notch/notch_pill_window.hpp"
#include "notch/notch_style.hpp"
#include "notch/notch_surface_view.hpp"
#include "notch/notch_window_shape.hpp"
#include "notch/x11_pointer_monitor.hpp"

namespace mireva::native::notch {
namespace {

// The panel's screen in root coordinates, the reference of screen coordinates.
std::optional<Rect> primary_in_root(GdkDisplay* display) {
    const auto geometry = gtk::primary_geometry(display);
    if (!geometry) return std::nullopt;
    return Rect{static_cast<double>(geometry->x), static_cast<double>(geometry->y),
                static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
}

class GtkNotchPanel final : public PanelPlatform {
public:
    GtkNotchPanel() { build(); }
    GtkNotchPanel(const GtkNotchPanel&) = delete;
    GtkNotchPanel& operator=(const GtkNotchPanel&) = delete;

    void attach(NotchController& controller) {
        controller_ = &controller;
        collapsed_.attach(controller.model());
        surface_.attach(controller);
        pill_.attach(controller.model());
        shape_.attach(
            controller.model(), [this] { apply_expansion_frame(); }, [this] { host_window_shown(); });
        controller.model().observe([this] { schedule_refresh(); });
        refresh();
    }
    GtkWidget* window() const { return window_; }
    GtkWidget* pill_window() const { return pill_.window(); }
    // Until the drawn form is the model's, including the moment before the motion's first frame.
    bool animating() const { return shape_.animating(); }

    // ---- PanelPlatform ----
    void set_frame(const Rect& host_frame) override {
        const auto primary = primary_in_root(gtk_widget_get_display(window_));
        if (!primary) return;
        const Rect root_frame = screen_rect_from_root(host_frame, *primary);
        shape_.place(root_frame);
        pill_.place(root_frame);
        relayout();
    }
    void order_front() override {
        gtk_widget_show(pill_.window());
        // keep-above needs a window manager
        if (GdkWindow* w = gtk_widget_get_window(pill_.window())) gdk_window_raise(w);
        shape_.set_panel_shown(true);
        if (GdkWindow* w = gtk_widget_get_window(window_); w != nullptr && gtk_widget_get_visible(window_))
            gdk_window_raise(w);
        relayout();
    }
    void order_out() override {
        shape_.set_panel_shown(false);
        gtk_widget_hide(pill_.window());
    }
    bool is_visible() const override { return gtk_widget_get_visible(pill_.window()); }
    // The input shape already lets clicks outside the outline through (see NotchWindowShape::apply_input_shape).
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
        // The window comes over the pill as the panel expands; a window manager hands the keyboard only to a
        // window on screen, so the request waits for it.
        keyboard_wanted_ = true;
        ++keyboard_requests_;
        if (shape_.on_screen()) ask_for_keyboard();
    }
    // X11 gives the keyboard a round trip after it was asked for: the controller hears of it (became_key).
    bool is_key() const override { return gtk_window_has_toplevel_focus(GTK_WINDOW(window_)); }
    void focus_search_field() override {
        gtk_widget_set_can_focus(surface_.search_field(), TRUE);
        gtk_widget_grab_focus(surface_.search_field());
    }
    void release_focus(bool /*stillShown*/) override {
        keyboard_wanted_ = false;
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
    void build_expanded();

    void ask_for_keyboard() {
        keyboard_wanted_ = false;
        if (GdkWindow* w = gtk_widget_get_window(window_)) {
            gtk_window_present_with_time(GTK_WINDOW(window_), x11_server_time(w));
        } else {
            gtk_window_present(GTK_WINDOW(window_));
        }
    }
    void host_window_shown() {
        relayout();
        if (keyboard_wanted_) ask_for_keyboard();
    }
    // The host frame's window was made anew for a change of compositing manager while it was shown: the keyboard
    // went with the old window, and the person typing in the search field keeps typing there, in the new one.
    void host_window_made_again() {
        order_front();
        if (controller_ != nullptr && controller_->active() && model().editing()) model().begin_editing();
    }

    void schedule_refresh() {
        if (refresh_source_.active()) return;
        // Observers hear once per operation; the widgets follow once per main-loop turn.
        refresh_source_ = gtk::Source::idle(G_PRIORITY_HIGH_IDLE, [this] { refresh(); });
    }
    void refresh();
    void relayout();
    void apply_expansion_frame();
    static gboolean on_window_key(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self);
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, GtkNotchPanel* self);
    void on_pointer_activity(PointerActivity activity);

    NotchController* controller_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    NotchCollapsedView collapsed_;
    GtkWidget* expanded_clip_ = nullptr;
    NotchSurfaceView surface_;
    NotchWindowShape shape_;
    NotchPillWindow pill_;

    bool shown_expanded_ = false;
    bool keyboard_wanted_ = false;
    // Counts the panel's requests for the keyboard; a focus loss is checked against the count it was seen with.
    unsigned keyboard_requests_ = 0;
    unsigned requests_at_focus_out_ = 0;
    gtk::Source refresh_source_;
    gtk::Source focus_check_;

    gtk::SignalConnections connections_;
    // While the controller is active: screen changes and the pointer anywhere on the display.
    gtk::SignalConnections screen_changes_;
    std::unique_ptr<X11PointerMonitor> pointer_monitor_;
};

void GtkNotchPanel::build() {
    window_ = shape_.build([this] { host_window_made_again(); });
    pill_.build([this] { order_front(); });
    GdkScreen* screen = gtk_widget_get_screen(window_);
    connections_.connect(window_, gtk::signals::key_press_event, &GtkNotchPanel::on_window_key, this);
    connections_.connect(window_, gtk::signals::focus_out_event, &GtkNotchPanel::on_focus_out, this);
    connections_.connect(
        window_, gtk::signals::notify["has-toplevel-focus"],
        [](GtkNotchPanel* self) {
            if (self->controller_ && gtk_window_has_toplevel_focus(GTK_WINDOW(self->window_)))
                self->controller_->became_key();
        },
        this);
    // The pointer crossing or moving over the outline (the input shape) is this application's own event; raw
    // events report only device motion, not a pointer that was warped onto the panel.
    for (GtkWidget* window : {window_, pill_.window()}) {
        gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
        const auto update_pointer = [](GtkNotchPanel* self) -> gboolean {
            if (self->controller_) self->controller_->update_pointer();
            return FALSE;
        };
        connections_.connect(window, gtk::signals::enter_notify_event, update_pointer, this);
        connections_.connect(window, gtk::signals::leave_notify_event, update_pointer, this);
        connections_.connect(window, gtk::signals::motion_notify_event, update_pointer, this);
    }
    connections_.connect(
        window_, gtk::signals::realize, [](GtkNotchPanel* self) { self->relayout(); }, this);

    install_notch_style(screen);

    fixed_ = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    build_expanded();
    gtk_fixed_put(GTK_FIXED(fixed_), collapsed_.build(), 0, 0);
    gtk_widget_show_all(fixed_);
    // The contents are clipped to the outline as it is drawn, so a growing panel reveals them. GTK draws
    // what lies in a child window (a scrolled view's) starting from that window's widget, so each such
    // widget clips too.
    for (GtkWidget* widget : {fixed_, gtk_bin_get_child(GTK_BIN(expanded_clip_)), surface_.scrolled_content()}) {
        shape_.clip_to_outline(widget);
    }
}

void GtkNotchPanel::build_expanded() {
    // The scrolled window only clips: the content keeps the panel's size even when its children would like
    // more height (a notice on a short work area), instead of growing the window.
    expanded_clip_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(expanded_clip_), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(expanded_clip_), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(expanded_clip_), surface_.build());
    gtk_fixed_put(GTK_FIXED(fixed_), expanded_clip_, 0, 0);
}

// ---- following the model ----

void GtkNotchPanel::refresh() {
    if (!controller_) return;
    surface_.refresh();
    if (shown_expanded_ != model().expanded()) relayout();
    gtk_widget_queue_draw(window_);
}

// ---- geometry, shape and drawing ----

void GtkNotchPanel::relayout() {
    if (!controller_) return;
    const NotchViewModel& m = controller_->model();
    const NotchGeometry& geometry = m.geometry();
    shown_expanded_ = m.expanded();
    // Whichever change of the window comes first after the model's (focus, a frame, a refresh) starts the motion.
    shape_.follow_model();
    const Rect expanded_rect = shape_.local_panel_rect(true);
    const Rect collapsed_rect = shape_.local_panel_rect(false);
    const NotchOutline expanded_outline = geometry.outline(true);
    const double padding = expanded_outline.attached ? expanded_outline.top_radius : 0;
    gtk_widget_set_size_request(expanded_clip_, static_cast<int>(expanded_rect.width - 2 * padding),
                                static_cast<int>(expanded_rect.height));
    gtk_fixed_move(GTK_FIXED(fixed_), expanded_clip_, static_cast<int>(expanded_rect.x + padding),
                   static_cast<int>(expanded_rect.y));
    collapsed_.fit(geometry, collapsed_rect);
    gtk_fixed_move(GTK_FIXED(fixed_), collapsed_.widget(), static_cast<int>(collapsed_rect.x),
                   static_cast<int>(collapsed_rect.y));
    apply_expansion_frame();
    shape_.apply_input_shape();
}

// The cross-fade and the window's shape at the current progress. The content that is going away still shows
// while it fades, but clicks reach only the one the model shows: the input shape is the model's outline.
void GtkNotchPanel::apply_expansion_frame() {
    if (!controller_) return;
    const ExpansionFrame frame = shape_.current_frame();
    const bool expanded = controller_->model().expanded();
    gtk_widget_set_opacity(expanded_clip_, frame.expanded_opacity);
    gtk_widget_set_opacity(collapsed_.widget(), frame.collapsed_opacity);
    gtk_widget_set_child_visible(expanded_clip_, expanded || frame.expanded_opacity > 0);
    gtk_widget_set_child_visible(collapsed_.widget(), !expanded || frame.collapsed_opacity > 0);
    shape_.apply_window_shape();
    gtk_widget_queue_draw(window_);
}

// ---- input ----

gboolean GtkNotchPanel::on_window_key(GtkWidget*, GdkEventKey* event, GtkNotchPanel* self) {
    if (event->keyval != GDK_KEY_Escape || !self->controller_ || self->surface_.composing()) return FALSE;
    return self->controller_->escape_pressed() ? TRUE : FALSE;
}

gboolean GtkNotchPanel::on_focus_out(GtkWidget*, GdkEventFocus*, GtkNotchPanel* self) {
    // A focus change seen during a grab (the settings menu) is no resignation; check once it has settled.
    // A busy loop can handle a click on the pill between the loss and the check: the panel then has asked for the
    // keyboard again, and the answer to that request, not the older loss, decides.
    self->requests_at_focus_out_ = self->keyboard_requests_;
    if (!self->focus_check_.active()) {
        self->focus_check_ = gtk::Source::idle(G_PRIORITY_DEFAULT_IDLE, [self] {
            if (self->controller_ && self->controller_->active() &&
                self->keyboard_requests_ == self->requests_at_focus_out_ &&
                !gtk_window_has_toplevel_focus(GTK_WINDOW(self->window_)) && !self->model().settings_open() &&
                self->model().editing()) {
                self->controller_->resigned_key();
            }
        });
    }
    return FALSE;
}

// ---- monitors ----

void GtkNotchPanel::install_monitors() {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    auto relayout_later = +[](GdkScreen*, GtkNotchPanel* self) {
        if (self->controller_) self->controller_->layout();
    };
    screen_changes_.connect(screen, gtk::signals::monitors_changed, relayout_later, this);
    screen_changes_.connect(screen, gtk::signals::size_changed, relayout_later, this);
    pointer_monitor_ = std::make_unique<X11PointerMonitor>(
        gtk_widget_get_display(window_), [this](PointerActivity activity) { on_pointer_activity(activity); });
}

void GtkNotchPanel::remove_monitors() {
    screen_changes_.disconnect_all();
    pointer_monitor_.reset();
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
    NotchController controller{scheduler, screens, panel, [] { return !gtk::animations_enabled(); }};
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

GtkWidget* notch_pill_window() { return runtime ? runtime->panel.pill_window() : nullptr; }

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
