/*
 * Each deployment gets its own store entry, named from a hash of its URL text, so URLs whose href
 * differs get separate entries.
 */
#include "account/credentials.hpp"

#include "account/secret_service_store.hpp"
#include "kernel/text.hpp"

namespace mireva {

std::string credential_account_text(const Url& deployment_url) {
    return "mireva-desktop:" + sha256_text_hex(deployment_url.href());
}

std::shared_ptr<CredentialStore> credential_account_name(const Url& deployment_url) {
    return std::make_shared<KeychainCredentialStore>(credential_account_text(deployment_url));
}

}  // namespace mireva
