#pragma once
// Connect links (com.halvoranlabs.mireva.desktop://connect?url=...): adding a deployment from outside.

#include <string>

#include "runtime/runtime.hpp"

namespace mireva {

struct App;

// Adding deployments is not built yet: the link is dropped without changing anything.
rt::Task<void> run_connect_link(App& app, std::string url_text);

}  // namespace mireva
