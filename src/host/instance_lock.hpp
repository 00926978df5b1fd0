#pragma once
// One copy of the application at a time for each user. A later launch hands itself to the running instance over
// the session bus, but the bus name is free before that instance's process has ended: a restart gives it up at
// once to hand it to the copy it starts, and an instance gives it up when its loop has ended (the application
// framework does), before it has torn down. A copy started in between, by the desktop or by hand, would run beside one
// that still saves its window placement while WebKit still holds the data folder. So every copy that becomes the
// primary instance holds this user's instance lock for the rest of its process's life, and first waits, at most a
// while, for a copy that still holds it. The kernel lets go of the lock when the process has ended, however it ends;
// the lock's descriptor is closed on exec, so nothing this copy starts (the relaunch script, WebKit's processes) holds
// it on.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace mireva::host {

// How long a new copy waits for an earlier one to end; past that it starts anyway (and logs so).
inline constexpr std::chrono::seconds kPreviousInstancePatience{20};

// The lock's file: in this user's run-time folder ($XDG_RUNTIME_DIR, the user's own and emptied at logout),
// else in the application's cache folder; none without either.
std::optional<std::filesystem::path> instance_lock_file(const std::string& application_id,
                                                        const std::optional<std::filesystem::path>& cache_dir);

enum class InstanceLock {
    held,        // this process holds it: at once, or once the copy that held it had ended
    waited_out,  // another process still held it when the patience ran out: this copy starts beside it and takes
                 // the lock when that one lets go of it
    unavailable  // no lock (no folder for it, or its file could not be opened or locked, or is not this user's
                 // own plain file): this copy starts at once
};

// [main] Takes the lock in `file` for the rest of this process's life, waiting while another process holds it, at
// most `patience`. Taken a second time in the same process, it is held already.
InstanceLock hold_instance_lock(const std::optional<std::filesystem::path>& file,
                                std::chrono::milliseconds patience = kPreviousInstancePatience);

}  // namespace mireva::host
