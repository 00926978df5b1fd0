#pragma once
// Where the saved account of one deployment lives: the system's credential store, reached through this
// interface so the account service can be tested without one. Every operation blocks; the core calls them
// only on the run time's blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "kernel/result.hpp"

namespace mireva {

// Every failure of the system credential store reaches the user as this one text. A store that cannot be
// read is never taken for one that holds no account.
inline constexpr std::string_view kCredentialStoreUnavailableText =
    "The operating system credential store is unavailable. Unlock it and retry.";

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Reads the secret; the system may ask the user to unlock the store. None when nothing is saved.
    virtual Result<std::optional<std::string>> load() = 0;
    // Reads the secret without any chance of a system dialog; a store that would need unlocking fails.
    virtual Result<std::optional<std::string>> load_quietly() = 0;
    // Stores the bytes as the secret, replacing an earlier one.
    virtual Result<void> save(std::string_view secret) = 0;
};

Failure credential_store_unavailable();

}  // namespace mireva
