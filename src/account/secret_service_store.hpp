#pragma once
// The credential store of the Linux desktop: the Secret Service (gnome-keyring, KWallet and others)
// through libsecret. One item per deployment, found by the attributes service and account; the secret is
// the saved account record as text. A locked, missing or unreachable Secret Service is an error, never an
// empty store, and nothing is ever written anywhere else.

#include <string>
#include <string_view>

#include "account/credential_store.hpp"

namespace mireva {

class KeychainCredentialStore final : public CredentialStore {
public:
    static constexpr std::string_view kService = "com.halvoranlabs.mireva.desktop";

    explicit KeychainCredentialStore(std::string account) : account_(std::move(account)) {}

    const std::string& account() const { return account_; }

    // May let the Secret Service ask the user to unlock the collection that holds the item.
    Result<std::optional<std::string>> load() override;
    // Never unlocks anything, so no prompt can appear; an item that is still locked fails.
    Result<std::optional<std::string>> load_quietly() override;
    // Rewrites the item with the same attributes in whichever collection holds it (removing duplicates), or
    // creates it in the default collection; may ask the user to unlock the collection that holds it.
    Result<void> save(std::string_view secret) override;

private:
    Result<std::optional<std::string>> read(bool may_unlock);

    std::string account_;
};

}  // namespace mireva
