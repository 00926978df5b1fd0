#pragma once
// The periodic update worker.

#include <filesystem>

#include "runtime/runtime.hpp"

namespace mireva {

struct App;

// Prepares the install context and, when that succeeds, enables updates and checks periodically. Self-update
// is not built yet, so the install context can never be prepared and updates stay disabled.
rt::Task<void> update_worker(App& app, std::filesystem::path cache_dir);

}  // namespace mireva
