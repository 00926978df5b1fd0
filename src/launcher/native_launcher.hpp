#pragma once
// The launcher in the native panel: the page's snapshots go to the panel through `sync_native_launcher`,
// and the panel's actions come back through a C callback that forwards only those consistent with the last
// snapshot to the main page (`native-launcher-action`).

#include <string>

#include "commands/dispatch.hpp"
#include "launcher/launcher_records.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

// True exactly when a snapshot is stored and its session epoch is the account service's current epoch.
// Any thread.
bool is_native_launcher_active(App& app);

// Drops the stored snapshot and hides the panel. Main thread.
void hide_native_launcher(App& app);

struct NativeLauncherArgs {
    LauncherUpdate update;
    void read(CommandArgs& in) { read_arg(in, "update", update); }
};

rt::Task<CommandAnswer> sync_native_launcher(App& app, CommandContext<NativeLauncherArgs> context);

// Main thread. Stores a checked snapshot, hands it to the panel and hides the main window behind it.
Result<void> apply_native_launcher_update(App& app, const LauncherUpdate& update, const std::string& snapshot_json);

// Main thread. Checks one action of the panel against the held snapshot and forwards it to the main page.
void on_native_launcher_action(App& app, const char* action_json);

}  // namespace mireva

// The panel's action callback. Main thread; the text lives only during the call. Every rejection is silent.
extern "C" void mireva_core_native_launcher_action(const char* action_json);
