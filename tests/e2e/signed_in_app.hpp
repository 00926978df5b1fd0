#pragma once
// The test build of the application started already signed in against the local test service, for the end-to-end
// tests that begin where a finished sign-in leaves a person.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/app_process.hpp"
#include "e2e/x11_probe.hpp"

namespace mireva::testservice {
class TestService;
}

namespace mireva::e2e {

// Leaves the service's default account as a finished sign-in does: its refresh token in the keyring, under the
// service's address. False when the keyring did not take it.
bool sign_in_through_keyring(testservice::TestService& service);

// Starts the test build against the service with the stand-in browser first on PATH, a watchdog, and
// "--step=poll auth_status" as its first step (the sign-in from the keyring answers it), followed by the test's
// own options and steps.
ChildProcess start_signed_in_app(const testservice::TestService& service, const PrivateHome& home,
                                 const std::vector<std::string>& arguments, const std::string& name);

// The process's window with the title once it is mapped, or nothing when it is not within the timeout.
std::optional<X11Window> wait_for_mapped_window(X11Probe& probe, const ChildProcess& app, const std::string& title,
                                                std::chrono::milliseconds timeout);

}  // namespace mireva::e2e
