/*
 * Sizes, places, shows and resets the main window for each launcher layout, and cancels its parked
 * presentation. geometry_of gives each layout's unscaled size and window traits,
 * launcher_window_layout scales them into the monitor area, and place_launcher_window applies the
 * result through the host. The queued steps post work to the main thread and read LauncherState
 * under its mutex, returning early when their own thread already holds that mutex, since a step
 * holding it may trigger them synchronously. cancel_shell_launch advances the launch generation
 * and drops the parked presentation, choosing what to cancel by how far the native layer got.
 * startup_watchdog shows the account layout when nothing was shown after the delay.
 */
#include "launcher/launcher_window.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "account/auth_service.hpp"
#include "handle/app.hpp"
#include "kernel/text.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/native_launcher.hpp"
#include "platform/log_bridge.hpp"
#include "platform/main_thread.hpp"

namespace mireva {
namespace {

// Width and height are multiplied by the monitor scale; a docked window sits at the left margin
// and reserves no title strip, and on_top also puts it on all workspaces.
struct ModeGeometry {
    int width;
    int height;
    bool docked;
    bool decorated;
    bool on_top;
    bool resizable;
    const char* title;
};

ModeGeometry geometry_of(LauncherMode mode) {
    switch (mode) {
        case LauncherMode::account: return {480, 460, false, true, false, false, "Mireva"};
        case LauncherMode::collapsed: return {76, 600, true, false, true, false, "Mireva"};
        case LauncherMode::expanded: return {420, 600, true, false, true, false, "Mireva"};
        case LauncherMode::agent: return {560, 720, false, true, false, true, "Mireva Agent"};
    }
    return {480, 460, false, true, false, false, "Mireva"};
}

// llround rounds halves away from zero: at scale 1.25 the 12 margin becomes 15 and the 36 strip
// 45, and 2.5 would become 3.
std::int64_t round_away(double value) { return static_cast<std::int64_t>(std::llround(value)); }

int clamp_int(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX)); }

}  // namespace

std::optional<LauncherMode> launcher_mode_from_text(const std::string& text) {
    if (text == "account") return LauncherMode::account;
    if (text == "collapsed") return LauncherMode::collapsed;
    if (text == "expanded") return LauncherMode::expanded;
    if (text == "agent") return LauncherMode::agent;
    return std::nullopt;
}

const char* launcher_mode_log_name(LauncherMode mode) {
    switch (mode) {
        case LauncherMode::account: return "Account";
        case LauncherMode::collapsed: return "Collapsed";
        case LauncherMode::expanded: return "Expanded";
        case LauncherMode::agent: return "Agent";
    }
    return "Account";
}

const char* launcher_mode_title(LauncherMode mode) { return geometry_of(mode).title; }

// Every layout but agent shares the account word, so collapsed and expanded reuse the account
// placement key; the key hashes a fixed prefix, the scope and that word.
std::string shell_window_placement_key(LauncherMode mode, const std::string& scope) {
    const char* word = mode == LauncherMode::agent ? "agent" : "account";
    return sha256_text_hex("mireva-shell-window-v1\n" + scope + "\n" + word);
}

// Example, 1920x1080 at scale 1, account layout: m=12, t=36, usable 1896x1056, r=36, w=480,
// h=min(1020,460)=460, x=area.x+720, y=area.y+(1080-460-36)/2=area.y+292. Collapsed at scale 2
// gives m=24, w=152, h=1032, x=area.x+24, y=area.y+24.
WindowLayout launcher_window_layout(const MonitorArea& area, LauncherMode mode) {
    const ModeGeometry g = geometry_of(mode);
    double scale = area.scale;
    // A non-finite, zero or negative scale is treated as 1.
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    const std::int64_t area_width = std::max(area.width, 0);
    const std::int64_t area_height = std::max(area.height, 0);
    const std::int64_t m = round_away(12 * scale);
    const std::int64_t t = round_away(36 * scale);
    const auto minus = [](std::int64_t a, std::int64_t b) { return a > b ? a - b : 0; };
    // The margin is capped at a quarter of the area, so a tiny area still leaves room, and the
    // usable size never drops below 1.
    const std::int64_t usable_width = std::max<std::int64_t>(minus(area_width, 2 * std::min(area_width / 4, m)), 1);
    const std::int64_t usable_height = std::max<std::int64_t>(minus(area_height, 2 * std::min(area_height / 4, m)), 1);
    // The strip is capped at usable_height-1 so at least one row is left for the window height.
    const std::int64_t r = g.docked ? 0 : std::min(usable_height - 1, t);
    const std::int64_t w = std::max<std::int64_t>(std::min(usable_width, round_away(g.width * scale)), 1);
    const std::int64_t h = std::max<std::int64_t>(std::min(usable_height - r, round_away(g.height * scale)), 1);
    const std::int64_t x =
        area.x + (g.docked ? std::min(area_width / 4, m) : std::max<std::int64_t>(area_width - w, 0) / 2);
    const std::int64_t y = area.y + std::max<std::int64_t>(area_height - h - r, 0) / 2;

    WindowLayout layout;
    layout.x = clamp_int(std::min<std::int64_t>(x, INT_MAX));
    layout.y = clamp_int(std::min<std::int64_t>(y, INT_MAX));
    layout.width = clamp_int(w);
    layout.height = clamp_int(h);
    layout.resizable = g.resizable;
    layout.title = g.title;
    layout.decorated = g.decorated;
    layout.keep_above = g.on_top;
    layout.all_workspaces = g.on_top;
    return layout;
}

