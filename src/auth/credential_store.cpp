/*
 * Builds the failure used when the credential store cannot be reached.
 */
#include "auth/credential_store.hpp"

namespace mireva::auth {

Failure credential_store_unavailable() { return fail(std::string(kCredentialStoreUnavailableText)); }

}  // namespace mireva::auth
