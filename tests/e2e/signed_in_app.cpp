/*
 * Helpers for end-to-end tests that start the test build already signed in. A refresh token the
 * test service issues is saved to the keyring as a signed-in record. The build then starts with an
 * auth-status poll as its first step. Windows are found by polling the X11 probe until the
 * process's titled window is mapped.
 */
#include "e2e/signed_in_app.hpp"

#include "e2e/e2e_helpers.hpp"
#include "e2e/test_build.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {

bool sign_in_through_keyring(testservice::TestService& service) {
    const auto tokens = service.issue_tokens(service.default_account_id());
    return save_credential_record(service.base_url("api.test"), signed_in_record(tokens.refresh_token));
}

ChildProcess start_signed_in_app(const testservice::TestService& service, const PrivateHome& home,
                                 const std::vector<std::string>& arguments, const std::string& name) {
    std::vector<std::string> all = {"--test-watchdog-ms=120000", "--step=poll auth_status"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return TestBuild(service, home).start(all, name);
}

std::optional<X11Window> wait_for_mapped_window(X11Probe& probe, const ChildProcess& app, const std::string& title,
                                                std::chrono::milliseconds timeout) {
    std::optional<X11Window> window;
    const bool mapped = eventually(
        [&] {
            window = probe.window_titled(app.pid(), title);
            return window && window->mapped;
        },
        timeout);
    // `window` keeps the last probe's result, so a window that was found but never mapped still
    // yields nothing.
    return mapped ? window : std::nullopt;
}

}  // namespace mireva::e2e
