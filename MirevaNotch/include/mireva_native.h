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

/* ---- Launcher panel ------------------------------------------------------------------------------- */

/* Brings the panel forward when it is active; does nothing otherwise. */
void mireva_notch_show(void);

/* ---- Launch presentation -------------------------------------------------------------------------- */

/* ---- Self-update ---------------------------------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* MIREVA_NATIVE_H */
