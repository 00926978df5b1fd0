#pragma once
// A Host for unit tests. The test thread is the main thread: closures posted from it run at once, closures
// posted from other threads wait until the test calls run_posted(). It records windows, events and calls.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.hpp"

namespace mireva::test {

struct FakeWindow {
    WindowSpec spec;
    std::uint64_t id = 0;
    bool visible = false;
    bool minimized = false;  // as a window manager would have reported it
    std::optional<std::string> committed_url;
    std::optional<WindowLayout> layout;
    int reloads = 0;
    bool holding_keys = false;  // made with hold_keys and not yet released
};

struct EmittedEvent {
    std::string label;
    std::string event;
    nlohmann::ordered_json payload;
};

class FakeHost final : public Host {
public:
    FakeHost();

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
    // The window's record stands in for the toolkit's window.
    void* native_window(const std::string& label) const override;
    std::optional<std::string> committed_url(const WebviewRef& webview) const override;
    bool emit(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) override;
    std::optional<std::filesystem::path> app_data_dir() const override { return data_dir; }
    std::optional<std::filesystem::path> app_cache_dir() const override { return cache_dir; }
    void quit() override;
    // Records the request; ends the loop (quit_requested) unless fail_restart is set.
    bool restart(const std::filesystem::path& executable) override;
    bool set_app_menu(MenuBar menu) override;
    std::optional<MenuBar> app_menu() const override;
    bool change_app_menu_item(const std::string& id, MenuItem::Kind kind, const MenuItemChange& change) override;

    // Runs the closures posted from other threads; waits up to the timeout for at least `at_least` of them.
    // How many posted closures wait to run.
    std::size_t queued() const;
    std::size_t run_posted(std::size_t at_least = 0, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The event loop ends: queued closures are dropped unrun and later posts fail.
    void end_loop();
    // The event loop ends after `posts` more closures were queued from other threads: those still run, every
    // later post fails (a quit that comes while a task is between two main-thread steps).
    void end_loop_after(std::size_t posts);

    // What a test configures.
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> cache_dir;
    MonitorArea monitor{0, 0, 1440, 900, 1.0};
    bool fail_window_creation = false;
    bool fail_menu_install = false;
    bool fail_restart = false;
    // Window operations that fail, by name ("show_window", "restore_window", "focus_window", ...): they
    // answer false (a query answers none) and change nothing.
    std::set<std::string> failing;
    // Hears every window event the real host would report; closing a window reports it destroyed.
    std::function<void(const std::string& label, WindowEvent event)> window_event;
    // Runs inside show_window, as GTK reports some changes (a new scale factor) from inside the call.
    std::function<void(const std::string& label)> while_showing;

    // What a test inspects (read on the test thread).
    std::map<std::string, FakeWindow> windows;
    std::vector<std::string> journal;  // "create_window main", "show_window main", ...
    std::vector<EmittedEvent> events() const;
    bool quit_requested = false;
    std::vector<std::filesystem::path> restarts;  // every executable a restart asked for
    std::optional<MenuBar> menu_bar;              // the installed application menu
    int menu_installs = 0;

    // Makes a window look as if its webview committed a URL.
    void commit_url(const std::string& label, std::optional<std::string> url);

private:
    std::thread::id main_thread_;
    std::uint64_t next_id_ = 1;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    bool loop_ended_ = false;
    std::optional<std::size_t> posts_before_end_;
    std::vector<EmittedEvent> events_;
};

}  // namespace mireva::test
