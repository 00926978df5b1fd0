/*
 * The native UI layer of Mireva Desktop: plain C entry points that the core calls.
 *
 * Strings are NUL-terminated UTF-8 and copied on entry. Every entry point except mireva_log must be called on
 * the main thread and returns its failure value at once anywhere else. No entry point raises an error across
 * this boundary: failures are return values, and alerts the user must see are shown here.
 */
#ifndef MIREVA_NATIVE_H
#define MIREVA_NATIVE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Log sink ------------------------------------------------------------------------------------ */

/* level 0 writes at default level, any other value at error level. Text that is not valid UTF-8 is not
 * logged. Any thread. */
void mireva_log(int32_t level, const char* text);

/* ---- Desktop services: prompts and alerts, the open-at-login item, the title-bar agent button ------- */

/* Modal alert: message as title line, informative text, a first button with confirm_title (destructive
 * style when destructive) and "Cancel". True exactly when the first button was chosen. */
bool mireva_prompt_confirm(const char* message, const char* informative, const char* confirm_title, bool destructive);

/* Modal warning alert with one "OK" button; returns when dismissed. */
void mireva_prompt_message(const char* message, const char* informative);

/* Modal "Add a Deployment" alert with a text field holding initial. "Connect" writes the trimmed text
 * (or the empty text when it needs capacity bytes or more) NUL-terminated into out and answers true;
 * "Cancel" answers false and leaves out as it was. False at once for capacity <= 0. */
bool mireva_prompt_deployment_link(const char* informative, const char* initial, char* out, intptr_t capacity);

/* The application is quitting: every prompt above that is up ends as if its Cancel (or, for a message, its OK)
 * was chosen, and every later one answers so at once without showing anything. */
void mireva_prompts_end_for_quit(void);

/* LoginItemStatusCode: bits 0-7 the status (0 not registered, 1 enabled, 2 requires approval, 3 not found,
 * 4 unsupported, 5 error), bit 8 set when the login item can be enabled. */
typedef void (*LoginItemChangedCallback)(void);
uint32_t mireva_login_item_status(void);
uint32_t mireva_login_item_set_enabled(bool enabled);
bool mireva_login_item_open_settings(void);
void mireva_login_item_initialize(LoginItemChangedCallback callback);

/* Brings a window the user asked for forward (window is its GtkWindow*): shows, raises and focuses it with the
 * time stamp of the user's request, so that a window manager's focus-stealing prevention lets it through. */
void mireva_window_present(void* window);
/* A request for the application came from outside it (a later launch, an opened link, the desktop's
 * activation): windows brought forward for it count from now, unless its startup notification said when. */
void mireva_note_outside_request(void);

/* The "Ask agent" button in the title bar of a hosted window (window is its GtkWindow*). */
typedef void (*AgentButtonCallback)(const char* window_label);
bool mireva_window_add_agent_button(void* window, const char* label, AgentButtonCallback callback);

/* ---- Launcher panel ------------------------------------------------------------------------------- */

/* The panel's actions (one NotchAction as compact JSON, valid during the call) and its restart-to-update
 * button, both called on the main thread. */
typedef void (*NotchActionCallback)(const char* action_json);
typedef void (*NotchRestartCallback)(void);

/* Applies a snapshot and keeps on_action for the panel's actions. False off the main thread and for text that
 * is not UTF-8 or not a snapshot (nothing changes then); true otherwise, also for a stale snapshot. The first
 * one puts the panel on screen. */
bool mireva_notch_update(const char* snapshot_json, NotchActionCallback on_action);

/* Offers a ready update (version a.b.c) with its restart callback; NULL or an invalid version clears it. */
void mireva_notch_set_update(const char* version, NotchRestartCallback restart);

/* Brings the panel forward when it is active; does nothing otherwise. */
void mireva_notch_show(void);

/* Ends every launch presentation, hides the panel and resets it (the ready update stays). */
void mireva_notch_hide(void);

/* The menu the panel's settings button pops up: the provider answers a new floating GtkMenu* on each click
 * (NULL: the click shows nothing). NULL as provider goes back to the GtkApplication's own menu bar. */
typedef void* (*NotchSettingsMenuProvider)(void);
void mireva_notch_set_settings_menu_provider(NotchSettingsMenuProvider provider);

/* ---- Launch presentation -------------------------------------------------------------------------- */

/* Draws a hosted window into view while its page loads. Tokens are never 0; 0 means refused. The placement
 * key is 64 lower-case hex digits; the title is at most 1024 bytes with no control or format character.
 * Windows are GtkWindow*. The callback runs at most once, on the main thread, after the presentation
 * ended; off the main thread mireva_launch_finish calls it at once with false on the calling thread. */
typedef void (*LaunchCompletionCallback)(uint64_t token, bool ok);
uint64_t mireva_launch_begin(const char* placement_key, const char* title);
uint64_t mireva_launch_begin_for_window(const char* placement_key, const char* title, void* window);
bool mireva_launch_attach(uint64_t token, void* window);
void mireva_launch_finish(uint64_t token, LaunchCompletionCallback callback);
void mireva_launch_cancel(uint64_t token);
void mireva_launch_cancel_all(void);
/* Ends the animation of the current presentation with this token and shows its window in place as soon as it is
 * attached and ready, as when the window was moved; its callback then reports the end. False when no presentation
 * of this token runs, or off the main thread. */
bool mireva_launch_show_now(uint64_t token);
/* Stops remembering where the window is, after saving its last normal frame. True on the main thread. */
bool mireva_launch_stop_tracking(void* window);

/* ---- Self-update ---------------------------------------------------------------------------------- */

/* The restart toast at the lower right of a hosted window (its GtkWindow*, whose child must be a GtkOverlay
 * above the web view). False off the main thread, for a version that is not a.b.c, or for a window without
 * a title bar or that overlay. Shown again for a window that has one, only its texts change: the callback
 * stays the first one. The callback runs on the main thread when "Restart to Update" is clicked. */
typedef void (*UpdateToastRestartCallback)(void);
bool mireva_update_toast_show(void* window, const char* version, UpdateToastRestartCallback restart);
void mireva_update_toast_hide(void* window);

#ifdef __cplusplus
}
#endif

#endif /* MIREVA_NATIVE_H */
