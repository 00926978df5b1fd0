#include "fennelwick/hosted_window_guards.hpp"

#include <mutex>

#include "handle/app.hpp"

namespace mireva {

Result<HostedWindow> hosted_window_access(FennelwickHost& host, const std::string& label) {
    std::lock_guard lock(host.mutex);
    auto it = host.windows.find(label);
    // An open in progress is registered before its package arrives and its window is made: nothing of a window
    // can be reached through it yet.
    if (it == host.windows.end() || !it->second.package) return fail(kHostedWindowGoneText);
    return it->second;
}

Result<void> hosted_window_guard(App& app, const GuardInput& input) {
    if (!app.fennelwick) return fail(kFennelwickHostUnavailableText);
    auto entry = hosted_window_access(*app.fennelwick, input.caller.label);
    if (!entry) return entry.failure();
    return success();
}

}  // namespace mireva
