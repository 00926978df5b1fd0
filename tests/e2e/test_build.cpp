#include "e2e/test_build.hpp"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "account/credentials.hpp"
#include "account/secret_service_store.hpp"
#include "e2e/fake_browser.hpp"
#include "kernel/url.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {

using namespace std::chrono_literals;

TestBuild::TestBuild(const testservice::TestService& service, const PrivateHome& home)
    : service_(service), home_(home), bin_(home.root / "bin") {
    write_fake_browser(bin_, service.ca_file(), service.port(), MIREVA_DESKTOP_E2E_BINARY);
}

TestBuild::~TestBuild() { expect_browser_copies_ended(bin_); }

Environment TestBuild::environment() const {
    Environment environment = home_.environment();
    environment["MIREVA_DESKTOP_API_URL"] = service_.base_url("api.test");
    environment["PATH"] = bin_.string() + ":" + std::getenv("PATH");
    return environment;
}

std::vector<std::string> TestBuild::arguments(const std::vector<std::string>& more) const {
    std::vector<std::string> all{"--test-ca=" + service_.ca_file(), "--test-port=" + std::to_string(service_.port())};
    all.insert(all.end(), extra_options.begin(), extra_options.end());
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

ChildProcess TestBuild::start(const std::vector<std::string>& more, const std::string& name) const {
    return ChildProcess(MIREVA_DESKTOP_E2E_BINARY, arguments(more), environment(), home_.root / "logs", name);
}

std::vector<nlohmann::json> TestBuild::run_steps(const std::vector<std::string>& steps, const std::string& name,
                                                 std::string* errors) const {
    std::vector<std::string> options;
    for (const auto& step : steps) options.push_back("--step=" + step);
    ChildProcess app = start(options, name);
    EXPECT_TRUE(app.ends_with(0, 120s)) << name << ":\n" << app.output();
    EXPECT_NE(app.output().find("\ndone\n"), std::string::npos) << name << ":\n" << app.output() << app.errors();
    std::vector<nlohmann::json> answers = step_answers(app.output());
    EXPECT_EQ(answers.size(), steps.size()) << name << ":\n" << app.output();
    // Missing answers are padded with null so the result has one entry per step; for example,
    // three steps with two answers give [a, b, null].
    answers.resize(steps.size());
    if (errors != nullptr) *errors = app.errors();
    return answers;
}

bool save_credential_record(const std::string& api_url, const nlohmann::json& record) {
    // The record is keyed by the account text derived from the parsed API URL.
    KeychainCredentialStore store(credential_account_text(*Url::parse(api_url)));
    return store.save(record.dump()).ok();
}

nlohmann::json signed_in_record(const std::string& refresh_token) {
    return {{"refresh_token", refresh_token}, {"pending_revocations", nlohmann::json::array()}};
}

}  // namespace mireva::e2e
