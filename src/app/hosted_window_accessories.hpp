#pragma once
// The native accessories of hosted mini-app windows: the title bar's "Ask agent" button, which opens the
// mini-app's agent window, and the restart toast shown while an update is ready. They join three rooms (the
// hosted windows, the agent windows and the updater), so the composition root puts them together.

#include <optional>
#include <string>

namespace mireva {

struct App;

// [main] Adds the agent button to a new hosted window and, while an update is ready, the toast.
void install_hosted_window_accessories(App& app, const std::string& label);

// [main] The ready version changed: every hosted window shows the toast for it, or loses its toast when none
// is ready. Only a change reaches here, so a toast the user dismissed stays away until the next version.
void sync_update_toasts(App& app, const std::optional<std::string>& ready_version);

// The agent button's click for the hosted window of that label: opens the agent window of its mini-app when
// the window still belongs to the current session; anything else is dropped without a message.
void ask_agent_from_hosted_window(App& app, const char* label);

}  // namespace mireva
