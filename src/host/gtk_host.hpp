#pragma once
// The Host over GTK 3 and WebKitGTK 4.1: one GtkApplication (single instance on the session bus), one
// GtkWindow with one WebKitWebView per window label, one WebKitWebContext that owns the private schemes,
// and the page bridge. Everything WebKit and JavaScriptCore is touched on the main thread only.
//
// By concern: gtk_host.cpp the application, its run loop and posting; host_window.cpp the windows;
// webview.cpp the webviews, the page bridge and events; schemes.cpp the private schemes;
// the owners of references, signal connections and sources are those of src/gtk.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtk/object_ref.hpp"
#include "gtk/signal.hpp"
#include "platform/host.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _JSCContext JSCContext;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;

namespace mireva::host {

class GtkHost;
class ScriptReplySink;

// webview.cpp: a page command's reply and the context of its message, each reference held by its owner and
// released on the main thread, the reply first (members go in the reverse order).
struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const;
};
struct HeldReply {
    gtk::ObjectRef<JSCContext> context;
    std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref> reply;
};

struct GtkHostOptions {
    std::string application_id = "com.halvoranlabs.mireva.desktop";
    // Off in tests that run several hosts side by side.
    bool single_instance = true;
    // The per-user folders; resolved from the XDG variables when not given.
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> cache_dir;
    // The default window icon (PNG bytes); none keeps the toolkit's.
    std::string default_icon_png;
    // Told on the main thread whenever a window's page has finished loading (benchmarks watch for it).
    std::function<void(GtkHost& host, const std::string& label, const std::string& url)> page_loaded;
    // Tests: WebKit's mock microphone and camera stand in for real devices.
    bool mock_capture_devices = false;
    // Tests: a PEM certificate the web views accept for these host names (a local storage host).
    std::string trusted_certificate_file;
    std::vector<std::string> trusted_certificate_hosts;
};

class GtkHost final : public Host {
public:
    explicit GtkHost(GtkHostOptions options = {});
    ~GtkHost() override;
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    // Runs the application until it quits and answers the process exit status. A later launch of an
    // already running instance hands its arguments over and returns at once.
    int run(int argc, char** argv, HostHandlers handlers);

    const GtkHostOptions& options() const { return options_; }

    bool is_main_thread() const override;
    bool post_to_main(std::function<void()> f) override;

    Result<void> create_window(const WindowSpec& spec) override;
    bool window_exists(const std::string& label) const override;
    bool show_window(const std::string& label) override;
    bool hide_window(const std::string& label) override;
    bool restore_window(const std::string& label) override;
    bool focus_window(const std::string& label) override;
    bool is_window_visible(const std::string& label) const override;
    bool release_held_keys(const std::string& label) override;
    std::optional<bool> is_window_minimized(const std::string& label) const override;
    bool close_window(const std::string& label) override;
    bool set_window_title(const std::string& label, const std::string& title) override;
    bool reload_window(const std::string& label) override;
    std::vector<std::string> window_labels() const override;
    Result<MonitorArea> window_monitor_area(const std::string& label) const override;
    bool apply_window_layout(const std::string& label, const WindowLayout& layout) override;
    void* native_window(const std::string& label) const override;

    std::optional<std::string> committed_url(const WebviewRef& webview) const override;
    bool emit(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) override;

    std::optional<std::filesystem::path> app_data_dir() const override;
    std::optional<std::filesystem::path> app_cache_dir() const override;
    void quit() override;
    bool restart(const std::filesystem::path& executable) override;

    bool set_app_menu(MenuBar menu) override;
    std::optional<MenuBar> app_menu() const override;
    bool change_app_menu_item(const std::string& id, MenuItem::Kind kind, const MenuItemChange& change) override;
    // [main] A new floating GtkMenu (as GtkWidget*) of the installed menu bar's submenu at that index, whose
    // items act like those of the menu button; null when there is no such submenu. The notch panel's
    // settings button shows index 0. When `items` is given, it receives each drawn item by id.
    GtkWidget* render_app_submenu(std::size_t index, std::map<std::string, GtkWidget*>* items = nullptr);

    // [main] Runs a function body in the page of a window (a returned promise is awaited) and answers its
    // result as JSON text (for the GUI tests and benchmarks that drive real windows).
    void evaluate_script(const std::string& label, const std::string& script,
                         std::function<void(Result<std::string>)> done);
    // The exit status run() will answer.
    void set_exit_status(int status) { exit_status_ = status; }

    struct Window;
    struct PostedTask;
    struct PendingRequest;

private:
    friend struct GtkHostCallbacks;
    friend class ScriptReplySink;

    // The window of a label, asked on the main thread; null off it or for an unknown label.
    Window* window_on_main(const std::string& label) const;
    Window* find(const std::string& label) const;
    Window* find_by_view(const void* web_view) const;
    void forget_window(Window* window);
    void on_startup();
    void on_shutdown();
    void drop_pending_posts();
    // app_menu_gtk.cpp
    void add_menu_button(Window* window, const std::string& title);
    void draw_app_menu(Window* window);
    void open_app_menu(Window* window);
    void on_app_menu_item(const std::string& id, MenuItem::Role role);
    GtkWidget* render_panel_settings_menu();
    void forget_panel_settings_menu();

    void handle_page_message(Window* window, const std::string& text, std::unique_ptr<CommandResponder::Sink> sink);
    // webview.cpp: [any] keeps a page command's reply and its message's context that can no longer reach the
    // main thread (its loop has ended) until the host is destroyed, which releases them there.
    void keep_reply_until_destroyed(HeldReply held);
    // [main] When the host is destroyed.
    void release_kept_replies();
    // schemes.cpp: the same for a scheme request whose last owner went on another thread after the loop ended.
    void keep_request_until_destroyed(gtk::ObjectRef<WebKitURISchemeRequest> request);
    void release_kept_requests();

    GtkHostOptions options_;
    HostHandlers handlers_;
    gtk::ObjectRef<GtkApplication> app_;
    gtk::ObjectRef<WebKitWebContext> web_context_;
    // The application's and the web context's handlers, whose data is this host.
    gtk::SignalConnections app_connections_;
    std::thread::id main_thread_;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::uint64_t next_webview_id_ = 1;
    int exit_status_ = 0;
    bool setup_done_ = false;
    std::optional<MenuBar> menu_bar_;
    // The launcher panel's settings menu while it exists, and its drawn items by id.
    GtkWidget* panel_menu_ = nullptr;
    gtk::SignalConnection panel_menu_destroyed_;
    std::map<std::string, GtkWidget*> panel_menu_items_;

    std::mutex post_mutex_;
    bool loop_ended_ = false;
    std::map<std::uint64_t, std::unique_ptr<PostedTask>> pending_posts_;
    std::uint64_t next_post_ = 0;
    std::vector<HeldReply> kept_replies_;                                // under post_mutex_
    std::vector<gtk::ObjectRef<WebKitURISchemeRequest>> kept_requests_;  // under post_mutex_
};

}  // namespace mireva::host
