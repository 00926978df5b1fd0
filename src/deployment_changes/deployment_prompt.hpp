#pragma once
// The native prompts of the deployment changes, awaited from a task: each is shown on the main thread
// through a posted closure, and the task waits for the answer. A prompt that cannot be shown counts as
// declined (confirmation), cancelled (link prompt) or skipped (alert).

#include <optional>
#include <string>

#include "runtime/runtime.hpp"

namespace mireva {

struct App;

// Capacity of the link prompt's answer, terminator included; a longer answer arrives as the empty text.
inline constexpr std::size_t kDeploymentLinkCapacity = 4096;

rt::Task<bool> await_confirm_prompt(App& app, std::string title, std::string informative, std::string confirm_title,
                                    bool destructive);
// Returns once the alert was dismissed.
rt::Task<void> await_message_prompt(App& app, std::string title, std::string informative);
// The text the user entered and confirmed with "Connect" (invalid UTF-8 replaced), or none when cancelled.
rt::Task<std::optional<std::string>> await_deployment_link_prompt(App& app, std::string informative,
                                                                  std::string initial);

}  // namespace mireva
