#pragma once
// The seam between the core and the desktop platform. The core never sees a GTK or WebKit type: it asks
// the Host for windows, webview URLs, events and the main thread. src/host implements it over GTK 3 and
// WebKitGTK 4.1; tests/support has a fake with the same behaviour for unit tests.
//
// Threading: methods marked [main] belong to the main thread, and both implementations check it with
// MIREVA_ASSERT_MAIN_THREAD (platform/thread_check.hpp): a call from another thread stops the process in debug
// and test builds, and fails (false, nullopt or a failure) in a release build. Methods marked [any] may be
// called from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/result.hpp"
#include "platform/menu_bar.hpp"

namespace mireva {

// The label of the main window (the shell page).
inline constexpr const char* kMainWindowLabel = "main";

// The webview that sent a command. One webview per window, so the label names the window as well; the id
// tells a closed window's webview from a new one under the same label.
struct WebviewRef {
    std::string label;
    std::uint64_t id = 0;
};

// Exactly one answer goes back to the page. Any thread; the host delivers it on the main thread. A responder
// dropped without an answer rejects the call, so a page never waits forever.
class CommandResponder {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void resolve(nlohmann::ordered_json value) = 0;
        virtual void reject(std::string text) = 0;
    };

    CommandResponder() = default;
    explicit CommandResponder(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}
    CommandResponder(CommandResponder&&) noexcept = default;
    CommandResponder& operator=(CommandResponder&& other) noexcept {
        if (this != &other) {
            abandon();
            sink_ = std::move(other.sink_);
        }
        return *this;
    }
    ~CommandResponder() { abandon(); }

    void resolve(nlohmann::ordered_json value) {
        if (auto sink = std::move(sink_)) sink->resolve(std::move(value));
    }
    void reject(std::string text) {
        if (auto sink = std::move(sink_)) sink->reject(std::move(text));
    }
    bool answered() const { return sink_ == nullptr; }

private:
    void abandon() {
        if (sink_) reject("The command ended without an answer.");
    }
    std::unique_ptr<Sink> sink_;
};

// A page command after the access check admitted it.
struct CommandCall {
    std::string name;
    WebviewRef caller;
    nlohmann::json args;  // always an object
    CommandResponder responder;
};

// A request to a private URL scheme, answered through the responder (at once or later, from any thread).
struct SchemeRequest {
    std::string uri;
    std::string path;
    std::string method;                        // as WebKit reports it ("GET" for a plain load)
    std::optional<std::string> webview_label;  // the window whose webview asked
};

struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

using SchemeResponder = std::function<void(SchemeResponse)>;
// The handler of one private scheme. It may answer before it returns or keep the responder for later.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

enum class RunEvent {
    exit,    // the event loop is ending
    reopen,  // the user asked for the running application again
};

enum class WindowEvent {
    close_requested,
    scale_factor_changed,
    destroyed,  // the window is gone (closed by the user or by the core); its label is free again
};

// The script a window's page gets before its own scripts run.
enum class WindowBridge {
    page,   // the application's pages: `__MIREVA__` with `core.invoke` and `event.listen`
    guest,  // hosted mini-apps: `__MIREVA__.core.invoke` only; guests hear no events
    none,
};

struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    int width = 800;  // inner size in logical pixels
    int height = 600;
    std::optional<std::pair<int, int>> min_size;
    bool resizable = true;
    bool visible = false;
    bool focused = false;
    bool file_drops = false;
    bool clipboard_access = true;
    // The page may ask for the microphone (voice input). Only a page of the application's own origin is
    // granted, and audio alone; every other capture request is refused.
    bool microphone = false;
    // Called on the main thread for every navigation of the page (the first load included); false cancels
    // it. Empty: every navigation is allowed. New-window requests are always denied.
    std::function<bool(const std::string& url)> allow_navigation;
    WindowBridge bridge = WindowBridge::page;
    // The script world the bridge and its message handler live in; empty: the page's own world. A bridge in
    // a named world is reachable only from scripts of that world, never from the page's.
    std::string bridge_world;
    // A website data store of the window's own that keeps nothing on disk (cookies, storage, caches), and
    // every permission request and download of the page refused.
    bool ephemeral_data = false;
    // Called on the main thread once this window is gone (closed by the user or by the core). It belongs to
    // this window instance: a later window under the same label has its own.
    std::function<void()> on_destroyed;
    // The window shows the application menu (a menu button in its title bar; F10 opens it).
    bool app_menu = false;
    // For native accessories: the web view sits in an overlay (GtkOverlay), so widgets can float above the
    // page, and the window has a header bar of its own from the start, so buttons can join its title bar
    // without the window being taken down and realized again (which leaves a realized web view blank).
    bool native_overlay = false;
    // The keys typed into the window wait, in order, until `release_held_keys`: for a page that cannot take
    // them yet (a window shown at once while its page still loads would lose them).
    bool hold_keys = false;
};

// A monitor's work area in physical pixels, with its scale factor.
struct MonitorArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
};

