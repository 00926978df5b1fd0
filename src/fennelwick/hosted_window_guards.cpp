#include "fennelwick/hosted_window_guards.hpp"

#include <mutex>

namespace mireva {

Result<HostedWindowEntry> hosted_window_access(FennelwickHost& host, const std::string& label) {
    std::lock_guard lock(host.mutex);
    auto it = host.windows.find(label);
    if (it == host.windows.end()) return fail(kHostedWindowGoneText);
    return it->second;
}

}  // namespace mireva
