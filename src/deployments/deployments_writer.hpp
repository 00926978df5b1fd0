#pragma once
// Writing the deployment list from tasks: the disk is waited for on the run time's blocking pool, never on the main
// thread or a task's own thread, and writers take the list's file turn, so the disk keeps the last copy taken.
// Apart from the list and its file (deployments.hpp), whose readers (start-up, the fuzz targets) need no run time.

#include <string>

#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

// Writes a text of the file (`serialize_deployments_file`) on the blocking pool; the caller holds the list's
// `file_turn`, not its mutex. Fails with "Could not save the deployment list.", also when the pool could not run it.
rt::Task<Result<void>> write_deployments_file_on_pool(App& app, std::string text);

// Writes the list and the selection as they are now, in its turn (`file_turn`): the copy is taken under the
// mutex, the disk is written without it.
rt::Task<Result<void>> save_deployments_file(App& app);

}  // namespace mireva
