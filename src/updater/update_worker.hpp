#pragma once
// The self-updater's entry points: the worker that decides whether this copy can update itself and then
// checks periodically, one check (manifest, download, unpacking, verification), and the install.

#include <filesystem>
#include <memory>

#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;
struct UpdaterState;

// Prepares the install context and, when that succeeds, enables updates and checks periodically: first
// after the settings' delay, then that interval after the end of each check. The worker holds the state it
// was started for, so it never reads a state that was replaced meanwhile.
rt::Task<void> update_worker(App& app, std::shared_ptr<UpdaterState> updater, std::filesystem::path cache_dir);

// The automatic checks of an updater whose updates are enabled, for as long as the application runs: the
// first `settings.first_check` after the start, each later one `settings.interval` after the previous one
// ended.
rt::Task<void> run_update_checks(App& app, std::shared_ptr<UpdaterState> updater);

// One update check; publishes its progress through the update status. A manual check that fails ends in
// `failed`, an automatic one in `idle`.
rt::Task<void> run_update_check(App& app, bool manual);

// Starts installing the staged update; "There is no update ready to install." when there is none. On
// success the application relaunches from the new copy and quits.
Result<void> install_update(App& app);

// The version of the running copy: the signed version of its installed folder when updates are enabled,
// else the build's own.
std::string running_version(App& app);

}  // namespace mireva
