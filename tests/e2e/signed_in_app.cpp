#include "e2e/signed_in_app.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "account/credentials.hpp"
#include "account/secret_service_store.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/fake_browser.hpp"
#include "kernel/url.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {

bool sign_in_through_keyring(testservice::TestService& service) {
    const auto tokens = service.issue_tokens(service.default_account_id());
    KeychainCredentialStore store(credential_account_text(*Url::parse(service.base_url("api.test"))));
    const nlohmann::json saved = {{"refresh_token", tokens.refresh_token},
                                  {"pending_revocations", nlohmann::json::array()}};
    return store.save(saved.dump()).ok();
}

ChildProcess start_signed_in_app(const testservice::TestService& service, const PrivateHome& home,
                                 const std::vector<std::string>& arguments, const std::string& name) {
    const auto bin = home.root / "bin";
    write_fake_browser(bin, service.ca_file(), service.port(), MIREVA_DESKTOP_E2E_BINARY);
    Environment environment = home.environment();
    environment["MIREVA_DESKTOP_API_URL"] = service.base_url("api.test");
    environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
    std::vector<std::string> all = {"--test-ca=" + service.ca_file(), "--test-port=" + std::to_string(service.port()),
                                    "--test-watchdog-ms=120000", "--step=poll auth_status"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return ChildProcess(MIREVA_DESKTOP_E2E_BINARY, all, environment, home.root / "logs", name);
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
    return mapped ? window : std::nullopt;
}

}  // namespace mireva::e2e
