/*
 * Validates, opens and tracks agent windows. A request becomes a label ("agent-" + id) and a
 * cleaned title. On the main thread, present_agent_window_on_main records an entry in the shared
 * AgentWindows table under its mutex, then either refreshes the open window or creates one. Each
 * window instance carries a generation number, and its destroy callback and late key-release task
 * act only while the entry still has that generation, so a reused label is left alone.
 */
#include "agents/agent_window.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "commands/guards.hpp"
#include "handle/app.hpp"
#include "kernel/path_text.hpp"
#include "kernel/text.hpp"
#include "platform/app_config.hpp"
#include "platform/log_bridge.hpp"
#include "platform/main_thread.hpp"

namespace mireva {
namespace {

// Precondition: sequence is non-empty, which the caller ensures. True for a C0 control or DEL as
// one byte, or a C1 control as two bytes: "\t" is dropped, "é" (C3 A9) is kept.
bool is_control_sequence(std::string_view sequence) {
    const auto first = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return first <= 0x1F || first == 0x7F;
    // U+0080 to U+009F are C2 80 to C2 9F.
    return sequence.size() == 2 && first == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

}  // namespace

// The label is also the key of the window table; agent_window_access later checks callers against
// the same shape.
Result<std::string> agent_window_label(std::string_view fennelwick_id) {
    if (!is_path_id(fennelwick_id)) return fail(kAgentIdRefusedText);
    return "agent-" + std::string(fennelwick_id);
}

std::string agent_window_title_text(std::string_view title) {
    std::string kept;
    std::size_t chars = 0;
    // Steps one UTF-8 sequence at a time: at least one byte, so a bad lead byte is consumed alone,
    // and never past the end. Skipped controls do not count toward the limit: "A\nB" keeps "AB"
    // with chars = 2.
    for (std::size_t i = 0; i < title.size() && chars < kAgentTitleChars;) {
        std::size_t length = std::min(
            std::max<std::size_t>(1, utf8_sequence_length(static_cast<unsigned char>(title[i]))), title.size() - i);
        std::string_view sequence = title.substr(i, length);
        i += length;
        if (is_control_sequence(sequence)) continue;
        kept.append(sequence);
        ++chars;
    }
    // The kept text goes through clean_text with the same cap; when it gives no value, the
    // fallback title is used.
    return clean_text(kept, kAgentTitleChars).value_or(kAgentTitleFallback);
}

Result<AgentWindowRequest> agent_window_request(std::string_view fennelwick_id, std::string_view title,
                                                std::uint64_t session_epoch) {
    // The label is built here only to refuse a bad id early; presenting derives it again.
    if (auto label = agent_window_label(fennelwick_id); !label) return label.failure();
    return AgentWindowRequest{std::string(fennelwick_id), agent_window_title_text(title), session_epoch};
}

WindowSpec agent_window_spec(const std::string& label, const std::string& title) {
    WindowSpec spec;
    spec.label = label;
    spec.url = std::string(kAppIndexUrl) + "?view=agent";
    spec.title = title;
    spec.width = 460;
    spec.height = 680;
    spec.min_size = std::make_pair(360, 420);
    spec.resizable = true;
    spec.visible = true;
    spec.focused = true;
    // The window takes the keyboard at once, while its page still loads: what the person types meanwhile waits
    // until the page can take it (release_agent_window_keys).
    spec.hold_keys = true;
    // Files dropped on the composer are attached; the chat's voice input needs the microphone.
    spec.file_drops = true;
    spec.microphone = true;
    // The same bundled-URL test that agent_window_access applies to a caller's committed URL.
    spec.allow_navigation = [](const std::string& url) { return is_bundled_app_url_text(url); };
    return spec;
}

Result<void> present_agent_window_on_main(App& app, const AgentWindowRequest& request) {
    auto label = agent_window_label(request.fennelwick_id);
    if (!label) return label.failure();
    const std::string window_title = request.title + std::string(kAgentWindowSuffix);
    // Existence is asked of the host before the lock. An entry's generation is reused only when
    // both the window and its entry exist.
    const bool exists = app.host.window_exists(*label);

    std::uint64_t generation = 0;
    bool epoch_changed = false;
    {
        std::lock_guard lock(app.agent_windows.mutex);
        auto it = app.agent_windows.windows.find(*label);
        if (exists && it != app.agent_windows.windows.end()) {
            generation = it->second.generation;
            epoch_changed = it->second.session_epoch != request.session_epoch;
        } else {
            // A fresh generation otherwise: fetch_add returns the old value, so the first window
            // gets 1. Either way the entry is overwritten with the request's title and epoch.
            generation = app.agent_windows.next_generation.fetch_add(1) + 1;
        }
        app.agent_windows.windows[*label] =
            AgentWindowEntry{request.fennelwick_id, request.title, request.session_epoch, generation};
    }

    if (exists) {
        // The page asks for its binding again only after a reload.
        (void)app.host.set_window_title(*label, window_title);
        // The reload makes the page ask agent_window_session again, so it picks up the new epoch
        // that epoch-testing guards now compare against.
        if (epoch_changed) (void)app.host.reload_window(*label);
        (void)app.host.show_window(*label);
        return success();
    }

    WindowSpec spec = agent_window_spec(*label, window_title);
    AgentWindows* windows = &app.agent_windows;
    // Captures the table and this generation, not the App, so a later destroy of an older instance
    // cannot erase a newer entry.
    spec.on_destroyed = [windows, label = *label, generation] {
        on_agent_window_destroyed(*windows, label, generation);
    };
    if (!app.host.create_window(spec)) {
        // Drops the entry just written, so no entry stays without a window.
        on_agent_window_destroyed(app.agent_windows, *label, generation);
        return fail(kAgentWindowFailedText);
    }
    // The patience is read here, on the main thread, not when the task first runs.
    app.runtime.spawn(release_agent_window_keys_when_page_is_late(app, *label, generation, app.agent_page_patience));
    return success();
}

bool release_agent_window_keys(App& app, const std::string& label) { return app.host.release_held_keys(label); }

rt::Task<void> release_agent_window_keys_when_page_is_late(App& app, std::string label, std::uint64_t generation,
                                                           std::chrono::milliseconds patience) {
    // The release is posted to the main thread. The generation check skips a window that was
    // closed or replaced during the wait. The lock is let go before the host call.
    co_await rt::sleep_for(patience);
    (void)app.host.post_to_main([&app, label = std::move(label), generation] {
        {
            std::lock_guard lock(app.agent_windows.mutex);
            auto it = app.agent_windows.windows.find(label);
            if (it == app.agent_windows.windows.end() || it->second.generation != generation) return;
        }
        // True only when keys were still held, so the log line appears only when the page really
        // was late.
        if (release_agent_window_keys(app, label))
            log_to_native(1, "The agent page was not ready in time; the keys typed into its window are let through");
    });
}

rt::Task<Result<void>> present_agent_window(App& app, AgentWindowRequest request) {
    auto presenting = run_on_main(
        app.host, [&app, request = std::move(request)] { return present_agent_window_on_main(app, request); });
    auto presented = co_await std::move(presenting);
    // An empty value from run_on_main is reported as a failure to open the window.
    if (!presented.value) co_return fail(kAgentWindowFailedText);
    co_return std::move(*presented.value);
}

void on_agent_window_destroyed(AgentWindows& windows, const std::string& label, std::uint64_t generation) {
    std::lock_guard lock(windows.mutex);
    auto it = windows.windows.find(label);
    // Example: generation 2 is destroyed after generation 3 took the label; the entry now holds 3,
    // so it stays.
    if (it != windows.windows.end() && it->second.generation == generation) windows.windows.erase(it);
}

namespace {
// The result is awaited and thrown away, because the spawned task has no one to report to.
rt::Task<void> present_dropping_failure(App& app, AgentWindowRequest request) {
    auto presenting = present_agent_window(app, std::move(request));
    (void)co_await std::move(presenting);
}
}  // namespace

void ask_agent_for_hosted_window(App& app, AgentWindowRequest request) {
    // The caller does not wait; the request moves into the spawned task.
    app.runtime.spawn(present_dropping_failure(app, std::move(request)));
}

}  // namespace mireva
