#pragma once
// The guard of the guest commands of hosted mini-app windows.

#include <string>

#include "commands/dispatch.hpp"
#include "fennelwick/fennelwick_host.hpp"
#include "kernel/result.hpp"

namespace mireva {

inline constexpr const char* kHostedWindowGoneText = "This Fennelwick window no longer has access";

// A copy of the calling window's registry entry (its shared parts shared); it looks at the label only.
Result<HostedWindow> hosted_window_access(FennelwickHost& host, const std::string& label);

// As a command guard: looks at the label only; the hosted page's URL is the private scheme's.
Result<void> hosted_window_guard(App& app, const GuardInput& input);

}  // namespace mireva
