#pragma once
// Page commands invoked through the dispatcher on the fake host, and an application signed in at the local
// HTTPS test service for the proxy and the commands built on it.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "account_fixture.hpp"
#include "api/api_proxy.hpp"
#include "app/app_commands.hpp"

namespace mireva::test {

struct CommandAnswerRecord {
    bool ok = false;
    nlohmann::ordered_json value;
    std::string error;
};

// Starts a page command from a window of the fake host; the answer arrives through the future.
inline std::future<CommandAnswerRecord> start_command(App& app, FakeHost& host, const std::string& label,
                                                      const std::string& name, nlohmann::json args) {
    class Sink final : public CommandResponder::Sink {
    public:
        explicit Sink(std::shared_ptr<std::promise<CommandAnswerRecord>> promise) : promise_(std::move(promise)) {}
        void resolve(nlohmann::ordered_json value) override { promise_->set_value({true, std::move(value), {}}); }
        void reject(std::string text) override { promise_->set_value({false, nullptr, std::move(text)}); }

    private:
        std::shared_ptr<std::promise<CommandAnswerRecord>> promise_;
    };
    auto promise = std::make_shared<std::promise<CommandAnswerRecord>>();
    auto future = promise->get_future();
    CommandCall call{name, WebviewRef{label, host.windows.at(label).id}, std::move(args),
                     CommandResponder(std::make_unique<Sink>(promise))};
    if (!dispatch_invoke(app, call)) promise->set_value({false, nullptr, "not dispatched"});
    return future;
}

// Waits for the answer, running what tasks post to the (fake) main thread meanwhile.
inline CommandAnswerRecord finish_command(FakeHost& host, std::future<CommandAnswerRecord>& future,
                                          std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        host.run_posted();
        if (std::chrono::steady_clock::now() > deadline) return {false, nullptr, "no answer in time"};
    }
    host.run_posted();
    return future.get();
}

// Waits until `count` requests have reached the gate, running what tasks post to the (fake) main thread
// meanwhile; false when they have not within the timeout.
inline bool await_arrivals(FakeHost& host, testservice::Gate& gate, std::size_t count = 1,
                           std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!gate.wait_for_arrivals(count, std::chrono::milliseconds(5))) {
        host.run_posted();
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

// The account fixture, signed in, with the main window, and with the service answering every API path
// under /api/ with an echo of what it received (401 without a live bearer token) and handing out chat-file
// storage URLs on storage.test.
class ProxyFixture : public AccountFixture {
protected:
    ProxyFixture() {
        using testservice::Reply;
        using testservice::ServiceRequest;
        // Before the echo: routes match in the order they were added.
        service.route("GET", "/api/llm/v2/chat/files/:id/download", [this](const ServiceRequest& request) {
            if (!authorised(request)) return Reply::json(401, R"({"error":"invalid_token"})");
            return Reply::json(200, nlohmann::json{{"url", storage_url(request.params.at("id"))}}.dump());
        });
        for (const char* method : {"GET", "PUT", "POST", "PATCH", "DELETE"}) {
            service.route(method, "/api/*", [this](const ServiceRequest& request) {
                if (!authorised(request)) return Reply::json(401, R"({"error":"invalid_token"})");
                return Reply::json(200, nlohmann::json{{"method", request.method}, {"target", request.target}}.dump());
            });
        }
        start_signed_in();
        WindowSpec main_window;
        main_window.label = "main";
        main_window.url = "mireva-app://localhost/index.html";
        EXPECT_TRUE(host.create_window(main_window).ok());
    }

    bool authorised(const testservice::ServiceRequest& request) const {
        const std::string* header = request.header("Authorization");
        return header != nullptr && header->starts_with("Bearer ") && service.access_token_active(header->substr(7));
    }

    std::string storage_url(const std::string& object) const {
        return "https://storage.test:" + std::to_string(service.port()) + "/obj/" + object;
    }

    Result<ApiResponse> proxy(ApiRequest request, std::optional<std::uint64_t> epoch = std::nullopt) {
        return run(proxy_cloud_request(*auth, std::move(request), epoch.value_or(auth->session_epoch())));
    }

    // One request that signs the session in (token refresh and profile), so later counts start clean.
    void warm_up() {
        auto answer = proxy({"GET", "/api/chats", std::nullopt});
        ASSERT_TRUE(answer.ok()) << answer.error();
        ASSERT_EQ(answer->status, 200);
        service.clear_log();
    }

    CommandAnswerRecord invoke(const std::string& label, const std::string& name, nlohmann::json args) {
        auto future = start_command(app, host, label, name, std::move(args));
        return finish_command(host, future);
    }

    nlohmann::json cloud_args(nlohmann::json request, std::optional<std::uint64_t> epoch = std::nullopt) {
        return {{"request", std::move(request)}, {"sessionEpoch", epoch.value_or(auth->session_epoch())}};
    }
};

}  // namespace mireva::test
