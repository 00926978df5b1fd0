#pragma once
// What the shell asks of the native launcher panel.

namespace mireva {

struct App;

// True exactly when a snapshot is stored and its session epoch is the account service's current epoch.
// Any thread.
bool is_native_launcher_active(App& app);

// Drops the stored snapshot and hides the panel. Main thread.
void hide_native_launcher(App& app);

}  // namespace mireva
