// Windows: one GtkWindow per label holding its webview, the window operations of the Host and the window
// events the core hears.

#include <algorithm>
#include <string>

#include "gtk/monitors.hpp"
#include "host/host_internals.hpp"
#include "kernel/crypto.hpp"
#include "mireva_native.h"

namespace mireva::host {

gboolean GtkHostCallbacks::delete_event(GtkWidget*, GdkEvent*, GtkHost::Window* window) {
    bool prevent = false;
    if (window->host->handlers_.window_event) {
        window->host->handlers_.window_event(window->label, WindowEvent::close_requested, prevent);
    }
    return prevent ? TRUE : FALSE;
}

void GtkHostCallbacks::destroyed(GtkWidget*, GtkHost::Window* window) {
    // Taken before the window is forgotten (which frees it); run after, so the label is free again.
    auto on_destroyed = std::move(window->on_destroyed);
    GtkHost* host = window->host;
    const std::string label = window->label;
    host->forget_window(window);
    if (on_destroyed) on_destroyed();
    bool unused = false;
    if (host->handlers_.window_event) host->handlers_.window_event(label, WindowEvent::destroyed, unused);
}

// Connected before every other key handler of the window, so nothing acts on a key before its turn.
gboolean GtkHostCallbacks::hold_key(GtkWidget*, GdkEventKey* event, GtkHost::Window* window) {
    if (!window->holding_keys) return FALSE;
    window->held_keys.emplace_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)), gdk_event_free);
    return TRUE;
}

gboolean GtkHostCallbacks::window_state_changed(GtkWidget*, GdkEventWindowState* event, GtkHost::Window* window) {
    window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void GtkHostCallbacks::scale_changed(GObject*, GParamSpec*, GtkHost::Window* window) {
    bool unused = false;
    if (window->host->handlers_.window_event) {
        window->host->handlers_.window_event(window->label, WindowEvent::scale_factor_changed, unused);
    }
}

GtkHost::Window* GtkHost::window_on_main(const std::string& label) const {
    return is_main_thread() ? find(label) : nullptr;
}

GtkHost::Window* GtkHost::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

GtkHost::Window* GtkHost::find_by_view(const void* web_view) const {
    for (const auto& [label, window] : windows_) {
        if (window->view == web_view) return window.get();
    }
    return nullptr;
}

void GtkHost::forget_window(Window* window) {
    auto it = windows_.find(window->label);
    if (it != windows_.end() && it->second.get() == window) {
        windows_.erase(it);
    }
}

Result<void> GtkHost::create_window(const WindowSpec& spec) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    if (!is_main_thread()) return fail("Windows can only be created on the main thread");
    if (!web_context_) return fail("The window toolkit is not ready");
    if (find(spec.label) != nullptr) return fail("A window labelled " + spec.label + " already exists");

    auto window = std::make_unique<Window>();
    window->host = this;
    window->label = spec.label;
    window->id = next_webview_id_++;
    window->allow_navigation = spec.allow_navigation;
    window->bridge = spec.bridge;
    window->refuse_requests = spec.ephemeral_data;
    window->microphone = spec.microphone && !spec.ephemeral_data;
    window->fixed_size = !spec.resizable;
    window->on_destroyed = spec.on_destroyed;

    if (spec.bridge != WindowBridge::none) {
        auto token_bytes = random_bytes(16);
        if (!token_bytes) return fail("Could not create the page bridge");
        window->frame_token =
            hex_lower(reinterpret_cast<const std::uint8_t*>(token_bytes->data()), token_bytes->size());
    }
    WebKitWebView* web_view = build_webview(*window, web_context_.get(), spec);
    if (web_view == nullptr) return fail("Could not create the page view");
    GtkWidget* view = GTK_WIDGET(web_view);

    GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window = toplevel;
    if (spec.hold_keys) {
        window->holding_keys = true;
        window->connections.connect(toplevel, gtk::signals::key_press_event, GtkHostCallbacks::hold_key, window.get());
        window->connections.connect(toplevel, gtk::signals::key_release_event, GtkHostCallbacks::hold_key,
                                    window.get());
    }
    gtk_window_set_title(GTK_WINDOW(toplevel), spec.title.c_str());
    gtk_window_set_role(GTK_WINDOW(toplevel), spec.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(toplevel), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(toplevel), spec.resizable ? TRUE : FALSE);
    // A window that cannot be resized shrinks to its child's natural size, which for a web view is tiny.
    if (!spec.resizable) gtk_widget_set_size_request(view, spec.width, spec.height);
    if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = spec.min_size->first;
        hints.min_height = spec.min_size->second;
        gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(GTK_WINDOW(toplevel), GTK_WIN_POS_CENTER);
    gtk_window_set_focus_on_map(GTK_WINDOW(toplevel), spec.focused ? TRUE : FALSE);
    if (spec.app_menu) {
        add_menu_button(window.get(), spec.title);
    } else if (spec.native_overlay) {
        GtkWidget* header = gtk_header_bar_new();
        gtk_header_bar_set_title(GTK_HEADER_BAR(header), spec.title.c_str());
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
        gtk_widget_show(header);
        gtk_window_set_titlebar(GTK_WINDOW(toplevel), header);
    }
    if (spec.native_overlay) {
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), view);
        gtk_container_add(GTK_CONTAINER(toplevel), overlay);
        gtk_widget_show(overlay);
    } else {
        gtk_container_add(GTK_CONTAINER(toplevel), view);
    }
    gtk_widget_show(view);
    gtk_application_add_window(app_.get(), GTK_WINDOW(toplevel));
    window->connections.connect(toplevel, gtk::signals::delete_event, GtkHostCallbacks::delete_event, window.get());
    window->connections.connect(toplevel, gtk::signals::destroy, GtkHostCallbacks::destroyed, window.get());
    window->connections.connect(toplevel, gtk::signals::notify["scale-factor"], GtkHostCallbacks::scale_changed,
                                window.get());
    window->connections.connect(toplevel, gtk::signals::window_state_event, GtkHostCallbacks::window_state_changed,
                                window.get());

    Window* raw = window.get();
    windows_[spec.label] = std::move(window);
    webkit_web_view_load_uri(raw->view, spec.url.c_str());
    if (spec.visible) {
        if (spec.focused)
            mireva_window_present(toplevel);
        else
            gtk_widget_show(toplevel);
    } else {
        // A hidden window still exists on the display (unmapped), so it has a monitor to be placed on.
        gtk_widget_realize(toplevel);
    }
    return success();
}

