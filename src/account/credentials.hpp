#pragma once
// Where a deployment's saved account lives in the operating system's credential store.

#include <memory>
#include <string>

#include "kernel/url.hpp"

namespace mireva {

class CredentialStore;

// "mireva-desktop:" followed by the hex SHA-256 of the deployment URL's text (79 characters).
std::string credential_account_text(const Url& deployment_url);

// The credential store entry of a deployment.
std::shared_ptr<CredentialStore> credential_account_name(const Url& deployment_url);

}  // namespace mireva
