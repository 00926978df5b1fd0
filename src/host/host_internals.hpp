#pragma once
// What the host's source files share: a window's record, a posted closure, and the signal handlers (one
// friend of GtkHost, its members defined in the file of their concern).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/object_ref.hpp"
#include "gtk/signal.hpp"
#include "gtk/signals.hpp"
#include "gtk/source.hpp"
#include "host/gtk_host.hpp"
#include "host/webkit_signals.hpp"
#include "platform/thread_check.hpp"

namespace mireva::host {

struct GtkHost::Window {
    GtkHost* host = nullptr;
    std::string label;
    std::uint64_t id = 0;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    gtk::ObjectRef<WebKitUserContentManager> content_manager;
    // Declared after what they connect to, so they are disconnected first: a webview or content manager
    // that WebKit keeps alive a little longer never calls back into a forgotten window.
    gtk::SignalConnections connections;
    std::optional<std::string> committed_url;
    std::string frame_token;  // known only to the bridge script of the top frame
    std::set<std::string> listened_events;
    std::function<bool(const std::string&)> allow_navigation;
    WindowBridge bridge = WindowBridge::page;
    bool refuse_requests = false;  // permission requests and downloads of the page (hosted windows)
    bool microphone = false;       // audio capture for the application's own page
    bool fixed_size = false;
    // Minimized by the window manager, as the last window-state event said.
    bool minimized = false;
    std::function<void()> on_destroyed;
    // Keys typed while the page cannot take them yet (`WindowSpec::hold_keys`), oldest first.
    bool holding_keys = false;
    std::vector<std::unique_ptr<GdkEvent, void (*)(GdkEvent*)>> held_keys;
    // The application menu's button in the window's header bar, and the drawn items by id.
    GtkWidget* menu_button = nullptr;
    std::map<std::string, GtkWidget*> menu_items;
};

// A closure posted from another thread: dropping it before it ran drops the closure unrun.
struct GtkHost::PostedTask {
    gtk::Source source;
};

struct GtkHostCallbacks {
    // application.cpp (gtk_host.cpp)
    static void startup(GApplication*, GtkHost* self);
    static void shutdown(GApplication*, GtkHost* self);
    static int command_line(GApplication*, GApplicationCommandLine* command_line, GtkHost* self);
    static void activate(GApplication*, GtkHost* self);

    // host_window.cpp
    static gboolean delete_event(GtkWidget*, GdkEvent*, GtkHost::Window* window);
    static void destroyed(GtkWidget*, GtkHost::Window* window);
    static gboolean hold_key(GtkWidget*, GdkEventKey* event, GtkHost::Window* window);
    static void scale_changed(GObject*, GParamSpec*, GtkHost::Window* window);
    static gboolean window_state_changed(GtkWidget*, GdkEventWindowState* event, GtkHost::Window* window);

    // app_menu_gtk.cpp
    static gboolean menu_key_press(GtkWidget*, GdkEventKey* event, GtkHost::Window* window);
    static void menu_button_toggled(GtkToggleButton* button, GtkHost::Window* window);
    static void* panel_settings_menu();
    static void panel_settings_menu_destroyed(GtkWidget* menu, GtkHost* host);
    static void provide_panel_settings_menu(GtkHost* host);
    static void withdraw_panel_settings_menu(GtkHost* host);

    // webview.cpp
    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkHost::Window* window);
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  GtkHost::Window* window);
    static GtkWidget* create_web_view(WebKitWebView*, WebKitNavigationAction*);
    static gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request, GtkHost::Window* window);
    static void download_started(WebKitWebContext*, WebKitDownload* download, GtkHost* self);
    static gboolean page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 GtkHost::Window* window);
    static void script_done(GObject* source, GAsyncResult* result, gpointer data);

    // schemes.cpp
    static void scheme_request(WebKitURISchemeRequest* request, gpointer data);
};

// webview.cpp: the webview of a new window, its settings, bridge and signals; null when it cannot be built.
WebKitWebView* build_webview(GtkHost::Window& window, WebKitWebContext* context, const WindowSpec& spec);

// schemes.cpp: registers every named scheme of the handlers on the context.
void register_schemes(GtkHost& host, WebKitWebContext* context, const std::map<std::string, SchemeHandler>& schemes);

}  // namespace mireva::host