bool GtkHost::window_exists(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    return window_on_main(label) != nullptr;
}

bool GtkHost::show_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) return false;
    gtk_window_deiconify(GTK_WINDOW(window->window));
    mireva_window_present(window->window);
    return true;
}

bool GtkHost::hide_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) return false;
    gtk_widget_hide(window->window);
    return true;
}

bool GtkHost::restore_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) return false;
    gtk_window_deiconify(GTK_WINDOW(window->window));
    return true;
}

bool GtkHost::focus_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) return false;
    // With the user's time stamp, as showing does: a plain present is what focus-stealing prevention refuses.
    mireva_window_present(window->window);
    return true;
}

bool GtkHost::is_window_visible(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    return window != nullptr && gtk_widget_get_visible(window->window);
}

bool GtkHost::release_held_keys(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr || !window->holding_keys) return false;
    window->holding_keys = false;
    // Delivered as if typed now, through the window's own key handling to the focused widget: the keys a person
    // types meanwhile are queued behind these by the event loop, so the order holds. A key may close the window.
    auto held = std::move(window->held_keys);
    GtkWidget* toplevel = window->window;
    g_object_ref(toplevel);
    for (auto& event : held) {
        if (gtk_widget_in_destruction(toplevel)) break;
        gtk_widget_event(toplevel, event.get());
    }
    g_object_unref(toplevel);
    return true;
}

std::optional<bool> GtkHost::is_window_minimized(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) return std::nullopt;
    return window->minimized;
}

bool GtkHost::close_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) return false;
    gtk_widget_destroy(window->window);
    return true;
}

bool GtkHost::set_window_title(const std::string& label, const std::string& title) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) return false;
    gtk_window_set_title(GTK_WINDOW(window->window), title.c_str());
    // A header bar of our own shows its own title.
    GtkWidget* titlebar = gtk_window_get_titlebar(GTK_WINDOW(window->window));
    if (titlebar != nullptr && GTK_IS_HEADER_BAR(titlebar))
        gtk_header_bar_set_title(GTK_HEADER_BAR(titlebar), title.c_str());
    return true;
}

