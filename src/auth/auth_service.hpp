#pragma once
// The account service of the selected deployment: its API base URL and credential store (changed together,
// only by a deployment switch) and the session epoch that counts every change of account, workspace or
// deployment.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "kernel/result.hpp"
#include "kernel/url.hpp"
#include "net/http_client.hpp"

namespace mireva {

class CredentialStore;

class AuthService {
public:
    AuthService(std::shared_ptr<net::HttpClient> http_client, Url api_base_url,
                std::shared_ptr<CredentialStore> credential_store);

    // The one client, with its connection pool, through which every account and API request leaves.
    const std::shared_ptr<net::HttpClient>& http_client() const { return http_client_; }

    // A copy of the API base URL; a switch that replaces it later does not change a request under way.
    Url api_base_url() const;
    std::shared_ptr<CredentialStore> credential_store() const;

    std::uint64_t session_epoch() const { return session_epoch_.load(std::memory_order_seq_cst); }
    // Adds one and answers the new epoch.
    std::uint64_t advance_session_epoch() { return session_epoch_.fetch_add(1, std::memory_order_seq_cst) + 1; }

private:
    const std::shared_ptr<net::HttpClient> http_client_;
    mutable std::shared_mutex endpoint_mutex_;
    Url api_base_url_;
    std::shared_ptr<CredentialStore> credential_store_;
    std::atomic<std::uint64_t> session_epoch_{1};
};

inline constexpr const char* kSecureNetworkingUnavailable = "Could not initialize secure Mireva networking.";

// The client is built with the shared settings (redirects off, 10 s to connect, 45 s per request, the user
// agent); a test may add its own network settings in code.
Result<std::shared_ptr<AuthService>> new_auth_service(Url api_base_url, std::shared_ptr<CredentialStore> store,
                                                      std::optional<net::TestNetwork> test_network = std::nullopt);

// A copy of the service's API base URL.
Url current_api_base_url(const AuthService& auth);

}  // namespace mireva
