/*
 * Stands in for the host with in-memory records of windows, events, menu and calls. Calls on the
 * constructing thread run at once. Closures posted from any other thread wait in a mutex-guarded
 * queue until run_posted drains it on the test thread. end_loop and end_loop_after make later
 * posts fail the way a finished loop would. The window operations change the FakeWindow records in
 * windows, which tests read. Most of them also log each request to journal, even one that fails.
 * Some of them refuse when their name is in failing. Emitted events are stored under the mutex,
 * because they may come from any thread.
 */
#include "support/fake_host.hpp"

#include "platform/thread_check.hpp"

namespace mireva::test {

// The thread that constructs the host counts as the main thread.
FakeHost::FakeHost() : main_thread_(std::this_thread::get_id()) {}

bool FakeHost::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool FakeHost::post_to_main(std::function<void()> f) {
    // Runs inline even after end_loop, since loop_ended_ is not consulted on the main thread.
    if (is_main_thread()) {
        f();
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        // Countdown: after end_loop_after(2) the first two posts take it from 2 to 1 to 0 and are
        // queued; the third finds 0, ends the loop and fails.
        if (posts_before_end_) {
            if (*posts_before_end_ == 0)
                loop_ended_ = true;
            else
                --*posts_before_end_;
        }
        if (loop_ended_) return false;
        queue_.push_back(std::move(f));
    }
    // Notified after the lock is released, so the woken run_posted can take it at once.
    posted_.notify_all();
    return true;
}

std::size_t FakeHost::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::size_t FakeHost::run_posted(std::size_t at_least, std::chrono::milliseconds timeout) {
    std::size_t ran = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            // Waits only while fewer than at_least have run; once that is met, the first empty
            // queue ends the loop.
            if (queue_.empty() && ran < at_least) {
                posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); });
            }
            // After a timeout this answers fewer than at_least: with at_least 3 and two posts it
            // answers 2.
            if (queue_.empty()) return ran;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run outside the lock, so a closure that emits, posts or calls queued() does not block on
        // mutex_ again.
        next();
        ++ran;
    }
}

void FakeHost::end_loop_after(std::size_t posts) {
    std::lock_guard lock(mutex_);
    posts_before_end_ = posts;
}

void FakeHost::end_loop() {
    // The dropped closures are destroyed after the lock is released, so the destructors of what
    // they capture can call back into the host.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        loop_ended_ = true;
        dropped.swap(queue_);
    }
}

Result<void> FakeHost::create_window(const WindowSpec& spec) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    // Logged before any check, so refused attempts appear in the journal too.
    journal.push_back("create_window " + spec.label);
    if (!is_main_thread()) return fail("not on the main thread");
    if (fail_window_creation) return fail("The window could not be created.");
    if (windows.contains(spec.label)) return fail("A window labelled " + spec.label + " already exists");
    FakeWindow window;
    window.spec = spec;
    // Ids start at 1 and are never reused, so committed_url can tell a new window from a closed
    // one with the same label.
    window.id = next_id_++;
    window.visible = spec.visible;
    window.holding_keys = spec.hold_keys;
    window.committed_url = spec.url;
    windows[spec.label] = window;
    return success();
}

bool FakeHost::window_exists(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    return is_main_thread() && windows.contains(label);
}

bool FakeHost::show_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    journal.push_back("show_window " + label);
    auto it = windows.find(label);
    // The journal already holds the attempt; a failure here leaves visible unchanged.
    if (!is_main_thread() || it == windows.end() || failing.count("show_window")) return false;
    it->second.visible = true;
    if (while_showing) while_showing(label);
    return true;
}

bool FakeHost::restore_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    journal.push_back("restore_window " + label);
    auto it = windows.find(label);
    if (!is_main_thread() || it == windows.end() || failing.count("restore_window")) return false;
    it->second.minimized = false;
    return true;
}

bool FakeHost::focus_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    journal.push_back("focus_window " + label);
    auto it = windows.find(label);
    // Changes no state and only answers whether focusing would succeed.
    return is_main_thread() && it != windows.end() && !failing.count("focus_window");
}

bool FakeHost::hide_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    journal.push_back("hide_window " + label);
    auto it = windows.find(label);
    if (!is_main_thread() || it == windows.end()) return false;
    it->second.visible = false;
    return true;
}