bool GtkHost::reload_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) return false;
    webkit_web_view_reload(window->view);
    return true;
}

std::vector<std::string> GtkHost::window_labels() const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    std::vector<std::string> labels;
    if (is_main_thread()) {
        for (const auto& [label, window] : windows_) labels.push_back(label);
    }
    return labels;
}

Result<MonitorArea> GtkHost::window_monitor_area(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) {
        return fail(is_main_thread() ? "Launcher window unavailable" : "Could not locate the launcher display");
    }
    if (gtk_widget_get_display(window->window) == nullptr) return fail("Could not locate the launcher display");
    GdkMonitor* monitor = gtk::monitor_of_window(window->window);
    if (monitor == nullptr) return fail("No display is available for the launcher");
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    MonitorArea out;
    out.scale = scale > 0 ? scale : 1;
    out.x = area.x * scale;
    out.y = area.y * scale;
    out.width = area.width * scale;
    out.height = area.height * scale;
    return out;
}

namespace {

std::string decoration_layout_of(GtkWidget* widget) {
    gchar* setting = nullptr;
    g_object_get(gtk_widget_get_settings(widget), "gtk-decoration-layout", &setting, nullptr);
    const gtk::CharPtr owned(setting);
    return owned ? std::string(owned.get()) : std::string("menu:close");
}

// The layout text with its "maximize" entries left out: "menu:minimize,maximize,close" -> "menu:minimize,close".
std::string without_maximize(const std::string& layout) {
    std::string out;
    std::string name;
    auto flush = [&](char separator) {
        if (name != "maximize") {
            if (!out.empty() && out.back() != ':' && !name.empty()) out += ',';
            out += name;
        }
        name.clear();
        if (separator == ':') out += ':';
    };
    for (char c : layout) {
        if (c == ',' || c == ':')
            flush(c);
        else
            name += c;
    }
    flush('\0');
    return out;
}

}  // namespace

bool GtkHost::apply_window_layout(const std::string& label, const WindowLayout& layout) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    if (window == nullptr) return false;
    GtkWindow* toplevel = GTK_WINDOW(window->window);
    const int scale = std::max(1, gtk_widget_get_scale_factor(window->window));
    gtk_window_set_resizable(toplevel, layout.resizable ? TRUE : FALSE);
    gtk_window_set_title(toplevel, layout.title.c_str());
    gtk_window_set_decorated(toplevel, layout.decorated ? TRUE : FALSE);
    gtk_window_set_keep_above(toplevel, layout.keep_above ? TRUE : FALSE);
    if (layout.all_workspaces)
        gtk_window_stick(toplevel);
    else
        gtk_window_unstick(toplevel);
    const int width = std::max(1, layout.width / scale);
    const int height = std::max(1, layout.height / scale);
    window->fixed_size = !layout.resizable;
    gtk_widget_set_size_request(GTK_WIDGET(window->view), layout.resizable ? -1 : width,
                                layout.resizable ? -1 : height);
    // The default size would keep a fixed-size window from shrinking, and the centring the window was
    // created with would move it again each time it is shown.
    gtk_window_set_default_size(toplevel, width, height);
    // GTK sizes a window that cannot be resized by its contents' natural size, and a web view's natural size
    // is the size its page was last laid out at, so such a window would never shrink. A fixed size is held
    // by equal minimum and maximum sizes instead, which is what the window manager sees for a fixed window.
    gtk_window_set_resizable(toplevel, TRUE);
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(
        toplevel, nullptr, &hints,
        layout.resizable ? GdkWindowHints(0) : GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(toplevel, width, height);
    // Without a maximize button, as GTK draws the header bar of a window that cannot be resized.
    if (GtkWidget* bar = gtk_window_get_titlebar(toplevel); bar != nullptr && GTK_IS_HEADER_BAR(bar)) {
        gtk_header_bar_set_decoration_layout(
            GTK_HEADER_BAR(bar), layout.resizable ? nullptr : without_maximize(decoration_layout_of(bar)).c_str());
    }
    gtk_window_set_position(toplevel, GTK_WIN_POS_NONE);
    gtk_window_move(toplevel, layout.x / scale, layout.y / scale);
    return true;
}

void* GtkHost::native_window(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    Window* window = window_on_main(label);
    return window == nullptr ? nullptr : static_cast<void*>(window->window);
}

}  // namespace mireva::host
