// A proxied API request, from proxy_cloud_request to its answer (session lock, token, path rules, the
// shared client's engine thread, the capped read and the UTF-8 check), against the same request made
// directly with one reused libcurl handle on the calling thread. Both reach the local HTTPS test service
// over real TLS with a reused connection and send the same bearer token; the two take turns, so the
// service's own cost falls on both alike.
//
// Targets: a 1 MiB answer at most 1.1 times the direct time; a 1 KB answer at most 0.3 ms more.
// Prints the medians, the ratios and the added time. Run: build/bench/bench_proxy [runs of 1 KB]

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/auth_service.hpp"
#include "account/stored_credentials.hpp"
#include "account/tokens.hpp"
#include "api/api_proxy.hpp"
#include "support/memory_credential_store.hpp"
#include "support/test_network.hpp"
#include "testservice/test_service.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using mireva::testservice::Reply;
using mireva::testservice::ServiceRequest;

double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The answer body: JSON-looking text of exactly `size` bytes.
std::string answer_of_size(std::size_t size) {
    std::string body = "{\"data\":\"";
    body.resize(size - 2, 'x');
    return body + "\"}";
}

class DirectClient {
public:
    DirectClient(const mireva::testservice::TestService& service, const std::string& token) {
        easy_ = curl_easy_init();
        const auto network = mireva::test::test_network_for(service);
        for (const auto& mapping : network.hosts) {
            resolve_ = curl_slist_append(
                resolve_, (mapping.host + ":" + std::to_string(mapping.port) + ":" + mapping.address).c_str());
        }
        headers_ = curl_slist_append(headers_, ("Authorization: Bearer " + token).c_str());
        curl_easy_setopt(easy_, CURLOPT_CAINFO, network.ca_file->c_str());
        curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_);
        curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(easy_, CURLOPT_USERAGENT, "MirevaDesktop/0.1.2");
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &DirectClient::on_body);
    }
    ~DirectClient() {
        curl_easy_cleanup(easy_);
        curl_slist_free_all(resolve_);
        curl_slist_free_all(headers_);
    }

    // Like the proxy, every answer gets a body of its own for the caller to keep, sized once from the
    // announced length.
    std::string get(const std::string& url) {
        Answer answer{easy_, {}};
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer);
        long status = 0;
        if (curl_easy_perform(easy_) != CURLE_OK) return {};
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) return {};
        return std::move(answer.body);
    }

private:
    struct Answer {
        CURL* easy;
        std::string body;
    };

    static size_t on_body(char* data, size_t size, size_t count, void* out) {
        auto* answer = static_cast<Answer*>(out);
        if (answer->body.capacity() == std::string().capacity()) {
            curl_off_t length = -1;
            if (curl_easy_getinfo(answer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0) {
                answer->body.reserve(static_cast<std::size_t>(length));
            }
        }
        answer->body.append(data, size * count);
        return size * count;
    }

    CURL* easy_ = nullptr;
    curl_slist* resolve_ = nullptr;
    curl_slist* headers_ = nullptr;
};

struct Comparison {
    double direct_ms;
    double proxied_ms;
};

}  // namespace

int main(int argc, char** argv) {
    const int small_runs = argc > 1 ? std::max(20, std::atoi(argv[1])) : 2000;
    const int large_runs = std::max(20, small_runs / 10);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    mireva::testservice::TestService service;
    const std::string small = answer_of_size(1024);
    const std::string large = answer_of_size(1024 * 1024);
    service.route("GET", "/api/bench/:size", [&](const ServiceRequest& request) {
        return Reply::text(200, request.params.at("size") == "small" ? small : large, "application/json");
    });

    mireva::rt::Runtime runtime;
    auto store = std::make_shared<mireva::test::MemoryCredentialStore>();
    const auto tokens = service.issue_tokens(service.default_account_id());
    store->set_secret(mireva::serialize_stored_credentials(mireva::StoredCredentials{tokens.refresh_token, {}}));
    auto base = mireva::Url::parse(service.base_url());
    auto auth = mireva::new_auth_service(runtime, *base, store, mireva::test::test_network_for(service)).value();

    // The time is taken inside the task, from the call to the answer, so handing the task to the run time
    // is not counted against the proxy.
    struct Timed {
        std::size_t bytes = 0;
        double ms = 0;
    };
    auto proxied = [&](const char* path) -> Timed {
        auto call = [](mireva::AuthService& auth_service, std::string request_path) -> mireva::rt::Task<Timed> {
            const auto start = Clock::now();
            auto proxying = mireva::proxy_cloud_request(auth_service, {"GET", std::move(request_path), std::nullopt},
                                                        auth_service.session_epoch());
            auto answer = co_await std::move(proxying);
            const auto end = Clock::now();
            co_return Timed{answer.ok() && answer->status == 200 ? answer->body.size() : 0,
                            std::chrono::duration<double, std::milli>(end - start).count()};
        };
        return runtime.block_on(call(*auth, path));
    };
    // The first proxied request signs in (token refresh and profile); its token is then the direct one's.
    if (proxied("/api/bench/small").bytes != small.size()) {
        std::fprintf(stderr, "the proxied request failed\n");
        return 1;
    }
    std::string token;
    {
        auto session =
            runtime.block_on([](mireva::AuthService& auth_service) -> mireva::rt::Task<std::optional<std::string>> {
                auto locking = auth_service.lock_session();
                auto held = co_await std::move(locking);
                if (!held->access_token) co_return std::nullopt;
                co_return held->access_token->token;
            }(*auth));
        if (!session) return 1;
        token = *session;
    }
    DirectClient direct(service, token);
    const std::string origin = service.base_url();

    auto compare = [&](const char* path, std::size_t expected, int runs) -> std::optional<Comparison> {
        std::vector<double> direct_ms;
        std::vector<double> proxied_ms;
        const std::string url = origin + std::string(path).substr(1);
        for (int i = -runs / 10; i < runs; ++i) {  // the first tenth warms up
            // The two take turns going first, so neither always finds the other's leftovers.
            Timed via_proxy;
            double direct_time = 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (i % 2 == 0)) {
                    const auto start = Clock::now();
                    if (direct.get(url).size() != expected) return std::nullopt;
                    direct_time = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                } else {
                    via_proxy = proxied(path);
                    if (via_proxy.bytes != expected) return std::nullopt;
                }
            }
            if (i < 0) continue;
            direct_ms.push_back(direct_time);
            proxied_ms.push_back(via_proxy.ms);
        }
        return Comparison{median_ms(direct_ms), median_ms(proxied_ms)};
    };

    const auto small_result = compare("/api/bench/small", small.size(), small_runs);
    const auto large_result = compare("/api/bench/large", large.size(), large_runs);
    if (!small_result || !large_result) {
        std::fprintf(stderr, "a request failed during the measurement\n");
        return 1;
    }
    const double added = small_result->proxied_ms - small_result->direct_ms;
    const double ratio = large_result->proxied_ms / large_result->direct_ms;
    std::printf(
        "1 KB answer,  %d runs: direct %.3f ms, proxied %.3f ms (median); ratio %.2f, added %.3f ms "
        "(target: at most 0.3 ms added)\n",
        small_runs, small_result->direct_ms, small_result->proxied_ms,
        small_result->proxied_ms / small_result->direct_ms, added);
    std::printf("1 MiB answer, %d runs: direct %.3f ms, proxied %.3f ms (median); ratio %.2f (target: at most 1.1)\n",
                large_runs, large_result->direct_ms, large_result->proxied_ms, ratio);
    auth.reset();
    runtime.shutdown();
    curl_global_cleanup();
    return 0;
}
