#pragma once
// What the shell and the account layer use of the hosted mini-app windows.

#include "platform/host.hpp"

namespace mireva {

struct App;

// Cancels every pending launch, takes every hosted window out of the registry and closes it, then empties
// the agent-window table and closes those windows too: nothing of the previous session stays usable.
void revoke_all_hosted_windows(App& app);

// The private scheme `fennelwick`. Hosted windows are not built yet and the registry is always empty, so
// every request is answered as not found.
void serve_fennelwick_resource(App& app, SchemeRequest request, SchemeResponder respond);

}  // namespace mireva
