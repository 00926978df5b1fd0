// The mireva_launch_* entry points: on the main thread only, their arguments checked before anything changes.

#include <optional>

#include "launch/launch_gtk.hpp"
#include "mireva_native.h"
#include "native_thread.hpp"

using mireva::native::launch_controller;
using mireva::native::on_main_thread;

extern "C" uint64_t mireva_launch_begin(const char* placement_key, const char* title) {
    // Every entry point refuses to act off the main thread. Here a refusal, including a null key
    // or title, returns token 0.
    if (!on_main_thread() || !placement_key || !title) return 0;
    return launch_controller().begin(placement_key, title, std::nullopt);
}

extern "C" uint64_t mireva_launch_begin_for_window(const char* placement_key, const char* title, void* window) {
    // GTK_IS_WINDOW also rejects a null window pointer.
    if (!on_main_thread() || !placement_key || !title || !GTK_IS_WINDOW(window)) return 0;
    // Checked before the window is watched, so a refused begin has no effect.
    if (!mireva::native::is_valid_launch_key(placement_key) || !mireva::native::is_valid_launch_title(title)) return 0;
    mireva::native::watch(GTK_WINDOW(window));
    return launch_controller().begin(placement_key, title, window);
}

extern "C" bool mireva_launch_attach(uint64_t token, void* window) {
    if (!on_main_thread() || !GTK_IS_WINDOW(window)) return false;
    // Only the controller's current token is accepted, and 0 never is, since a refused begin
    // returns 0.
    if (launch_controller().current_token() != token || token == 0) return false;
    mireva::native::watch(GTK_WINDOW(window));
    return launch_controller().attach(token, window);
}

extern "C" void mireva_launch_finish(uint64_t token, LaunchCompletionCallback callback) {
    if (!on_main_thread()) {
        // Off the main thread the callback is told of failure at once, on the calling thread, with
        // the token passed back unchanged.
        if (callback) callback(token, false);
        return;
    }
    // The wrapper drops a null callback instead of calling it.
    launch_controller().finish(token, [callback](uint64_t t, bool ok) {
        if (callback) callback(t, ok);
    });
}

extern "C" void mireva_launch_cancel(uint64_t token) {
    if (on_main_thread()) launch_controller().cancel(token);
}

extern "C" bool mireva_launch_show_now(uint64_t token) {
    // Token 0 is rejected before the controller is consulted.
    return on_main_thread() && token != 0 && launch_controller().show_now(token);
}

extern "C" void mireva_launch_cancel_all(void) {
    if (on_main_thread()) launch_controller().cancel_all();
}

extern "C" bool mireva_launch_stop_tracking(void* window) {
    if (!on_main_thread()) return false;
    // A null window is accepted and reported as success, with nothing to stop tracking.
    if (window) mireva::native::placement_controller().stop_tracking_window(window);
    return true;
}
