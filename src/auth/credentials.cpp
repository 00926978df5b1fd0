#include "auth/credentials.hpp"

#include "kernel/text.hpp"

namespace mireva {

std::string credential_account_text(const Url& deployment_url) {
    return "mireva-desktop:" + sha256_text_hex(deployment_url.href());
}

std::shared_ptr<CredentialStore> credential_account_name(const Url&) {
    // The Secret Service store is wired in with the account service.
    return nullptr;
}

}  // namespace mireva