// How a window is laid out: size and position in physical pixels, and its window-manager settings.
struct WindowLayout {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool resizable = false;
    std::string title;
    bool decorated = true;
    bool keep_above = false;
    bool all_workspaces = false;
};

struct HostHandlers {
    // Runs once on the main thread when the event loop is ready; a failure ends the process.
    std::function<Result<void>()> setup;
    std::function<void(RunEvent)> run_event;
    // Every event of every window; set prevent_close to keep a window from closing.
    std::function<void(const std::string& label, WindowEvent event, bool& prevent_close)> window_event;
    // The access check every page command meets before it reaches `command` (key, window label, the URL the
    // webview has committed). Event listening uses the keys "plugin:event|listen" and "plugin:event|unlisten".
    std::function<Result<void>(const std::string& key, const std::string& label,
                               const std::optional<std::string>& committed_url)>
        admit;
    // Admitted page commands; false when the name is no command of the application (the host refuses it).
    std::function<bool(CommandCall&)> command;
    // The arguments of a later launch of the application (the running instance receives them).
    std::function<void(std::vector<std::string> arguments)> second_launch;
    // The private URL schemes by name (the application origin `mireva-app`, hosted windows' `fennelwick`);
    // each is registered as secure and CORS-enabled. A request no handler answers gets a 404.
    std::map<std::string, SchemeHandler> schemes;
    // The id of every clicked item of the application menu, on the main thread. Predefined items never
    // arrive here: the host carries them out itself.
    std::function<void(const std::string& id)> menu_event;
    // Just before the application menu is shown (a window's menu button, the launcher panel's settings
    // button), on the main thread: items changed in place now are what the user sees.
    std::function<void()> menu_opening;
};

class Host {
public:
    virtual ~Host() = default;

    // [any]
    virtual bool is_main_thread() const = 0;
    // [any] Runs f at once when called on the main thread, otherwise queues it to the event loop. False when
    // the loop has ended (f is then dropped unrun).
    virtual bool post_to_main(std::function<void()> f) = 0;

    // [main] Windows.
    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    virtual bool window_exists(const std::string& label) const = 0;
    virtual bool show_window(const std::string& label) = 0;  // map, raise and focus
    virtual bool hide_window(const std::string& label) = 0;
    // Un-minimizes a minimized window; a window that is not minimized stays as it is.
    virtual bool restore_window(const std::string& label) = 0;
    // Raises the window and gives it the keyboard focus.
    virtual bool focus_window(const std::string& label) = 0;
    virtual bool is_window_visible(const std::string& label) const = 0;
    // The keys a window made with `hold_keys` has held reach its page now, in the order typed, and later keys
    // go straight to it. True when the window was still holding keys.
    virtual bool release_held_keys(const std::string& label) = 0;
    // Whether the window manager has minimized the window, as the window's state events last said; nullopt
    // when there is no such window.
    virtual std::optional<bool> is_window_minimized(const std::string& label) const = 0;
    virtual bool close_window(const std::string& label) = 0;
    virtual bool set_window_title(const std::string& label, const std::string& title) = 0;
    // Loads the page the window shows again.
    virtual bool reload_window(const std::string& label) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    // The work area of the monitor the window is on (the primary monitor when it is on none).
    virtual Result<MonitorArea> window_monitor_area(const std::string& label) const = 0;
    virtual bool apply_window_layout(const std::string& label, const WindowLayout& layout) = 0;
    // [main] The toolkit's window of a label (a GtkWindow*) for the native layer's entry points; null when
    // there is none.
    virtual void* native_window(const std::string& label) const {
        (void)label;
        return nullptr;
    }

    // [main] The URL the webview has committed (never one still loading); nullopt when the webview is gone
    // or has committed nothing yet.
    virtual std::optional<std::string> committed_url(const WebviewRef& webview) const = 0;

    // [any] Sends an event to the page of the window with that label, when that page listens for it.
    virtual bool emit(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) = 0;

    // [any] The per-user directories of the application; nullopt when they cannot be resolved.
    virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
    virtual std::optional<std::filesystem::path> app_cache_dir() const = 0;

    // [any] Ends the event loop; the exit run event follows.
    virtual void quit() = 0;
    // [main] Starts `executable` as the application's next instance, through the desktop's launcher, and
    // ends the event loop; false, and nothing ends, when it cannot be started. The next instance waits for this
    // process to end before it begins.
    virtual bool restart(const std::filesystem::path& executable) = 0;

    // [main] The application menu. set_app_menu installs a menu bar whole and every window that shows the
    // menu draws the new one; false when it could not be installed (the previous one then stays).
    virtual bool set_app_menu(MenuBar menu) = 0;
    // [main] A copy of the installed menu bar; nullopt before the first one.
    virtual std::optional<MenuBar> app_menu() const = 0;
    // [main] Changes one item of the installed menu bar in place (also while the menu is open); false when
    // there is no item with that id and kind.
    virtual bool change_app_menu_item(const std::string& id, MenuItem::Kind kind, const MenuItemChange& change) = 0;
};

}  // namespace mireva