bool FakeHost::is_window_visible(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    auto it = windows.find(label);
    return is_main_thread() && it != windows.end() && !failing.count("is_window_visible") && it->second.visible;
}

bool FakeHost::release_held_keys(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    journal.push_back("release_held_keys " + label);
    auto it = windows.find(label);
    // Also false once the keys were released, so a second release answers false.
    if (!is_main_thread() || it == windows.end() || !it->second.holding_keys) return false;
    it->second.holding_keys = false;
    return true;
}

std::optional<bool> FakeHost::is_window_minimized(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    auto it = windows.find(label);
    if (!is_main_thread() || it == windows.end() || failing.count("is_window_minimized")) return std::nullopt;
    return it->second.minimized;
}

bool FakeHost::close_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    journal.push_back("close_window " + label);
    if (!is_main_thread()) return false;
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    // Moved out before the erase and called after it, so the callback finds the label free and can
    // create a new window under it.
    auto on_destroyed = std::move(it->second.spec.on_destroyed);
    windows.erase(it);
    if (on_destroyed) on_destroyed();
    if (window_event) window_event(label, WindowEvent::destroyed);
    return true;
}

bool FakeHost::set_window_title(const std::string& label, const std::string& title) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    journal.push_back("set_window_title " + label + " " + title);
    auto it = windows.find(label);
    if (!is_main_thread() || it == windows.end()) return false;
    it->second.spec.title = title;
    return true;
}

bool FakeHost::reload_window(const std::string& label) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    journal.push_back("reload_window " + label);
    auto it = windows.find(label);
    if (!is_main_thread() || it == windows.end()) return false;
    it->second.reloads += 1;
    return true;
}

std::vector<std::string> FakeHost::window_labels() const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    std::vector<std::string> labels;
    for (const auto& entry : windows) labels.push_back(entry.first);
    return labels;
}

Result<MonitorArea> FakeHost::window_monitor_area(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    // Every existing window answers the same configured monitor.
    if (!windows.contains(label)) return fail("Launcher window unavailable");
    return monitor;
}

bool FakeHost::apply_window_layout(const std::string& label, const WindowLayout& layout) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    journal.push_back("apply_window_layout " + label);
    auto it = windows.find(label);
    if (!is_main_thread() || it == windows.end()) return false;
    it->second.layout = layout;
    return true;
}

void* FakeHost::native_window(const std::string& label) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    auto it = windows.find(label);
    if (!is_main_thread() || it == windows.end()) return nullptr;
    // Points into the map's node, which stays valid until that window is erased.
    return const_cast<FakeWindow*>(&it->second);
}

std::optional<std::string> FakeHost::committed_url(const WebviewRef& webview) const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    auto it = windows.find(webview.label);
    // A reference whose id differs comes from an earlier window with the same label, and gets no
    // URL.
    if (!is_main_thread() || it == windows.end() || it->second.id != webview.id) return std::nullopt;
    return it->second.committed_url;
}

bool FakeHost::emit(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) {
    // Needs no main thread, so it is guarded by the mutex; events() copies the list under that
    // same lock.
    std::lock_guard lock(mutex_);
    events_.push_back(EmittedEvent{label, event, payload});
    return true;
}

std::vector<EmittedEvent> FakeHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Only raises the flag; posted closures still run and posting still works.
void FakeHost::quit() { quit_requested = true; }

bool FakeHost::restart(const std::filesystem::path& executable) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    restarts.push_back(executable);
    if (fail_restart) return false;
    quit_requested = true;
    return true;
}

void FakeHost::commit_url(const std::string& label, std::optional<std::string> url) {
    // at() throws for a label with no window.
    windows.at(label).committed_url = std::move(url);
}

std::optional<MenuBar> FakeHost::app_menu() const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    return menu_bar;
}

bool FakeHost::set_app_menu(MenuBar menu) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    if (!is_main_thread() || fail_menu_install) return false;
    menu_bar = std::move(menu);
    ++menu_installs;
    return true;
}

bool FakeHost::change_app_menu_item(const std::string& id, MenuItem::Kind kind, const MenuItemChange& change) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    // Without an installed menu there is no item to change.
    if (!is_main_thread() || !menu_bar) return false;
    return change_menu_item(*menu_bar, id, kind, change);
}

}  // namespace mireva::test
