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
void mireva_log(int32_t level, const char *text);

/* ---- Desktop services: prompts and alerts, the open-at-login item, the title-bar agent button ------- */

/* Modal alert: message as title line, informative text, a first button with confirm_title (destructive
 * style when destructive) and "Cancel". True exactly when the first button was chosen. */
bool mireva_prompt_confirm(const char *message, const char *informative, const char *confirm_title,
                           bool destructive);

/* Modal warning alert with one "OK" button; returns when dismissed. */
void mireva_prompt_message(const char *message, const char *informative);

/* Modal "Add a Deployment" alert with a text field holding initial. "Connect" writes the trimmed text
 * (or the empty text when it needs capacity bytes or more) NUL-terminated into out and answers true;
 * "Cancel" answers false and leaves out as it was. False at once for capacity <= 0. */
bool mireva_prompt_deployment_link(const char *informative, const char *initial, char *out, intptr_t capacity);

/* LoginItemStatusCode: bits 0-7 the status (0 not registered, 1 enabled, 2 requires approval, 3 not found,
 * 4 unsupported, 5 error), bit 8 set when the login item can be enabled. */
typedef void (*LoginItemChangedCallback)(void);
uint32_t mireva_login_item_status(void);
uint32_t mireva_login_item_set_enabled(bool enabled);
bool mireva_login_item_open_settings(void);
void mireva_login_item_initialize(LoginItemChangedCallback callback);

/* The "Ask agent" button in the title bar of a hosted window (window is its GtkWindow*). */
typedef void (*AgentButtonCallback)(const char *window_label);
bool mireva_window_add_agent_button(void *window, const char *label, AgentButtonCallback callback);

/* ---- Launcher panel ------------------------------------------------------------------------------- */

/* Brings the panel forward when it is active; does nothing otherwise. */
void mireva_notch_show(void);

/* ---- Launch presentation -------------------------------------------------------------------------- */

/* ---- Self-update ---------------------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* MIREVA_NATIVE_H */
