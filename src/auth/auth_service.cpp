/*
 * Builds the account service and reads its endpoint. The URL and the credential store share one
 * shared mutex, so readers take shared locks and get copies. new_auth_service builds the HTTP
 * client from the shared options, and a client that cannot be built becomes the networking
 * failure.
 */
#include "auth/auth_service.hpp"

#include <mutex>
#include <utility>

namespace mireva {

AuthService::AuthService(std::shared_ptr<net::HttpClient> http_client, Url api_base_url,
                         std::shared_ptr<CredentialStore> credential_store)
    : http_client_(std::move(http_client)),
      api_base_url_(std::move(api_base_url)),
      credential_store_(std::move(credential_store)) {}

// Copies the URL under the lock, so a caller keeps a whole value even while a switch replaces it.
Url AuthService::api_base_url() const {
    std::shared_lock lock(endpoint_mutex_);
    return api_base_url_;
}

// Returns a shared_ptr copy, which keeps the store alive for the caller after a later switch.
std::shared_ptr<CredentialStore> AuthService::credential_store() const {
    std::shared_lock lock(endpoint_mutex_);
    return credential_store_;
}

Result<std::shared_ptr<AuthService>> new_auth_service(Url api_base_url, std::shared_ptr<CredentialStore> store,
                                                      std::optional<net::TestNetwork> test_network) {
    auto options = net::shared_client_options();
    options.test_network = std::move(test_network);
    auto client = net::HttpClient::create(std::move(options));
    // Any client failure is reported as the same fixed text.
    if (!client) return fail(kSecureNetworkingUnavailable);
    return std::make_shared<AuthService>(std::move(*client), std::move(api_base_url), std::move(store));
}

Url current_api_base_url(const AuthService& auth) { return auth.api_base_url(); }

}  // namespace mireva
