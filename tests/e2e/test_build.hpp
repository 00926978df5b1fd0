#pragma once
// Starting the test build of the application (mireva-desktop-e2e, account_app_main.cpp) against the local
// test service, as every end-to-end test of the account, its windows and quitting does: the service's CA and
// port, the stand-in browser first on PATH, a private home; and saving what a finished sign-in leaves in the
// keyring.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"

namespace mireva::testservice {
class TestService;
}

namespace mireva::e2e {

class TestBuild {
public:
    // Writes the stand-in browser of the service into the home's bin folder.
    TestBuild(const testservice::TestService& service, const PrivateHome& home);
    // A copy of the application the stand-in browser started that did not hand over and end with status 0 fails
    // the test, and so does what the sanitizers reported in the copies (expect_browser_copies_ended).
    ~TestBuild();
    TestBuild(const TestBuild&) = delete;
    TestBuild& operator=(const TestBuild&) = delete;

    // The home's environment, the service as the built-in deployment, the stand-in browser first on PATH.
    Environment environment() const;
    // The options that reach the service, `extra_options`, then `more` (options and "--step=" arguments).
    std::vector<std::string> arguments(const std::vector<std::string>& more) const;
    ChildProcess start(const std::vector<std::string>& more, const std::string& name) const;
    // Starts it with the steps ("invoke auth_status", ...) and waits until it has worked through them and quit
    // itself: one answer envelope per step (null where none came). A run that did not end with status 0 and
    // "done", or answered fewer steps, is a failure of the test. `errors` receives its standard error.
    std::vector<nlohmann::json> run_steps(const std::vector<std::string>& steps, const std::string& name,
                                          std::string* errors = nullptr) const;

    const std::filesystem::path& bin() const { return bin_; }

    // Given before the steps of every start (a second deployment's --test-host, say).
    std::vector<std::string> extra_options;

private:
    const testservice::TestService& service_;
    const PrivateHome& home_;
    std::filesystem::path bin_;
};

// Saves the record under the deployment's address in the keyring, as the application saves it. False when the
// keyring did not take it.
bool save_credential_record(const std::string& api_url, const nlohmann::json& record);

// The record of a signed-in account: its refresh token and no revocations pending.
nlohmann::json signed_in_record(const std::string& refresh_token);

}  // namespace mireva::e2e
