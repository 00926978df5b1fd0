#pragma once
// The self-updater's entry points. Self-update is not built yet: the install context can never be
// prepared, so updates stay disabled, no check ever starts and nothing is ever staged.

#include <filesystem>

#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

// Prepares the install context and, when that succeeds, enables updates and checks periodically.
rt::Task<void> update_worker(App& app, std::filesystem::path cache_dir);

// One update check; publishes its progress through the update status.
rt::Task<void> run_update_check(App& app, bool manual);

// Starts installing the staged update; "There is no update ready to install." when there is none.
Result<void> install_update(App& app);

}  // namespace mireva
