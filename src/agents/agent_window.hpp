#pragma once
// Agent windows: one window per mini-app showing the agent chat bound to it. The main page opens them with
// `open_agent_window`; a hosted mini-app window's "Ask agent" button opens its agent through
// `ask_agent_for_hosted_window`; the page learns its binding through `agent_window_session`. The two commands
// are in agents/agent_commands.hpp.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_windows.hpp"
#include "kernel/result.hpp"
#include "platform/host.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

inline constexpr const char* kAgentIdRefusedText = "This Fennelwick cannot open an agent window.";
inline constexpr const char* kAgentWindowFailedText = "Could not open the agent window.";
inline constexpr const char* kAgentTitleFallback = "Fennelwick";
inline constexpr std::string_view kAgentWindowSuffix = " Agent \u2014 Mireva";
inline constexpr std::size_t kAgentTitleChars = 120;

// What an agent window is asked to show: the mini-app, its cleaned title and the session it belongs to.
struct AgentWindowRequest {
    std::string fennelwick_id;
    std::string title;
    std::uint64_t session_epoch = 0;
};

// "agent-" + the id, for ids of 1 to 128 ASCII letters, digits, '_' or '-'.
Result<std::string> agent_window_label(std::string_view fennelwick_id);

// The first 120 characters that are not controls, trimmed; "Fennelwick" when nothing is left.
std::string agent_window_title_text(std::string_view title);

Result<AgentWindowRequest> agent_window_request(std::string_view fennelwick_id, std::string_view title,
                                                std::uint64_t session_epoch);

// The new window: the application's agent view, 460 × 680 (at least 360 × 420), navigation only within the
// application's own page.
WindowSpec agent_window_spec(const std::string& label, const std::string& title);

// [main] Opens the window or brings the open one forward (retitled, and reloaded when the request belongs to
// another session than the one its page was given). A new window takes the keyboard at once and holds the keys
// typed until its page is ready for the person (`release_agent_window_keys`), or until the app's patience with the
// page has run out (`release_agent_window_keys_when_page_is_late`).
Result<void> present_agent_window_on_main(App& app, const AgentWindowRequest& request);
// [main] The agent page is ready for what the person types (its message field has the caret, or it shows why it
// cannot take a message): the keys its window held reach the page, in order. True when the window still held
// keys (a reloaded page that says it again changes nothing).
bool release_agent_window_keys(App& app, const std::string& label);
// After `patience`, lets that window generation's held keys through if its page has not said it is ready.
rt::Task<void> release_agent_window_keys_when_page_is_late(App& app, std::string label, std::uint64_t generation,
                                                           std::chrono::milliseconds patience);
// The same from a task: the window work runs on the main thread.
rt::Task<Result<void>> present_agent_window(App& app, AgentWindowRequest request);

// [main] A window's destroy: its entry goes, unless a newer window of the same label took it over.
void on_agent_window_destroyed(AgentWindows& windows, const std::string& label, std::uint64_t generation);

// For the hosted mini-app windows' "Ask agent" button: the caller has checked that the hosted window belongs
// to the current session and built the request with the current epoch. Opens the agent window on a task;
// a failure is dropped, the button never reports one.
void ask_agent_for_hosted_window(App& app, AgentWindowRequest request);

}  // namespace mireva
