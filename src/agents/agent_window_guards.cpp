/*
 * Decides which webviews may call agent-window commands. agent_window_access recognises an agent
 * window by its label shape, a bundled committed URL and a live table entry, and returns a copy of
 * that entry taken under the table mutex. The other guards build on it: the main shell passes
 * first, then agent windows, optionally only under a given epoch.
 */
#include "agents/agent_window_guards.hpp"

#include <mutex>
#include <string_view>

#include "commands/guards.hpp"
#include "handle/app.hpp"
#include "kernel/path_text.hpp"

namespace mireva {

Result<AgentWindowEntry> agent_window_access(AgentWindows& windows, const WebviewRef& caller,
                                             const std::optional<std::string>& committed_url) {
    // Without a committed URL the caller is unknown, before any label test.
    if (!committed_url) return fail(kCallerUnknownText);
    constexpr std::string_view kPrefix = "agent-";
    const std::string& label = caller.label;
    // The label after the prefix gets the same path-id test as agent_window_label, so only labels
    // that function could build pass.
    const bool label_ok = label.starts_with(kPrefix) && is_path_id(std::string_view(label).substr(kPrefix.size()));
    if (!label_ok || !is_bundled_app_url_text(*committed_url)) return fail(kShellOnlyText);
    std::lock_guard lock(windows.mutex);
    auto it = windows.windows.find(label);
    if (it == windows.windows.end()) return fail(kAgentWindowGoneText);
    // Copied under the lock, so callers can use the entry after it is released.
    return it->second;
}

Result<void> require_shell_or_agent_window(AgentWindows& windows, const WebviewRef& caller,
                                           const std::optional<std::string>& committed_url, bool test_epoch,
                                           std::uint64_t session_epoch) {
    // The main shell needs no entry and no epoch.
    if (require_main_shell(caller, committed_url)) return success();
    auto entry = agent_window_access(windows, caller, committed_url);
    if (!entry) return entry.failure();
    // Compared with the epoch under which the window was last requested.
    if (test_epoch && entry->session_epoch != session_epoch) return fail(kAgentAccountChangedText);
    return success();
}

Result<void> shell_or_agent_epoch_guard(App& app, const GuardInput& input) {
    return require_shell_or_agent_window(app.agent_windows, input.caller, input.committed_url, true,
                                         input.session_epoch.value_or(0));
}

Result<void> shell_or_agent_guard(App& app, const GuardInput& input) {
    return require_shell_or_agent_window(app.agent_windows, input.caller, input.committed_url, false, 0);
}

Result<void> agent_window_guard(App& app, const GuardInput& input) {
    auto entry = agent_window_access(app.agent_windows, input.caller, input.committed_url);
    if (!entry) return entry.failure();
    return success();
}

}  // namespace mireva