// Fails with the monitor lookup's own failure, or with kLauncherWindowUpdateText when the host
// rejects the layout.
Result<void> place_launcher_window(Host& host, const char* label, LauncherMode mode) {
    auto area = host.window_monitor_area(label);
    if (!area) return area.failure();
    if (!host.apply_window_layout(label, launcher_window_layout(*area, mode))) {
        return fail(kLauncherWindowUpdateText);
    }
    return success();
}

Result<void> show_and_focus_window(Host& host, const char* label) {
    if (!host.show_window(label)) return fail("Could not show the Mireva window");
    return success();
}

// The generation is advanced before the parked record is taken, and the record is handled after
// parked_mutex is released; the ticket is cancelled before any token.
void cancel_shell_launch(App& app) {
    app.launcher_state.launch_generation->fetch_add(1, std::memory_order_seq_cst);
    std::optional<ParkedShellLaunch> parked;
    {
        std::lock_guard lock(app.launcher_state.parked_mutex);
        parked = std::exchange(app.launcher_state.parked, std::nullopt);
    }
    if (!parked) return;
    parked->ticket.cancel();
    if (parked->token) {
        // A parked pending launch cancels its own token when the record goes below.
        if (!(parked->pending && parked->pending->token())) cancel_window_launch(app, *parked->token);
    } else if (!parked->token_recorded) {
        // The presentation may be starting in the native layer right now, and its token is not known yet.
        // A presentation the native layer refused has nothing to cancel, and hosted windows mid-launch are
        // left alone.
        cancel_all_launches(app);
    }
}

void queue_launcher_window_placement(App& app) {
    (void)app.host.post_to_main([&app] {
        if (is_native_launcher_active(app)) return;
        {
            // Showing the main window can report a scale change synchronously from inside a step that
            // holds the layout state: such a placement is skipped, as the window is being laid out anyway.
            if (app.launcher_state.mutex.held_by_this_thread()) return;
            std::lock_guard lock(app.launcher_state.mutex);
            // Only when no presentation phase is active is the account placement applied; a
            // presenting, finishing or shown layout keeps its own placement.
            if (app.launcher_state.layout.phase != LauncherPhase::none) return;
        }
        if (!app.host.window_exists(kMainWindowLabel)) return;
        (void)place_launcher_window(app.host, kMainWindowLabel, LauncherMode::account);
    });
}

// With an epoch, only a presentation of that same epoch is reset; with none, the layout is reset
// unconditionally, and an agent layout falls back to expanded.
void queue_shell_window_reset(App& app, std::optional<std::uint64_t> session_epoch) {
    (void)app.host.post_to_main([&app, session_epoch] {
        {
            // A reset from inside a step that holds the layout state (on this thread) would lock it twice; the
            // step itself decides the layout then.
            if (app.launcher_state.mutex.held_by_this_thread()) return;
            std::lock_guard lock(app.launcher_state.mutex);
            auto& layout = app.launcher_state.layout;
            if (session_epoch && (layout.phase == LauncherPhase::none || layout.epoch != session_epoch)) return;
            layout.phase = LauncherPhase::none;
            layout.agent_epoch.reset();
            if (layout.mode == LauncherMode::agent) layout.mode = LauncherMode::expanded;
        }
        // The layout lock is released before cancelling, which takes parked_mutex, and tracking is
        // stopped before the window is hidden.
        cancel_shell_launch(app);
        if (app.host.window_exists(kMainWindowLabel)) {
            (void)stop_window_tracking(app.host, kMainWindowLabel);
            (void)app.host.hide_window(kMainWindowLabel);
        }
    });
}

// Epoch 0 stands for no auth service.
std::uint64_t current_session_epoch(const App& app) { return app.auth ? app.auth->session_epoch() : 0; }

bool is_main_in_agent_layout(App& app) {
    std::lock_guard lock(app.launcher_state.mutex);
    return app.launcher_state.layout.mode == LauncherMode::agent;
}

// False without error when the native launcher is active, a layout was ever shown, a presentation
// is in progress or the window is already visible; fails when the window is missing; true only
// after it placed and showed the account layout. The layout lock stays held across placement and
// show, which is why the queued steps check held_by_this_thread.
Result<bool> show_main_if_nothing_shown(App& app) {
    if (is_native_launcher_active(app)) return false;
    std::lock_guard lock(app.launcher_state.mutex);
    const auto& layout = app.launcher_state.layout;
    if (layout.shown || layout.phase != LauncherPhase::none) return false;
    if (!app.host.window_exists(kMainWindowLabel)) return fail(kLauncherWindowUnavailableText);
    if (app.host.is_window_visible(kMainWindowLabel)) return false;
    if (auto placed = place_launcher_window(app.host, kMainWindowLabel, LauncherMode::account); !placed) {
        return placed.failure();
    }
    if (auto shown = show_and_focus_window(app.host, kMainWindowLabel); !shown) return shown.failure();
    return true;
}

// Runs once after startup_watchdog_delay; each failure path logs its own text, and a false answer
// (something already shown) logs nothing.
rt::Task<void> startup_watchdog(App& app) {
    co_await rt::sleep_for(app.startup_watchdog_delay);
    auto step = run_on_main(app.host, [&app] { return show_main_if_nothing_shown(app); });
    auto answer = co_await std::move(step);
    if (!answer.posted) {
        log_to_native(1, std::string("Could not show the main window: ") + kLauncherWindowUpdateText);
    } else if (!answer.value) {
        log_to_native(1, std::string("Could not show the main window: ") + kLauncherStateUnavailableText);
    } else if (!answer.value->ok()) {
        log_to_native(1, "Could not show the main window: " + answer.value->error());
    } else if (answer.value->value()) {
        log_to_native(1, "Nothing was shown after launch; showing the main window");
    }
}

}  // namespace mireva
