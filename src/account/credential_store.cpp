#include "account/credential_store.hpp"

namespace mireva {

// Every store failure becomes this one failure kind with its fixed text.
Failure credential_store_unavailable() {
    return fail(FailureKind::store_unavailable, std::string(kCredentialStoreUnavailableText));
}

}  // namespace mireva
